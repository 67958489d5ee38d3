// Which file a stream or a path is: the device and the file number of the system, so that two
// names of one file (links, other spellings of the path) are known to be the same file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace isoline {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The file behind an open stream; nullopt when the system cannot tell.
[[nodiscard]] std::optional<FileIdentity> identity_of(std::FILE* file);
// The file a path names, links followed; nullopt when there is none.
[[nodiscard]] std::optional<FileIdentity> identity_of(const std::string& path);

// True when the open stream is a folder rather than a file.
[[nodiscard]] bool is_directory(std::FILE* file);

} // namespace isoline
