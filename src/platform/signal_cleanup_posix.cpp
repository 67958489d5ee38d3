// Removal on a signal, on POSIX systems: handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that
// remove the files and the folder (rename, unlink and rmdir are safe in a handler), then end the
// program by the same signal with its default action. A signal that was ignored when the
// program started (nohup, a background job of a script) stays ignored. Other threads may still
// be creating files by their paths while the handler runs, so the folder is first moved aside:
// from then on a file can no longer appear in it, and what is in it has one of the names the
// handler knows.
#include "signal_cleanup.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace isoline {

namespace {

struct Paths {
    std::string folder;
    std::string aside; // the folder's name once moved aside
    std::vector<std::string> files;
    std::vector<std::string> aside_files; // the files' names in the folder moved aside
};

// What the handler removes; each set is kept whole until the program ends, so that a handler
// never reads one that is being freed.
std::atomic<const Paths*> current{nullptr};
std::vector<std::unique_ptr<Paths>> kept; // changed only outside any handler
// The loose files, kept whole in the same way.
std::atomic<const std::vector<std::string>*> loose{nullptr};
std::vector<std::unique_ptr<std::vector<std::string>>> kept_loose;

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[4];
bool handled[4] = {}; // the handler stands for that signal
bool installed = false;

extern "C" void remove_and_reraise(int sig)
{
    if (const Paths* paths = current.load()) {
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
    for (std::size_t n = 0; n < 4; ++n) {
        sigaction(signals[n], nullptr, &previous[n]);
        handled[n] = previous[n].sa_handler != SIG_IGN;
        if (handled[n]) {
            sigaction(signals[n], &handler, nullptr);
        }
    }
    installed = true;
}

// The handlers before ours come back once nothing is left to remove.
void uninstall_when_idle()
{
    if (!installed || current.load() != nullptr || loose.load() != nullptr) {
        return;
    }
    for (std::size_t n = 0; n < 4; ++n) {
        if (handled[n]) {
            sigaction(signals[n], &previous[n], nullptr);
        }
    }
    installed = false;
}

} // namespace

void remove_on_signal(const std::string& folder, const std::vector<std::string>& files)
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
    current.store(kept.back().get());
    install();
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
