// The temporary folder on Windows: GetTempPath's (TMP, TEMP or the user's profile).
#include "private_folder.h"

#include <filesystem>
#include <system_error>

namespace isoline {

std::string system_temp_folder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : folder.string();
}

} // namespace isoline
