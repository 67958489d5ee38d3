// Settings from the environment.
#include "run_settings.h"

#include "errors.h"
#include "numbers.h"
#include "platform/processors.h"

#include <cstdlib>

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
} // namespace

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

} // namespace isoline
