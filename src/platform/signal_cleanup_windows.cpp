// Removal on a signal, on Windows: a console control handler (Ctrl-C, Ctrl-Break, a closed
// console) that deletes the files and the folder, then lets the program end. It stands before
// the folder is made; until CreateDirectory has made it, the handler leaves the name alone.
#include "signal_cleanup.h"
#include "signal_cleanup_state.h"

#include <cerrno>
#include <cstdint>
#include <windows.h>

namespace isoline {

using signal_cleanup::current;
using signal_cleanup::loose;
using signal_cleanup::Paths;

namespace {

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

} // namespace

void signal_cleanup::put_handlers() { SetConsoleCtrlHandler(remove_files, TRUE); }

void signal_cleanup::restore_handlers() { SetConsoleCtrlHandler(remove_files, FALSE); }

char signal_cleanup::path_separator() { return '\\'; }

std::uint64_t signal_cleanup::process_number() { return GetCurrentProcessId(); }

// The user's own access, as in the temporary folder.
int signal_cleanup::make_private_folder(const std::string& folder)
{
    if (CreateDirectoryA(folder.c_str(), nullptr) != 0) {
        return 0;
    }
    return GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
}

void report_file_size_limit()
{
    // No file size signal: a write beyond a limit fails as any other.
}

} // namespace isoline
