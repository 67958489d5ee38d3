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
// Loose files (outputs under temporary names) are removed too.
#include "signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace isoline {

namespace {

struct Paths {
    std::string folder;
    std::string aside; // the folder's name once moved aside
    std::vector<std::string> files;
    std::vector<std::string> aside_files; // the files' names in the folder moved aside
    std::atomic<bool> made{true};         // the folder exists: false until mkdir made it
};

// What the handler removes; each set is kept whole until the program ends, so that a handler
// never reads one that is being freed.
std::atomic<const Paths*> current{nullptr};
std::vector<std::unique_ptr<Paths>> kept; // changed only outside any handler
// Loose files outside any such folder (outputs under temporary names), kept whole in the same way.
std::atomic<const std::vector<std::string>*> loose{nullptr};
std::vector<std::unique_ptr<std::vector<std::string>>> kept_loose;

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr std::size_t signal_count = std::size(signals);
struct sigaction previous[signal_count];
bool handled[signal_count] = {}; // the handler stands for that signal
struct sigaction previous_xfsz;
bool installed = false;

extern "C" void remove_and_reraise(int sig)
{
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

// The handlers in place, once.
void install()
{
    if (installed) {
        return;
    }
    struct sigaction handler {};
    handler.sa_handler = remove_and_reraise;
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
    installed = true;
}

// The handlers before ours come back once nothing is left to remove.
void uninstall_when_idle()
{
    if (!installed || current.load() != nullptr || loose.load() != nullptr) {
        return;
    }
    for (std::size_t n = 0; n < signal_count; ++n) {
        if (handled[n]) {
            sigaction(signals[n], &previous[n], nullptr);
        }
    }
    sigaction(SIGXFSZ, &previous_xfsz, nullptr);
    installed = false;
}

// The paths the handler removes from now on.
Paths& register_paths(const std::string& folder, const std::vector<std::string>& files)
{
    auto paths = std::make_unique<Paths>();
    paths->folder = folder;
    paths->aside = folder + ".removing";
    paths->files = files;
    for (const std::string& file : files) {
        const bool inside = file.starts_with(folder);
        paths->aside_files.push_back(inside ? paths->aside + file.substr(folder.size()) : file);
    }
    kept.push_back(std::move(paths));
    return *kept.back();
}

} // namespace

std::optional<std::string> make_folder_removed_on_signal(const std::string& parent,
                                                         const std::string& prefix,
                                                         const std::vector<std::string>& names)
{
    std::string base = parent;
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    base += prefix;
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                           static_cast<std::uint64_t>(getpid()));
    install();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string folder = base;
        for (int k = 0; k < 12; ++k) {
            folder += letters[random() % (sizeof letters - 1)];
        }
        std::vector<std::string> files;
        files.reserve(names.size());
        for (const std::string& name : names) {
            files.push_back(folder);
            files.back() += '/';
            files.back() += name;
        }
        Paths& paths = register_paths(folder, files);
        paths.made.store(false);
        current.store(&paths);
        if (mkdir(folder.c_str(), 0700) == 0) {
            paths.made.store(true);
            return folder;
        }
        const int reason = errno;
        current.store(nullptr);
        if (reason != EEXIST) {
            errno = reason;
            return std::nullopt;
        }
    }
    errno = EEXIST;
    return std::nullopt;
}

void remove_on_signal(const std::string& folder, const std::vector<std::string>& files)
{
    Paths& paths = register_paths(folder, files);
    install();
    current.store(&paths);
}

void report_file_size_limit()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // The handlers' own ignoring and restoring of SIGXFSZ then keep it ignored.
}

void forget_on_signal()
{
    current.store(nullptr);
    uninstall_when_idle();
}

void remove_files_on_signal(const std::vector<std::string>& files)
{
    if (files.empty()) {
        loose.store(nullptr);
        uninstall_when_idle();
        return;
    }
    kept_loose.push_back(std::make_unique<std::vector<std::string>>(files));
    loose.store(kept_loose.back().get());
    install();
}

} // namespace isoline
