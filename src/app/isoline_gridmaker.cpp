// isoline_gridmaker: converts one contour file (.cvl) into a classified 8-bit raster, its
// descriptor and its slice table, through a short dialogue on the console.
#include "app/command_line.h"
#include "app/dialogue.h"
#include "app/treatment.h"
#include "common/errors.h"
#include "platform/std_streams.h"
#include "settings.h"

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
        run.settings = isoline::settings_from_environment(); // checked before the dialogue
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
