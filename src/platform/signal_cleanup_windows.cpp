// Removal on a signal, on Windows: a console control handler (Ctrl-C, Ctrl-Break, a closed
// console) that deletes the files and the folder, then lets the program end.
#include "signal_cleanup.h"

#include <atomic>
#include <memory>
#include <windows.h>

namespace isoline {

namespace {

struct Paths {
    std::string folder;
    std::vector<std::string> files;
};

std::atomic<const Paths*> current{nullptr};
std::vector<std::unique_ptr<Paths>> kept;
std::atomic<const std::vector<std::string>*> loose{nullptr};
std::vector<std::unique_ptr<std::vector<std::string>>> kept_loose;
bool installed = false;

BOOL WINAPI remove_files(DWORD)
{
    if (const Paths* paths = current.load()) {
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

void uninstall_when_idle()
{
    if (installed && current.load() == nullptr && loose.load() == nullptr) {
        SetConsoleCtrlHandler(remove_files, FALSE);
        installed = false;
    }
}

} // namespace

void remove_on_signal(const std::string& folder, const std::vector<std::string>& files)
{
    kept.push_back(std::make_unique<Paths>(Paths{folder, files}));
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
