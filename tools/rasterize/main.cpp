// isoline_rasterize: contour lines into a georeferenced, coloured raster of levels, one step.
#include "program.h"
#include "rasterize.h"
#include "settings.h"

#include <iostream>
#include <string>
#include <vector>

// Hands run_program two callbacks that share one options object by reference: the first fills it
// from the arguments and returns whether help was asked for, the second converts and writes the
// messages to standard error. The second relies on what the first stored, so parsing has to come
// first.
int main(int argc, char** argv)
{
    isoline::RasterizeOptions options;
    const isoline::gis::Program program{
        "isoline_rasterize", isoline::rasterize_help,
        [&](isoline::gis::Arguments arguments) {
            options = isoline::parse_rasterize_arguments(std::move(arguments));
            return options.help;
        },
        [&](isoline::gis::Progress& progress, bool) {
            // Set here because parsing replaces the whole options object.
            options.settings = isoline::settings_from_environment();
            progress.show(!options.quiet);
            const isoline::RasterizeReport report = isoline::run_rasterize(options, progress);
            if (!report.result.threads_notice.empty()) {
                std::cerr << "isoline_rasterize: " << report.result.threads_notice << '\n';
            }
            if (!report.warning.empty()) {
                std::cerr << "isoline_rasterize: warning: " << report.warning << '\n';
            }
            if (!report.skipped.empty()) {
                std::cerr << "isoline_rasterize: " << report.skipped << '\n';
            }
            // Quiet drops the notes only; the threads notice, the warning and the skipped counts
            // above are still printed.
            for (const std::string& note :
                 options.quiet ? std::vector<std::string>{} : report.notes) {
                std::cerr << "isoline_rasterize: " << note << '\n';
            }
        }};
    return isoline::gis::run_program(argc, argv, program);
}
