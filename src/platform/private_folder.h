// Where a run's own temporary files go by default. (The private folder that holds them is made
// by make_folder_removed_on_signal, in signal_cleanup.h, so that a signal never leaves it.)
#pragma once

#include <string>

namespace isoline {

// The system's folder for temporary files, whatever the environment says: /tmp on POSIX
// systems, the user's temporary folder on Windows; "." when there is none.
[[nodiscard]] std::string system_temp_folder();

} // namespace isoline
