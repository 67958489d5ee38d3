// A new folder that only the user may read, write or enter, for files of a run's own.
#pragma once

#include <optional>
#include <string>

namespace isoline {

// Creates a folder with a fresh name from `prefix` in `parent`; nullopt when it cannot (errno
// tells why).
[[nodiscard]] std::optional<std::string> create_private_folder(const std::string& parent,
                                                               const std::string& prefix);

// The system's folder for temporary files, whatever the environment says: /tmp on POSIX
// systems, the user's temporary folder on Windows; "." when there is none.
[[nodiscard]] std::string system_temp_folder();

} // namespace isoline
