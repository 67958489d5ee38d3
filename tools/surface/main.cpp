// isoline_surface: contour lines into a georeferenced elevation raster, or its filled levels.
#include "program.h"
#include "settings.h"
#include "surface_tool.h"

#include <iostream>
#include <string>

// Parses the command line in one callback and makes the surface in the other; both share
// `options`, so the second relies on the first having filled it.
int main(int argc, char** argv)
{
    isoline::SurfaceOptions options;
    const isoline::gis::Program program{
        "isoline_surface", isoline::surface_help,
        [&](isoline::gis::Arguments arguments) {
            options = isoline::parse_surface_arguments(std::move(arguments));
            return options.lines.help;
        },
        [&](isoline::gis::Progress& progress, bool) {
            // Set after parsing, which assigns the whole struct and would overwrite it.
            options.lines.settings = isoline::settings_from_environment();
            progress.show(!options.lines.quiet);
            const isoline::SurfaceReport report = isoline::run_surface(options, progress);
            // Printed with -q too, which turns off only the progress.
            for (const std::string& line : report.lines) {
                std::cerr << "isoline_surface: " << line << '\n';
            }
        }};
    return isoline::gis::run_program(argc, argv, program);
}
