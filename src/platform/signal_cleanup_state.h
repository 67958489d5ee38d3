// What the removal on a signal knows, shared by the systems' handlers: the folder and its files,
// the loose files, and whether the handlers stand. Only the signal_cleanup files include it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace isoline::signal_cleanup {

struct Paths {
    std::string folder;
    std::string aside; // the folder's name once moved aside
    std::vector<std::string> files;
    std::vector<std::string> aside_files; // the files' names in the folder moved aside
    std::atomic<bool> made{true};         // the folder exists: false until it is made
};

// What the handler removes; each set is kept whole until the program ends, so that a handler
// never reads one that is being freed.
extern std::atomic<const Paths*> current;
// Loose files outside any such folder (outputs under temporary names), kept whole in the same way.
extern std::atomic<const std::vector<std::string>*> loose;

// Signals are handed to the host's handlers (hand_signals_back), and how many were.
extern std::atomic<bool> hand_back;
extern std::atomic<std::uint64_t> handed_back;

// The threads inside a SignalsHeld, and the signal that came (0 before any): a handler sets
// `arrived` before it looks at `holding`, a thread adds itself to `holding` before it looks at
// `arrived`, so that one of them always sees the other.
extern std::atomic<int> holding;
extern std::atomic<int> arrived;
// Once a handler has begun, it is the one that ends the program: a thread that would forget the
// files (an error that came from the folder moved aside, say) waits here instead of racing it.
void wait_while_handled();
// The SignalsHeld of this thread, one inside another: inside one, nothing waits for the handler
// (it waits for this thread).
extern thread_local int held_depth;

// The paths the handler removes from now on.
Paths& register_paths(const std::string& folder, const std::vector<std::string>& files);

// The handlers in place, once.
void install();
// The handlers before ours come back once nothing is left to remove.
void uninstall_when_idle();

// Each system's own part: its handlers put in place, and those before them put back; the
// separator of its paths; a number of this process, for fresh names; a folder only the user may
// read, write or enter, made: 0, or EEXIST when the name is taken, or another error number.
void put_handlers();
void restore_handlers();
[[nodiscard]] char path_separator();
[[nodiscard]] std::uint64_t process_number();
[[nodiscard]] int make_private_folder(const std::string& folder);
void pause_a_millisecond();

} // namespace isoline::signal_cleanup
