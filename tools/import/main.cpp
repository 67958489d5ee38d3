// isoline_import: a contour file (.cvl) from the lines of a vector source or a DEM's contours.
#include "import.h"
#include "program.h"
#include "settings.h"

#include <iostream>

// Both lambdas share options by reference: the first fills it from the command line and the second
// reads it, so parsing must come first. options outlives both, as run_program is called within
// main.
int main(int argc, char** argv)
{
    isoline::ImportOptions options;
    const isoline::gis::Program program{
        "isoline_import", isoline::import_help,
        [&](isoline::gis::Arguments arguments) {
            options = isoline::parse_import_arguments(std::move(arguments));
            return options.help;
        },
        [&](isoline::gis::Progress& progress, bool) {
            options.settings = isoline::settings_from_environment();
            progress.show(!options.quiet);
            const isoline::ImportReport report = isoline::run_import(options, progress);
            // Printed only once run_import has returned, when the outputs are in place; a run that
            // throws prints neither line. Both go to standard error, and -q does not silence them.
            if (!report.warning.empty()) {
                std::cerr << "isoline_import: warning: " << report.warning << '\n';
            }
            if (!report.skipped.empty()) {
                std::cerr << "isoline_import: " << report.skipped << '\n';
            }
        }};
    return isoline::gis::run_program(argc, argv, program);
}
