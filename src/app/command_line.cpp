// The command-line answers of isoline_gridmaker.
#include "app/command_line.h"

#include "app/dialogue.h"
#include "isoline_version.h"

#include <ostream>

namespace isoline {

// Built at each call because the folders shown depend on the base directory and the separator.
std::string gridmaker_usage()
{
    // The base directory is joined as it stands, so it must end with its own separator: "/data/"
    // gives "/data/alps/".
    const std::string folder = base_directory() + "alps" + separator();
    return "Usage: isoline_gridmaker\n"
           "       isoline_gridmaker -h | --help | --version\n"
           "\n"
           "Converts one contour file (.cvl: coded text records of contour polylines)\n"
           "into a classified 8-bit raster of altitude levels, a descriptor and a slice\n"
           "table. Without an argument it runs a dialogue on the console, whose answers it\n"
           "reads from standard input, one word or number each:\n"
           "  1. the folder below the base directory " +
           base_directory() +
           "\n"
           "  2. the contour file's name, without .cvl\n"
           "  3. the output base name\n"
           "  4. the pixel size, in map units\n"
           "  5. the altimetric interval, a whole number of altitude units\n"
           "\n"
           "Options:\n"
           "  -h, --help  show this help and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "Example, with the contour file " +
           folder +
           "peak.cvl:\n"
           "  echo alps peak run1 25 50 | isoline_gridmaker\n"
           "\n"
           "Outputs, beside the contour file (" +
           folder +
           "):\n"
           "  run1_trdxf.raw      the raster: one byte per pixel, rows from north to south,\n"
           "                      level numbers 1 to 253 and the background 255\n"
           "  run1_trdxf.txt      the descriptor: size, levels, pixel size, source, extent\n"
           "  run1_trdxf_tab.txt  the slice table: the altitude of every level\n"
           "\n"
           "Exit status: 0 for a completed run and when the contour file does not exist,\n"
           "1 for an error, 2 for a wrong command line.\n";
}

// Carries no newline; the caller adds one, whereas the usage text ends with its own.
std::string gridmaker_version() { return std::string("isoline_gridmaker ") + version; }

// `arguments` must not include the program's name, since the first element is already read as an
// option.
std::optional<int> answer_command_line(std::span<const std::string_view> arguments,
                                       std::ostream& out, std::ostream& err)
{
    if (arguments.empty()) {
        return std::nullopt;
    }
    const auto help = [](std::string_view arg) { return arg == "--help" || arg == "-h"; };
    if (arguments.size() == 1 && (help(arguments[0]) || arguments[0] == "--version")) {
        out << (help(arguments[0]) ? gridmaker_usage() : gridmaker_version() + "\n");
        // Buffered output may fail only when flushed, for example on a full disk; the test also
        // catches a failure of the write above, as the stream keeps its error state.
        if (!out.flush()) {
            err << "isoline_gridmaker: cannot write to standard output\n";
            return 1;
        }
        return 0;
    }
    // If the first argument is a known option, there are at least two, because a lone one was
    // answered above; so arguments[1] exists. "--help extra" names "extra", and "extra --help"
    // names "extra" too.
    const std::string_view odd =
        help(arguments[0]) || arguments[0] == "--version" ? arguments[1] : arguments[0];
    // The usage goes to `err` here, which leaves `out` empty for a program reading it.
    err << "isoline_gridmaker: unexpected argument \"" << odd << "\"\n\n" << gridmaker_usage();
    return 2;
}

} // namespace isoline
