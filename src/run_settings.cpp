// Settings from the environment.
#include "run_settings.h"

#include "errors.h"
#include "numbers.h"
#include "platform/processors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace isoline {

namespace {
// Gives nullopt only when the variable is not set: one set to nothing comes back as an empty
// string, which the callers then judge like any other value.
std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied at once, since the text getenv points to belongs to the environment and a later
    // change to it may overwrite it.
    return std::string(value);
}
} // namespace

// The processor count matters only when there is no setting, and a count below 1 then becomes 1,
// so the result is at least 1 on either path.
int run_threads(const std::optional<std::string>& setting, int processors)
{
    if (!setting) {
        return processors < 1 ? 1 : processors;
    }
    const auto value = parse_int32(*setting);
    if (!value || *value < 1) {
        throw InputError("ISOLINE_THREADS must be a positive number of threads, not " +
                         quote_text(*setting));
    }
    return *value;
}

int run_threads() { return run_threads(environment("ISOLINE_THREADS"), available_processors()); }

std::optional<std::uint64_t> parse_memory_size(std::string_view text)
{
    // A count of bytes, or of KiB, MiB, GiB or TiB by its last letter (either case).
    constexpr std::string_view units = "KMGT";
    // The emptiness test comes first because back() on empty text is undefined, and the cast to
    // unsigned char keeps toupper defined for bytes above 127.
    const std::size_t power =
        text.empty()
            ? std::string_view::npos
            : units.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
    std::uint64_t unit = 1;
    if (power != std::string_view::npos) {
        // The place in units gives the power of 1024: K is at 0 and gives 1 << 10, G is at 2 and
        // gives 1 << 30.
        unit = std::uint64_t{1} << (10 * (power + 1));
        text.remove_suffix(1);
    }
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // from_chars stops at the first character that is not a digit, so the test of end refuses
    // "12x" or "5KB". Dividing UINT64_MAX by the unit finds an overflow before the product is
    // made: 16777215T passes, 16777216T would be 2^64 and does not.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || count == 0 ||
        count > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return count * unit;
}

MemoryLimit run_memory(const std::optional<std::string>& setting, const MemoryLimit& limit,
                       int threads)
{
    if (setting) {
        const auto bytes = parse_memory_size(*setting);
        if (!bytes) {
            throw InputError("ISOLINE_MEMORY must be a number of bytes, or of K, M, G or T, not " +
                             quote_text(*setting));
        }
        return {*bytes, "the memory budget of ISOLINE_MEMORY (" + *setting + ")"};
    }
    // Room for the program, its libraries and its threads' stacks, which the run cannot count.
    const std::uint64_t margin = std::max(limit.bytes / 8, std::uint64_t{64} << 20) +
                                 static_cast<std::uint64_t>(threads) * (std::uint64_t{8} << 20);
    // With 8 GiB and 4 threads the margin is 1024 + 32 MiB, which leaves 7136 MiB. With 128 MiB
    // and one thread it is 72 MiB, more than half the limit, so the run gets 64 MiB; the
    // subtraction therefore cannot wrap below zero.
    const std::uint64_t bytes = limit.bytes > 2 * margin ? limit.bytes - margin : limit.bytes / 2;
    return {bytes, limit.name + " less a margin"};
}

MemoryLimit run_memory(int threads)
{
    return run_memory(environment("ISOLINE_MEMORY"), effective_memory_limit(), threads);
}

std::optional<std::int32_t> forced_band_rows()
{
    const auto setting = environment("ISOLINE_BAND_ROWS");
    if (!setting) {
        return std::nullopt;
    }
    const auto rows = parse_int32(*setting);
    if (!rows || *rows < 1) {
        throw InputError("ISOLINE_BAND_ROWS must be a positive number of rows, not " +
                         quote_text(*setting));
    }
    return rows;
}

} // namespace isoline
