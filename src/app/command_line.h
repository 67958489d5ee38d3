// The command line of isoline_gridmaker: none for a run, or --help (-h) or --version, which answer
// and end the program before the dialogue.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace isoline {

// What --help prints: what the program does, its options, an example and where the outputs
// go, with this build's base directory and separator.
[[nodiscard]] std::string gridmaker_usage();

// What --version prints: "isoline_gridmaker <version>".
[[nodiscard]] std::string gridmaker_version();

// No argument: nothing is written and the dialogue is to run (nullopt). --help (or -h) or --version
// alone: the answer goes to `out` and the status is 0 (1, with a line on `err`, when it
// could not be written).
// Anything else: one line naming the first argument that is not understood and the usage go to
// `err`, status 2.
[[nodiscard]] std::optional<int> answer_command_line(std::span<const std::string_view> arguments,
                                                     std::ostream& out, std::ostream& err);

} // namespace isoline
