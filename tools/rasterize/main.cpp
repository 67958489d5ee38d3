// isoline_rasterize: contour lines into a georeferenced, coloured raster of levels, one step.
#include "common/errors.h"
#include "gdal_support.h"
#include "platform/std_streams.h"
#include "rasterize.h"
#include "settings.h"

#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const isoline::ClosedStreams closed = isoline::prepare_standard_streams();
    isoline::gis::Progress progress(false);
    try {
        isoline::RasterizeOptions options =
            isoline::parse_rasterize_arguments(isoline::gis::Arguments(argc, argv));
        if (options.help) {
            isoline::gis::write_standard_output(isoline::rasterize_help, closed.output);
            return 0;
        }
        if (options.version) {
            isoline::gis::write_standard_output(
                isoline::gis::version_line("isoline_rasterize") + "\n", closed.output);
            return 0;
        }
        options.settings = isoline::settings_from_environment();
        const isoline::gis::GdalSession gdal("isoline_rasterize");
        progress.show(!options.quiet);
        const isoline::RasterizeReport report = isoline::run_rasterize(options, progress);
        if (!report.result.threads_notice.empty()) {
            std::cerr << "isoline_rasterize: " << report.result.threads_notice << '\n';
        }
        if (!report.skipped.empty()) {
            std::cerr << "isoline_rasterize: " << report.skipped << '\n';
        }
        for (const std::string& note : options.quiet ? std::vector<std::string>{} : report.notes) {
            std::cerr << "isoline_rasterize: " << note << '\n';
        }
        return 0;
    } catch (const std::bad_alloc&) {
        progress.interrupt();
        std::cerr << "isoline_rasterize: out of memory\n";
    } catch (const std::exception& error) {
        progress.interrupt();
        std::cerr << "isoline_rasterize: " << isoline::printable(error.what()) << '\n';
    }
    return 1;
}
