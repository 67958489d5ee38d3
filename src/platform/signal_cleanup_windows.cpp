// Removal on a signal, on Windows: a console control handler (Ctrl-C, Ctrl-Break, a closed
// console) that deletes the files and the folder, then lets the program end. It stands before
// the folder is made; until CreateDirectory has made it, the handler leaves the name alone.
#include "signal_cleanup.h"
#include "signal_cleanup_state.h"

#include <cerrno>
#include <cstdint>
#include <windows.h>

namespace isoline {

using signal_cleanup::arrived;
using signal_cleanup::current;
using signal_cleanup::held_depth;
using signal_cleanup::holding;
using signal_cleanup::loose;
using signal_cleanup::Paths;

namespace {

BOOL WINAPI remove_files(DWORD)
{
    arrived.store(1);
    for (int waited = 0; holding.load() > 0 && waited < 10000; ++waited) {
        Sleep(1); // another thread is making a file or putting outputs in place
    }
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

// The handler runs in a thread of its own: it waits for the threads inside one to let go.
SignalsHeld::SignalsHeld()
{
    ++held_depth;
    holding.fetch_add(1);
    while (arrived.load() != 0) {
        holding.fetch_sub(1); // the program is ending: nothing more is made
        Sleep(1);
        holding.fetch_add(1);
    }
}

SignalsHeld::~SignalsHeld()
{
    holding.fetch_sub(1);
    --held_depth;
}

void signal_cleanup::put_handlers() { SetConsoleCtrlHandler(remove_files, TRUE); }

void signal_cleanup::restore_handlers() { SetConsoleCtrlHandler(remove_files, FALSE); }

void signal_cleanup::pause_a_millisecond() { Sleep(1); }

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
