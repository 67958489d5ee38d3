// File identity on Windows: the volume serial number and the file index of the handle.
#include "file_identity.h"

#include <io.h>
#include <windows.h>

namespace isoline {

namespace {
// The handle stays the caller's: it is queried here and not closed, so a stream's own handle can
// be passed as well as one opened just for the query.
std::optional<FileIdentity> identity(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    // The index comes in two 32-bit halves. The high one is widened before the shift, since a
    // 32-bit value cannot be shifted by 32; high 1 and low 5 give 4294967301.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
}
} // namespace

std::optional<FileIdentity> identity_of(std::FILE* file)
{
    return identity(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

std::optional<FileIdentity> identity_of(const std::string& path)
{
    // Access 0 asks for the file's attributes only, and full sharing lets others keep it open.
    // FILE_FLAG_BACKUP_SEMANTICS is needed for the path of a folder to open.
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const auto result = identity(handle);
    CloseHandle(handle);
    return result;
}

bool is_directory(std::FILE* file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace isoline
