// Removal on a signal, on Windows: a console control handler (Ctrl-C, Ctrl-Break, a closed
// console) that deletes the files and the folder, then lets the program end. It stands before
// the folder is made; until CreateDirectory has made it, the handler leaves the name alone.
#include "signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <windows.h>

namespace isoline {

namespace {

struct Paths {
    std::string folder;
    std::vector<std::string> files;
    std::atomic<bool> made{true}; // the folder exists: false until CreateDirectory made it
};

std::atomic<const Paths*> current{nullptr};
std::vector<std::unique_ptr<Paths>> kept;
// Loose files outside any such folder (outputs under temporary names).
std::atomic<const std::vector<std::string>*> loose{nullptr};
std::vector<std::unique_ptr<std::vector<std::string>>> kept_loose;
bool installed = false;

BOOL WINAPI remove_files(DWORD)
{
    if (const Paths* paths = current.load(); paths != nullptr && paths->made.load()) {
        for (const std::string& file : paths->files) {
            DeleteFileA(file.c_str());
        }
        RemoveDirectoryA(paths->folder.c_str());
    }
    if (const std::vector<std::string>* files = loose.load()) {
        for (const std::string& file : *files) {
            DeleteFileA(file.c_str());
        }
    }
    return FALSE; // the default handling ends the program
}

void install()
{
    if (!installed) {
        SetConsoleCtrlHandler(remove_files, TRUE);
        installed = true;
    }
}

// The handler goes once nothing is left to remove.
void uninstall_when_idle()
{
    if (installed && current.load() == nullptr && loose.load() == nullptr) {
        SetConsoleCtrlHandler(remove_files, FALSE);
        installed = false;
    }
}

Paths& register_paths(const std::string& folder, const std::vector<std::string>& files)
{
    auto paths = std::make_unique<Paths>();
    paths->folder = folder;
    paths->files = files;
    kept.push_back(std::move(paths));
    return *kept.back();
}

} // namespace

std::optional<std::string> make_folder_removed_on_signal(const std::string& parent,
                                                         const std::string& prefix,
                                                         const std::vector<std::string>& names)
{
    // A fresh name in the folder given; the user's own access, as in the temporary folder.
    std::random_device entropy;
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                           GetCurrentProcessId());
    std::string base = parent;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base += '\\';
    }
    install();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = base + prefix + std::to_string(random() % 1000000000000ULL);
        std::vector<std::string> files;
        files.reserve(names.size());
        for (const std::string& name : names) {
            files.push_back(folder + '\\' + name);
        }
        Paths& paths = register_paths(folder, files);
        paths.made.store(false);
        current.store(&paths);
        if (CreateDirectoryA(folder.c_str(), nullptr) != 0) {
            paths.made.store(true);
            return folder;
        }
        current.store(nullptr);
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    errno = EACCES;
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
    // No file size signal: a write beyond a limit fails as any other.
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
