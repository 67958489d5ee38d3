// Files that must not outlive the program even when a signal ends it (Ctrl-C, a kill, a closed
// terminal): the spill files of a run in bands, the outputs under temporary names. The removal runs
// in the signal handler, so the paths are given whole beforehand.
#pragma once

#include <string>
#include <vector>

namespace isoline {

// From now on, a signal that ends the program first removes these files, then the folder.
void remove_on_signal(const std::string& folder, const std::vector<std::string>& files);
// The files are the run's own business again (it removes them itself).
void forget_on_signal();

// Files outside that folder that a signal removes too, such as outputs under temporary names
// beside their final ones; the list replaces the one before, and an empty one forgets them.
void remove_files_on_signal(const std::vector<std::string>& files);

} // namespace isoline
