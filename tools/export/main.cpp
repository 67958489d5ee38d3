// isoline_export: turns the three files of a conversion run into a GDAL virtual raster, a
// palette PNG with its world file, and on request a copy in any GDAL raster format, after
// checking that the three agree.
#include "export.h"
#include "program.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    isoline::ExportOptions options;
    const isoline::gis::Program program{
        "isoline_export",
        isoline::export_help,
        [&](isoline::gis::Arguments arguments) {
            std::vector<std::string_view> words;
            while (!arguments.done()) {
                words.emplace_back(arguments.next());
            }
            options = isoline::parse_arguments(words);
            return options.help;
        },
        [&](isoline::gis::Progress& progress, bool stdout_closed) {
            progress.show(!options.quiet);
            isoline::PreparedExport prepared = isoline::prepare_export(options, progress);
            // The summary first: when it cannot be written, no output is put in place.
            isoline::gis::write_standard_output(prepared.summary() + "\n", stdout_closed);
            prepared.commit();
        },
        {"--format"}};
    return isoline::gis::run_program(argc, argv, program);
}
