// isoline_gridmaker: converts one contour file (.cvl) into a classified 8-bit raster, its
// descriptor and its slice table, through a short dialogue on the console.
#include "command_line.h"
#include "conversion.h"
#include "dialogue.h"
#include "errors.h"
#include "platform/std_streams.h"
#include "run_settings.h"

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

isoline::RunState run; // the one run of the program
isoline::Console console(std::cin, std::cout, std::cerr);

bool opening() { return isoline::run_opening(run, console); }
void treatment() { isoline::run_treatment(run, console); }

} // namespace

int main(int argc, char** argv)
{
    isoline::prepare_standard_streams();
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (const auto status = isoline::answer_command_line(arguments, std::cout, std::cerr)) {
        return *status; // --help, --version or a wrong command line: no dialogue
    }
    try {
        run.threads = isoline::run_threads(); // and the other settings checked before the dialogue
        (void)isoline::run_memory(run.threads);
        (void)isoline::forced_band_rows();
        if (!opening()) {
            return 0; // no contour file: the message and the key wait have been shown
        }
        run.set_pixel_size(isoline::ask_pixel_size(console));
        treatment();
        return 0;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "isoline_gridmaker: out of memory\n";
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "isoline_gridmaker: " << isoline::printable(error.what()) << '\n';
    }
    return 1;
}
