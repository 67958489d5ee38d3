// isoline_export: turns the three files of a conversion run into a GDAL virtual raster, a
// palette PNG and its world file, after checking that the three agree.
#include "errors.h"
#include "export.h"

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    try {
        const isoline::ExportOptions options = isoline::parse_arguments(arguments);
        if (options.help) {
            std::cout << isoline::export_usage << '\n';
            return 0;
        }
        std::cout << isoline::export_run(options) << '\n';
        return std::cout.flush() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "isoline_export: " << error.what() << '\n';
        return 1;
    }
}
