// Files that must not outlive the program even when a signal ends it (Ctrl-C, a kill, a closed
// terminal, a closed pipe): the spill files of a run in bands, the outputs under temporary names.
// The removal runs in the signal handler, so the paths are given whole beforehand, and it is in
// place before the folder exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace isoline {

// Makes a folder that only the user may read, write or enter, under a fresh name from `prefix`
// in `parent`, with the removal in place first: from before the folder exists, a signal that
// ends the program removes the files `names` in it, then the folder. nullopt when the folder
// cannot be made (errno tells why).
[[nodiscard]] std::optional<std::string>
make_folder_removed_on_signal(const std::string& parent, const std::string& prefix,
                              const std::vector<std::string>& names);
// From now on, a signal that ends the program first removes these files, then the folder (one
// that make_folder_removed_on_signal made, with more files in it).
void remove_on_signal(const std::string& folder, const std::vector<std::string>& files);
// The files are the run's own business again (it removes them itself).
void forget_on_signal();
// For the whole program: a write beyond the file size limit (ulimit -f) fails with EFBIG, an
// error the run reports and cleans up after like any failed write, instead of the signal
// SIGXFSZ ending the program without a word, whether the raster is in memory or in bands.
void report_file_size_limit();

// Files outside that folder that a signal removes too, such as outputs under temporary names
// beside their final ones; the list replaces the one before, and an empty one forgets them.
void remove_files_on_signal(const std::vector<std::string>& files);

// For a host with signal handlers of its own, such as the Python interpreter, from now on: a
// signal whose handler before ours is a function of the host's is handed to that function and
// leaves the files in place, and signals_handed_back() counts it; the run that sees the count
// change stops, and removing its files as any stopped run does, hands control back to the host.
// A signal whose action before ours is the default one still removes the files, then ends the
// program.
void hand_signals_back();
[[nodiscard]] std::uint64_t signals_handed_back();

// Held while this thread makes a file that a signal must remove and hands its name to the
// handler, makes one by its path in the folder above (the path is resolved before the file is
// made: a file made as the handler moves the folder aside would land in it unseen), or puts
// outputs in place. The handled signals wait in this thread meanwhile, and a handler running
// in another thread waits (10 s at most) until every thread has let go, so that it never
// meets a file without its name or outputs half in place. When a signal has already come, the
// constructor does not return: the program is ending by it. Nothing in between may wait for
// a lock another thread could hold.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

} // namespace isoline
