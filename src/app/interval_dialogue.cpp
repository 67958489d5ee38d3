// The interval dialogue.
#include "app/interval_dialogue.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "levels/levels.h"

namespace isoline {

// Settles the interval by looping over one value, intervalo, which starts as the caller's default
// and is overwritten only by an answer that reads as an integer. The first question may go
// unanswered; the loop then tests whatever value stands, and every later question needs an answer.
std::int64_t ask_interval(Console& console, std::int64_t intervalo, std::int32_t val_minimo,
                          std::int32_t val_maximo)
{
    const auto read_interval = [&](bool needed) {
        std::int32_t answer = 0;
        switch (console.read_int(answer)) {
        case ReadStatus::ok:
            intervalo = answer;
            break;
        case ReadStatus::not_an_item:
            if (needed) {
                console.warn("the interval must be an integer, not " +
                             quote_text(console.rejected()));
            }
            // When needed, the refused value is still in intervalo, so the loop rejects it again
            // and repeats its question.
            break;
        case ReadStatus::end_of_input:
            if (needed) {
                // Without this throw the loop would test the same refused value forever.
                throw InputError("standard input ended before the altimetric interval was given");
            }
            break;
        }
    };

    console.print("\n Define the altimetric interval (see original data) = ");
    read_interval(false);
    for (;;) {
        // Tested first, so that count_segments never gets 0, be it typed or the default.
        if (intervalo == 0) {
            console.warn("the altimetric interval must not be 0");
            console.print("\n Define the altimetric interval (see original data) = ");
            read_interval(true);
            continue;
        }
        const std::int64_t num_segment = count_segments(val_minimo, val_maximo, intervalo);
        if (num_segment <= max_segments) {
            return intervalo;
        }
        // "% d": a blank where a plus sign would stand, as the program has always shown it.
        console.print(format("\n\n The total number of altimetric slices (% lld) is too large ",
                             static_cast<long long>(num_segment) + 1));
        // The multiple is only advice: the next answer is not checked against it.
        console.print(format("\n Define another interval (multiple of %lld) ",
                             static_cast<long long>(intervalo)));
        read_interval(true);
    }
}

} // namespace isoline
