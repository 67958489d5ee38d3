// Options, version line, standard output and progress of the companions.
#include "arguments.h"

#include "common/errors.h"
#include "common/numbers.h"
#include "isoline_version.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

namespace isoline::gis {

// Arguments hands out the words of a command line one at a time; its typed readers build on
// value(), which consumes the word after an option, and refuse a bad one with InputError. Progress
// scales the share done of a phase to a share of the whole, then passes it to a listener or draws
// it on standard error. GDAL drives it through callback(), which keeps an exception until check()
// is called afterwards to throw it again.
std::string version_line(std::string_view program) { return std::string(program) + " " + version; }

// The minimum skips the program name, yet keeps the range empty, not reversed, when argc is 0.
Arguments::Arguments(int argc, const char* const* argv)
    : arguments_(argv + std::min(argc, 1), argv + argc)
{
}

Arguments::Arguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

const std::string& Arguments::value(std::string_view option)
{
    if (done()) {
        throw InputError(std::string(option) + " needs a value");
    }
    return next();
}

double Arguments::real(std::string_view option) { return parse_number(value(option), option); }

double Arguments::above_zero(std::string_view option, std::string_view what)
{
    const double value = real(option);
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(value > 0.0)) {
        throw InputError(std::string(option) + " expects " + std::string(what) +
                         " above 0, found " + shortest(value));
    }
    return value;
}

std::int64_t Arguments::integer(std::string_view option)
{
    const std::string& text = value(option);
    const auto number = parse_int32(text);
    if (!number) {
        throw InputError(std::string(option) + " expects an integer, found " + quote_text(text));
    }
    return *number;
}

// Returns false with nothing consumed, so the caller can still try the word as something else.
// Repeated -l and -oo add up; for the others the last one wins.
bool take_choice_option(const std::string& arg, Arguments& arguments, LayerChoice& choice)
{
    if (arg == "-l") {
        choice.layers.push_back(arguments.value(arg));
    } else if (arg == "-where") {
        choice.where = arguments.value(arg);
    } else if (arg == "-sql") {
        choice.sql = arguments.value(arg);
    } else if (arg == "-dialect") {
        choice.dialect = arguments.value(arg);
    } else if (arg == "-oo") {
        const std::string& option = arguments.value(arg);
        const std::size_t equals = option.find('=');
        // Only the first equals sign counts: "A=" and "A=b=c" pass, "=b" and "A" do not.
        if (equals == 0 || equals == std::string::npos) {
            throw InputError("-oo expects NAME=VALUE, found " + quote_text(option));
        }
        choice.open_options.push_back(option);
    } else {
        return false;
    }
    return true;
}

void check_choice(const LayerChoice& choice)
{
    if (choice.sql && !choice.layers.empty()) {
        throw InputError("-sql and -l exclude each other: the statement makes the layer read");
    }
    if (choice.dialect && !choice.sql) {
        throw InputError("-dialect is the dialect of -sql");
    }
}

double parse_number(std::string_view text, std::string_view option, std::string_view what)
{
    const auto number = is_real_form(text) ? parse_real(text) : std::nullopt;
    if (!number) {
        throw InputError(std::string(option) + " expects " + std::string(what) + ", found " +
                         quote_text(text));
    }
    return *number;
}

void write_standard_output(std::string_view text, bool closed)
{
    if (closed) {
        throw RunError("standard output: cannot write: it is closed");
    }
    // Cleared first so that an older error is not reported as the reason. The flush belongs to the
    // test because buffered text may fail only there.
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written) {
        const int reason = errno;
        std::clearerr(stdout);
        throw RunError("standard output: cannot write: " +
                       (reason != 0 ? system_reason(reason) : std::string("write failed")));
    }
}

// After phase(0.5, 1.0), update(0.5) reports 0.75 of the whole.
void Progress::phase(double from, double to)
{
    from_ = from;
    to_ = to;
    update(0.0);
}

void Progress::update(double fraction)
{
    const double whole = from_ + (to_ - from_) * std::clamp(fraction, 0.0, 1.0);
    if (listener_) {
        listener_(whole);
        return;
    }
    if (!shown_) {
        return;
    }
    // The small addend keeps a product rounded just below a whole number from losing a tick. At
    // 0.25 the target is 10: the bar ends with 20 and two dots. A lower target draws nothing.
    const int target = std::min(40, static_cast<int>(whole * 40.0 + 1e-9));
    for (; ticks_ < target; ++ticks_) {
        const int tick = ticks_ + 1;
        if (tick % 4 == 0) {
            std::cerr << tick / 4 * 10;
        } else {
            std::cerr << '.';
        }
    }
    std::cerr.flush();
}

void Progress::finish()
{
    if (listener_) {
        listener_(1.0);
        return;
    }
    // 41 marks a closed line; update() never aims past 40, so nothing more is drawn.
    if (!shown_ || ticks_ >= 41) {
        return;
    }
    // The full range is restored so that the bar reaches 100 whatever phase came last.
    from_ = 0.0;
    to_ = 1.0;
    update(1.0);
    std::cerr << " - done.\n";
    std::cerr.flush();
    ticks_ = 41;
}

void Progress::interrupt()
{
    // Only a bar begun and not yet closed needs the line break.
    if (ticks_ >= 0 && ticks_ <= 40) {
        std::cerr << '\n';
        ticks_ = 41;
    }
}

int CPL_STDCALL Progress::callback(double fraction, const char*, void* progress)
{
    auto& self = *static_cast<Progress*>(progress);
    try {
        self.update(fraction);
    } catch (...) {
        // No exception may cross GDAL's frames: it is kept, and GDAL told to cancel.
        self.stopped_ = std::current_exception();
        return FALSE;
    }
    return TRUE;
}

void Progress::check()
{
    if (stopped_) {
        // The exchange empties stopped_, so a kept exception is thrown only once.
        std::rethrow_exception(std::exchange(stopped_, nullptr));
    }
}

} // namespace isoline::gis
