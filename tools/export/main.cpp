// isoline_export: turns the three files of a conversion run into a GDAL virtual raster, a
// palette PNG with its world file, and on request a copy in any GDAL raster format, after
// checking that the three agree.
#include "command_line.h"
#include "common/errors.h"
#include "export.h"
#include "gdal_support.h"
#include "platform/std_streams.h"

#include <exception>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const isoline::ClosedStreams closed = isoline::prepare_standard_streams();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    try {
        const isoline::ExportOptions options = isoline::parse_arguments(arguments);
        if (options.help) {
            isoline::gis::write_standard_output(isoline::export_help, closed.output);
            return 0;
        }
        if (options.version) {
            isoline::gis::write_standard_output(isoline::gis::version_line("isoline_export") + "\n",
                                                closed.output);
            return 0;
        }
        const isoline::gis::GdalSession gdal("isoline_export");
        isoline::PreparedExport prepared = isoline::prepare_export(options);
        // The summary first: when it cannot be written, no output is put in place.
        isoline::gis::write_standard_output(prepared.summary() + "\n", closed.output);
        prepared.commit();
        return 0;
    } catch (const std::bad_alloc&) {
        std::cerr << "isoline_export: out of memory\n";
    } catch (const std::exception& error) {
        std::cerr << "isoline_export: " << isoline::printable(error.what()) << '\n';
    }
    return 1;
}
