// isoline_import: a contour file (.cvl) from the lines of a vector source or a DEM's contours.
#include "common/errors.h"
#include "gdal_support.h"
#include "import.h"
#include "platform/std_streams.h"

#include <exception>
#include <iostream>
#include <new>

int main(int argc, char** argv)
{
    const isoline::ClosedStreams closed = isoline::prepare_standard_streams();
    isoline::gis::Progress progress(false);
    try {
        const isoline::ImportOptions options =
            isoline::parse_import_arguments(isoline::gis::Arguments(argc, argv));
        if (options.help) {
            isoline::gis::write_standard_output(isoline::import_help, closed.output);
            return 0;
        }
        if (options.version) {
            isoline::gis::write_standard_output(isoline::gis::version_line("isoline_import") + "\n",
                                                closed.output);
            return 0;
        }
        const isoline::gis::GdalSession gdal("isoline_import");
        progress.show(!options.quiet);
        const isoline::ImportReport report = isoline::run_import(options, progress);
        if (!report.skipped.empty()) {
            std::cerr << "isoline_import: " << report.skipped << '\n';
        }
        return 0;
    } catch (const std::bad_alloc&) {
        progress.interrupt();
        std::cerr << "isoline_import: out of memory\n";
    } catch (const std::exception& error) {
        progress.interrupt();
        std::cerr << "isoline_import: " << isoline::printable(error.what()) << '\n';
    }
    return 1;
}
