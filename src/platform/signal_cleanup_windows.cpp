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
bool installed = false;

BOOL WINAPI remove_files(DWORD)
{
    if (const Paths* paths = current.load()) {
        for (const std::string& file : paths->files) {
            DeleteFileA(file.c_str());
        }
        RemoveDirectoryA(paths->folder.c_str());
    }
    return FALSE; // the default handling ends the program
}

} // namespace

void remove_on_signal(const std::string& folder, const std::vector<std::string>& files)
{
    kept.push_back(std::make_unique<Paths>(Paths{folder, files}));
    current.store(kept.back().get());
    if (!installed) {
        SetConsoleCtrlHandler(remove_files, TRUE);
        installed = true;
    }
}

void forget_on_signal()
{
    current.store(nullptr);
    if (installed) {
        SetConsoleCtrlHandler(remove_files, FALSE);
        installed = false;
    }
}

} // namespace isoline
