// Programs run in processes of their own for the benchmarks: wall time from start to exit, the
// child's peak resident memory, and its standard output.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isoline {

struct ChildCommand {
    std::vector<std::string> argv; // argv[0] is the program, looked up in PATH without a '/'
    // Variables set (a value) or removed (nullopt) in the child's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string dir;         // working folder of the child; empty: this one
    std::string stdin_path;  // empty: the null device
    std::string stdout_path; // empty: captured into ChildResult::out
    bool quiet = false;      // standard error to the null device
};

struct ChildResult {
    double seconds = 0.0;     // from the fork to the child's exit
    double max_rss_mib = 0.0; // the child's ru_maxrss
    int status = 0;           // exit status; 128 + signal number when a signal ended it
    std::string out;
};

// Runs one child and waits for it. Throws std::runtime_error when it cannot be started.
ChildResult run_child(const ChildCommand& command);

// The program's path when `name` is found in PATH (or is a path to an executable file).
[[nodiscard]] std::optional<std::string> find_program(const std::string& name);

// Cores this process may run on (its CPU affinity), at least 1.
[[nodiscard]] int usable_cores();

} // namespace isoline
