// File identity on POSIX systems: st_dev and st_ino.
#include "file_identity.h"

#include <sys/stat.h>

namespace isoline {

namespace {
// An inode number is unique only within its device, so both numbers are needed to tell two files
// apart.
FileIdentity identity(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
} // namespace

std::optional<FileIdentity> identity_of(std::FILE* file)
{
    struct stat info {};
    if (fstat(fileno(file), &info) != 0) {
        return std::nullopt;
    }
    return identity(info);
}

std::optional<FileIdentity> identity_of(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link and its target give the same pair; lstat would give
    // the link's own inode.
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return identity(info);
}

bool is_directory(std::FILE* file)
{
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace isoline
