// Settings from the environment: the one place that reads it.
#include "settings.h"

#include "common/errors.h"
#include "platform/processors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace isoline {

namespace {
std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// A count as every setting writes it: decimal digits, with a + before them if one likes (as
// the shell's arithmetic takes it). nullopt for any other text and beyond 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text)
{
    // from_chars takes no plus sign itself, so one is removed here; a second one, or a minus,
    // still makes the parse fail.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The test of end refuses digits followed by anything else, and a lone "+" is empty by now and
    // is refused too.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}
} // namespace

// Works out the processor count first, since it serves both as the default and as the base of the
// upper bound on a given setting.
int run_threads(const std::optional<std::string>& setting, int processors)
{
    // Raised to 1 before the cast to unsigned below, where a negative count would turn into a huge
    // bound.
    processors = std::max(processors, 1);
    if (!setting) {
        return processors;
    }
    const auto value = parse_count(*setting);
    if (!value || *value < 1) {
        throw InputError("ISOLINE_THREADS must be a positive number of threads, not " +
                         quote_text(*setting));
    }
    // Beyond a few threads a processor nothing runs faster, and each thread costs its stack.
    const std::uint64_t most =
        std::max(std::uint64_t{4} * static_cast<std::uint64_t>(processors), std::uint64_t{256});
    // With 8 processors the bound is 256, with 100 it is 400. The comparison is made in 64 bits,
    // before the value is narrowed to int, so a huge setting is refused rather than cut down to a
    // small number.
    if (*value > most) {
        throw InputError("ISOLINE_THREADS must be at most " + std::to_string(most) +
                         " threads (4 a processor, and 256 at least), not " + quote_text(*setting));
    }
    return static_cast<int>(*value);
}

MemoryLimit run_memory(const std::optional<std::string>& setting, const MemoryLimit& limit,
                       int threads)
{
    if (setting) {
        std::string_view text = *setting;
        // A count of bytes, or of KiB, MiB, GiB or TiB by its last letter (either case).
        constexpr std::string_view units = "KMGT";
        // back() needs text that is not empty; an empty setting skips the search and is refused by
        // parse_count below.
        const std::size_t power = text.empty() ? std::string_view::npos
                                               : units.find(static_cast<char>(std::toupper(
                                                     static_cast<unsigned char>(text.back()))));
        std::uint64_t unit = 1;
        if (power != std::string_view::npos) {
            // M is at place 1 in units, so its unit is 1 << 20. The letter is then taken off,
            // since parse_count accepts nothing after the digits: "+2G" reaches it as "+2".
            unit = std::uint64_t{1} << (10 * (power + 1));
            text.remove_suffix(1);
        }
        const auto count = parse_count(text);
        // Checked by division because the product itself could wrap: 16777216T is exactly 2^64
        // bytes and would come out as 0.
        if (!count || *count == 0 || *count > UINT64_MAX / unit) {
            throw InputError("ISOLINE_MEMORY must be a number of bytes, or of K, M, G or T, not " +
                             quote_text(*setting));
        }
        return {*count * unit, "the memory budget of ISOLINE_MEMORY (" + *setting + ")"};
    }
    // Room for the program, its libraries and its threads' stacks, which the run cannot count.
    const std::uint64_t margin = std::max(limit.bytes / 8, std::uint64_t{64} << 20) +
                                 static_cast<std::uint64_t>(threads) * (std::uint64_t{8} << 20);
    // The margin is taken off only while it is less than half the limit; otherwise the run gets
    // half. The two rules meet where the limit is twice the margin, so the budget makes no jump
    // there.
    const std::uint64_t bytes = limit.bytes > 2 * margin ? limit.bytes - margin : limit.bytes / 2;
    return {bytes, limit.name + " less a margin"};
}

std::optional<std::int32_t> band_rows(const std::optional<std::string>& setting)
{
    if (!setting) {
        return std::nullopt;
    }
    const auto rows = parse_count(*setting);
    // The upper bound must hold before the cast below, which would otherwise change a larger count
    // into another number.
    if (!rows || *rows < 1 || *rows > INT32_MAX) {
        throw InputError("ISOLINE_BAND_ROWS must be a positive number of rows, not " +
                         quote_text(*setting));
    }
    return static_cast<std::int32_t>(*rows);
}

// A folder that is named is returned without looking at the disk; only an absent or empty setting
// asks the system.
std::string spill_parent(const std::optional<std::string>& setting)
{
    if (setting && !setting->empty()) {
        return *setting;
    }
    // With an error code temp_directory_path reports a missing folder through it instead of
    // throwing, and the current folder then takes its place.
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : parent.string();
}

Settings settings_from_environment()
{
    Settings settings;
    settings.threads = run_threads(environment("ISOLINE_THREADS"), available_processors());
    // The threads must be settled before this call, since the margin grows by 8 MiB for each of
    // them.
    settings.memory =
        run_memory(environment("ISOLINE_MEMORY"), effective_memory_limit(), settings.threads);
    settings.band_rows = band_rows(environment("ISOLINE_BAND_ROWS"));
    settings.spill_parent = spill_parent(environment("TMPDIR"));
    return settings;
}

// Fills the gaps by giving each rule nullopt, which takes its path for an unset variable. Values
// already present are not checked again, and an absent band_rows stays absent, since that means no
// forced height.
Settings resolved(Settings settings)
{
    if (settings.threads < 1) {
        settings.threads = run_threads(std::nullopt, available_processors());
    }
    if (!settings.memory) {
        // Uses the thread count settled just above: left at 0, it would drop the threads' stacks
        // from the margin.
        settings.memory = run_memory(std::nullopt, effective_memory_limit(), settings.threads);
    }
    if (settings.spill_parent.empty()) {
        settings.spill_parent = spill_parent(std::nullopt);
    }
    return settings;
}

} // namespace isoline
