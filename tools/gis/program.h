// The frame of every companion's main: GDAL's general options, --help and --version, the usage
// shown for a command line the program cannot take, and the one line of an error.
#pragma once

#include "arguments.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::gis {

// "<program> <version>" and, on a second line, the GDAL the program runs on ("GDAL 3.6.2,
// released 2023/01/02").
[[nodiscard]] std::string version_text(std::string_view program);

// The synopsis at the head of a help text: its lines up to the first empty one.
[[nodiscard]] std::string_view usage_of(std::string_view help);

// What a companion does between its arguments and its exit status.
struct Program {
    std::string_view name;
    std::string_view help;
    // Reads the arguments left after GDAL's general ones; true when they ask for the help.
    // InputError when the command line is wrong.
    std::function<bool(Arguments)> parse;
    // The run, with GDAL's drivers registered; `stdout_closed` tells that standard output was
    // closed when the program started.
    std::function<void(Progress& progress, bool stdout_closed)> run;
    // Options the program takes itself though GDAL's general options have the name too
    // (isoline_export's older --format): GDAL never sees them.
    std::vector<std::string_view> own_options = {};
};

// --version anywhere: the version text, status 0. GDAL's general options (--config KEY VALUE,
// --debug on, --formats, --help-general, ...) as GDAL's utilities take them. Then --help or -h:
// the help on standard output, status 0. A command line the program cannot take (none at all
// among them): "<name>: <reason>" and the usage on standard error, status 2. An error of the
// run: one line "<name>: <what>" on standard error, status 1.
int run_program(int argc, char** argv, const Program& program);

} // namespace isoline::gis
