// The bookkeeping of the removal on a signal, the same on every system: the sets of paths, kept
// whole for the handlers, and when the handlers stand.
#include "signal_cleanup.h"
#include "signal_cleanup_state.h"

#include <cerrno>
#include <memory>
#include <random>

namespace isoline {

namespace signal_cleanup {

// The run's threads build a complete set of paths first and then publish it with one atomic store;
// the handler only loads the pointer, and null means there is nothing to remove.
std::atomic<const Paths*> current{nullptr};
std::atomic<const std::vector<std::string>*> loose{nullptr};
std::atomic<bool> hand_back{false};
std::atomic<std::uint64_t> handed_back{0};

std::atomic<int> holding{0};
std::atomic<int> arrived{0};
thread_local int held_depth = 0;

namespace {
// Nothing is erased from these vectors, and growing them moves only the owning pointers, so an
// address already published stays valid.
std::vector<std::unique_ptr<Paths>> kept; // changed only outside any handler
std::vector<std::unique_ptr<std::vector<std::string>>> kept_loose;
bool installed = false;
} // namespace

Paths& register_paths(const std::string& folder, const std::vector<std::string>& files)
{
    auto paths = std::make_unique<Paths>();
    paths->folder = folder;
    paths->aside = folder + ".removing";
    paths->files = files;
    for (const std::string& file : files) {
        const bool inside = file.starts_with(folder);
        // With folder "/tmp/ab", the file "/tmp/ab/x" becomes "/tmp/ab.removing/x"; a file that
        // does not start with the folder's name keeps its own.
        paths->aside_files.push_back(inside ? paths->aside + file.substr(folder.size()) : file);
    }
    kept.push_back(std::move(paths));
    return *kept.back();
}

void wait_while_handled()
{
    while (arrived.load() != 0) {
        pause_a_millisecond();
    }
}

void install()
{
    // Installing twice would save our own handlers as the previous ones, and restoring would then
    // put ours back.
    if (!installed) {
        put_handlers();
        installed = true;
    }
}

void uninstall_when_idle()
{
    // One set of handlers serves both the folder and the loose files, so forgetting one must leave
    // them standing for the other.
    if (installed && current.load() == nullptr && loose.load() == nullptr) {
        restore_handlers();
        installed = false;
    }
}

} // namespace signal_cleanup

using namespace signal_cleanup;

std::optional<std::string> make_folder_removed_on_signal(const std::string& parent,
                                                         const std::string& prefix,
                                                         const std::vector<std::string>& names)
{
    const char separator = path_separator();
    std::string base = parent;
    if (!base.empty() && base.back() != '/' && base.back() != separator) {
        base += separator;
    }
    base += prefix;
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device entropy;
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                           process_number());
    install();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string folder = base;
        for (int k = 0; k < 12; ++k) {
            // The array's size counts its closing null, hence the minus one: 62 characters,
            // indexes 0 to 61.
            folder += letters[random() % (sizeof letters - 1)];
        }
        std::vector<std::string> files;
        files.reserve(names.size());
        for (const std::string& name : names) {
            files.push_back(folder);
            files.back() += separator;
            files.back() += name;
        }
        Paths& paths = register_paths(folder, files);
        // Must precede the store to `current`: if the name turns out to be taken, a handler that
        // saw `made` as true would remove someone else's folder.
        paths.made.store(false);
        current.store(&paths);
        int reason = 0;
        {
            const SignalsHeld held; // the folder made and known as made together
            reason = make_private_folder(folder);
            if (reason == 0) {
                paths.made.store(true);
            }
        }
        if (reason == 0) {
            return folder;
        }
        current.store(nullptr);
        // Only a taken name is worth another try; any other error would recur.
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
    // The new set keeps `made` at its default of true, since the folder already exists.
    Paths& paths = register_paths(folder, files);
    install();
    current.store(&paths);
}

void forget_on_signal()
{
    // Inside a SignalsHeld the handler is waiting for this thread, so waiting for it here would
    // stall both.
    if (held_depth == 0) {
        wait_while_handled();
    }
    current.store(nullptr);
    uninstall_when_idle();
}

void remove_files_on_signal(const std::vector<std::string>& files)
{
    if (held_depth == 0) {
        wait_while_handled();
    }
    if (files.empty()) {
        loose.store(nullptr);
        uninstall_when_idle();
        return;
    }
    kept_loose.push_back(std::make_unique<std::vector<std::string>>(files));
    // The list is copied and owned before its address is published, so the caller's vector may
    // change afterwards.
    loose.store(kept_loose.back().get());
    install();
}

void hand_signals_back() { hand_back.store(true); }

std::uint64_t signals_handed_back() { return handed_back.load(); }

} // namespace isoline
