// Any bytes as standard input of the dialogue: three names, the pixel size and the interval.
#include "app/console.h"
#include "app/dialogue.h"
#include "app/interval_dialogue.h"
#include "app/treatment.h"
#include "fuzz_support.h"
#include "levels/levels.h"

#include <cstdint>
#include <sstream>
#include <string>

// Feeds the bytes to the console's dialogue and aborts when an answer it accepted is out of
// bounds: a pixel size not above zero, an interval of zero, or more than max_segments segments.
// The program's own errors end the input normally through expect_clean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace isoline;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    std::ostringstream err;
    Console console(in, out, err);
    fuzz::expect_clean([&] {
        for (int k = 0; k < 3; ++k) {
            if (!console.read_word()) {
                return;
            }
        }
        const double pix_size = ask_pixel_size(console);
        // Written as a negation so that NaN, which fails every comparison, aborts too.
        if (!(pix_size > 0.0)) {
            std::abort();
        }
        // A first byte of 200 gives a minimum of 72000; a second byte of 10 then gives a maximum
        // of 72970.
        const std::int32_t val_minimo = size > 0 ? data[0] * 1000 - 128000 : 0;
        const std::int32_t val_maximo = size > 1 ? val_minimo + data[1] * 97 : 0;
        const std::int64_t intervalo =
            ask_interval(console, static_cast<std::int64_t>(size % 3), val_minimo, val_maximo);
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, intervalo);
        if (intervalo == 0 || num_segment > max_segments) {
            std::abort();
        }
    });
    return 0;
}
