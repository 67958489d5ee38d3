// Reading a file at a place on Windows: ReadFile with the offset in an OVERLAPPED.
#include "file_read.h"

#include <cstdio>

#include <cerrno>
#include <io.h>
#include <windows.h>

namespace isoline {

// Reads and measures an open file through the system handle under its stream; an invalid handle
// gives false or -1.
bool is_regular_file(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

long long file_size(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    return handle != INVALID_HANDLE_VALUE && GetFileSizeEx(handle, &size) != 0
               ? static_cast<long long>(size.QuadPart)
               : -1;
}

long long read_file_at(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        const std::uint64_t place = offset + done;
        // The 64-bit place goes in as two halves: 0x140000000 gives Offset 0x40000000 and
        // OffsetHigh 1.
        at.Offset = static_cast<DWORD>(place & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(place >> 32);
        const std::size_t want = size - done;
        // ReadFile takes a 32-bit count, so one turn asks for at most 1 GiB; 2.5 GiB needs at
        // least three.
        const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
        DWORD got = 0;
        if (ReadFile(handle, buffer + done, chunk, &got, &at) == 0) {
            // With an OVERLAPPED, a read that starts at the end of the file can fail with this
            // error; it ends the loop with a short count.
            if (GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            // ReadFile does not set errno, where the caller looks for the reason.
            errno = EIO;
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return static_cast<long long>(done);
}

std::uint64_t open_files_allowed() { return static_cast<std::uint64_t>(_getmaxstdio()); }

} // namespace isoline
