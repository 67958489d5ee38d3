// A private folder on Windows: a fresh name in the user's temporary folder, whose access is the
// user's own; CreateDirectory fails rather than take a name that exists.
#include "private_folder.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <windows.h>

namespace isoline {

std::optional<std::string> create_private_folder(const std::string& parent,
                                                 const std::string& prefix)
{
    std::random_device entropy;
    std::mt19937_64 random((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy() ^
                           GetCurrentProcessId());
    std::string base = parent;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') {
        base += '\\';
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = base + prefix + std::to_string(random() % 1000000000000ULL);
        if (CreateDirectoryA(name.c_str(), nullptr) != 0) {
            return name;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    errno = EACCES;
    return std::nullopt;
}

std::string system_temp_folder()
{
    // GetTempPath: TMP, TEMP or USERPROFILE, else the Windows folder.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : folder.string();
}

} // namespace isoline
