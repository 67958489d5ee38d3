// Removal on a signal, on POSIX systems: handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// SIGPIPE that remove the files and the folder (rename, unlink and rmdir are safe in a handler),
// then end the program by the same signal with its default action. A signal that was ignored
// when the program started (nohup, a background job of a script) stays ignored. While they
// stand, SIGXFSZ is
// ignored: a write beyond the file size limit then fails with EFBIG, which the run reports and
// cleans up after like any failed write. Other threads may still be creating files by their
// paths while the handler runs, so the folder is first moved aside: from then on a file can no
// longer appear in it, and what is in it has one of the names the handler knows. The handlers
// stand before the folder is made; until mkdir has made it, the handler leaves the name alone.
// Loose files (outputs under temporary names) are removed too. A thread inside a SignalsHeld
// has the handled signals blocked, so the handler never runs inside one; a handler in another
// thread first waits for every such thread to let go. In a host with handlers of its own
// (hand_signals_back), a signal that one of them handled before ours goes to it instead, and the
// run removes its files itself once it has stopped.
#include "signal_cleanup.h"
#include "signal_cleanup_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isoline {

using signal_cleanup::arrived;
using signal_cleanup::current;
using signal_cleanup::held_depth;
using signal_cleanup::holding;
using signal_cleanup::loose;
using signal_cleanup::Paths;

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr std::size_t signal_count = std::size(signals);
struct sigaction previous[signal_count];
bool handled[signal_count] = {}; // the handler stands for that signal
struct sigaction previous_xfsz;
thread_local sigset_t held_mask; // the thread's signal mask before the outermost one

sigset_t handled_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : signals) {
        sigaddset(&set, sig);
    }
    return set;
}

// The host's own handler of `sig`, called as it was set; false when the action before ours is
// the default one.
bool handed_to_host(int sig, siginfo_t* info, void* context)
{
    for (std::size_t n = 0; n < signal_count; ++n) {
        if (signals[n] != sig) {
            continue;
        }
        const struct sigaction& before = previous[n];
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            if (before.sa_sigaction == nullptr) {
                return false;
            }
            signal_cleanup::handed_back.fetch_add(1);
            before.sa_sigaction(sig, info, context);
            return true;
        }
        if (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN) {
            return false;
        }
        signal_cleanup::handed_back.fetch_add(1);
        before.sa_handler(sig);
        return true;
    }
    return false;
}

extern "C" void remove_and_reraise(int sig, siginfo_t* info, void* context)
{
    if (signal_cleanup::hand_back.load() && handed_to_host(sig, info, context)) {
        return;
    }
    // A signal handed back leaves `arrived` alone: the host goes on, and so do the threads.
    arrived.store(sig);
    // Another thread may be making a file or putting outputs in place: it finishes first.
    for (int waited = 0; holding.load() > 0 && waited < 10000; ++waited) {
        signal_cleanup::pause_a_millisecond();
    }
    if (const Paths* paths = current.load(); paths != nullptr && paths->made.load()) {
        const bool moved = rename(paths->folder.c_str(), paths->aside.c_str()) == 0;
        const std::string& folder = moved ? paths->aside : paths->folder;
        for (const std::string& file : moved ? paths->aside_files : paths->files) {
            unlink(file.c_str());
        }
        rmdir(folder.c_str());
    }
    if (const std::vector<std::string>* files = loose.load()) {
        for (const std::string& file : *files) {
            unlink(file.c_str());
        }
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

SignalsHeld::SignalsHeld()
{
    if (held_depth++ == 0) {
        const sigset_t set = handled_set();
        pthread_sigmask(SIG_BLOCK, &set, &held_mask);
    }
    holding.fetch_add(1);
    if (arrived.load() != 0) {
        // A handler in another thread is removing the files and ends the program: nothing more
        // is made. (A handler that lets the program go on sets `arrived` back to 0.)
        holding.fetch_sub(1);
        signal_cleanup::wait_while_handled();
        holding.fetch_add(1);
    }
}

SignalsHeld::~SignalsHeld()
{
    holding.fetch_sub(1);
    if (--held_depth == 0) {
        pthread_sigmask(SIG_SETMASK, &held_mask, nullptr); // a signal that waited comes now
    }
}

void signal_cleanup::put_handlers()
{
    struct sigaction handler {};
    handler.sa_sigaction = remove_and_reraise;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    for (const int sig : signals) {
        sigaddset(&handler.sa_mask, sig); // one removal at a time
    }
    for (std::size_t n = 0; n < signal_count; ++n) {
        sigaction(signals[n], nullptr, &previous[n]);
        handled[n] = previous[n].sa_handler != SIG_IGN;
        if (handled[n]) {
            sigaction(signals[n], &handler, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previous_xfsz);
}

void signal_cleanup::restore_handlers()
{
    for (std::size_t n = 0; n < signal_count; ++n) {
        if (handled[n]) {
            sigaction(signals[n], &previous[n], nullptr);
        }
    }
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
}

void signal_cleanup::pause_a_millisecond()
{
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr); // safe in a handler
}

char signal_cleanup::path_separator() { return '/'; }

std::uint64_t signal_cleanup::process_number() { return static_cast<std::uint64_t>(getpid()); }

int signal_cleanup::make_private_folder(const std::string& folder)
{
    return mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

void report_file_size_limit()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // The handlers' own ignoring and restoring of SIGXFSZ then keep it ignored.
}

} // namespace isoline
