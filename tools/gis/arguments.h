// What the companions' command lines share: taking options and their values, the version line,
// standard output that reports its failures, and the progress shown on standard error.
#pragma once

#include <cpl_port.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::gis {

// "<program> <version>", as every program of the project answers --version.
[[nodiscard]] std::string version_line(std::string_view program);

// The arguments after the program's name, taken one at a time. Every complaint is an
// InputError whose text is one line.
class Arguments {
public:
    Arguments(int argc, const char* const* argv);
    explicit Arguments(std::vector<std::string> arguments);

    [[nodiscard]] bool done() const { return next_ == arguments_.size(); }
    const std::string& next() { return arguments_[next_++]; }
    // The next argument, left to take; there must be one.
    [[nodiscard]] const std::string& peek() const { return arguments_[next_]; }
    // The value that must follow `option`.
    const std::string& value(std::string_view option);
    // A value that must be a real number, or an integer, of the program's number forms.
    double real(std::string_view option);
    std::int64_t integer(std::string_view option);
    // A real number above 0: InputError "<option> expects <what> above 0, found <value>".
    double above_zero(std::string_view option, std::string_view what);

private:
    std::vector<std::string> arguments_;
    std::size_t next_ = 0;
};

// Which features of a vector source are read, in the options of GDAL's vector tools.
struct LayerChoice {
    std::vector<std::string> layers;       // -l, once per layer, read in this order
    std::optional<std::string> where;      // -where
    std::optional<std::string> sql;        // -sql: the statement, or @FILE, the file holding it
    std::optional<std::string> dialect;    // -dialect
    std::vector<std::string> open_options; // -oo NAME=VALUE
    [[nodiscard]] bool any() const
    {
        return !layers.empty() || where || sql || dialect || !open_options.empty();
    }
};

// Takes -l, -where, -sql, -dialect and -oo into `choice`; true when `arg` was one of them.
// InputError for -sql with -l, -dialect without -sql, or an -oo that is not NAME=VALUE.
bool take_choice_option(const std::string& arg, Arguments& arguments, LayerChoice& choice);
// The checks of the choice as a whole, once every option is read.
void check_choice(const LayerChoice& choice);

// Takes the options every program that reads line layers has: --help (or -h), --version, -l,
// -where, -sql, -dialect, -oo, -a, -3d and -q (or -quiet). True when `arg` was one; `o.help` or
// `o.version` then tells whether the parsing is over.
template <typename Options>
bool take_line_option(const std::string& arg, Arguments& arguments, Options& o)
{
    if (arg == "--help" || arg == "-h") {
        o.help = true;
    } else if (arg == "--version") {
        o.version = true;
    } else if (take_choice_option(arg, arguments, o.choice)) {
        return true;
    } else if (arg == "-a") {
        o.field = arguments.value(arg);
    } else if (arg == "-3d") {
        o.z = true;
    } else if (arg == "-q" || arg == "-quiet") {
        o.quiet = true;
    } else {
        return false;
    }
    return true;
}

// A real number of the forms the contour file uses (no inf, nan, hexadecimal or comma);
// InputError "<option> expects <what>, found "<text>"" otherwise.
[[nodiscard]] double parse_number(std::string_view text, std::string_view option,
                                  std::string_view what = "a number");

// Writes to standard output and flushes it; RunError "standard output: cannot write: <reason>"
// when that fails, or when `closed` says the program was started with it closed.
void write_standard_output(std::string_view text, bool closed);

// The fraction of the work done, drawn on standard error as GDAL's tools draw it
// ("0...10...20...30...40...50...60...70...80...90...100 - done."). A phase of the work maps
// its own 0 to 1 onto a part of the whole.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void show(bool shown) { shown_ = shown; }
    // Hands the whole's fraction done to `listener` instead of drawing it. The listener may
    // throw to stop the work; inside a GDAL call that is carried past GDAL (see check()).
    void listen(std::function<void(double)> listener) { listener_ = std::move(listener); }
    // Throws what the listener threw inside a GDAL call, which GDAL saw as a cancel.
    void check();
    // Ends a line left unfinished, so that an error message starts a line of its own.
    void interrupt();

    // The coming phase covers the whole's fractions from `from` to `to`.
    void phase(double from, double to);
    // The phase's fraction done (clamped to 0 to 1).
    void update(double fraction);
    // Draws the rest up to 100 and ends the line.
    void finish();
    // update() as a function, for the readers that report progress.
    [[nodiscard]] std::function<void(double)> updater()
    {
        return [this](double fraction) { update(fraction); };
    }

    // A GDAL progress callback for the current phase; its argument is the Progress.
    static int CPL_STDCALL callback(double fraction, const char* message, void* progress);

private:
    bool shown_;
    std::function<void(double)> listener_;
    std::exception_ptr stopped_; // what the listener threw inside a GDAL call
    double from_ = 0.0;
    double to_ = 1.0;
    int ticks_ = -1; // ticks drawn: 0 to 40, one every 2.5 %
};

} // namespace isoline::gis
