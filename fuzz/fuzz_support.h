// What the fuzz targets share: the only exceptions a bad input may end in are the program's own
// error kinds; anything else is a finding.
#pragma once

#include "common/errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace isoline::fuzz {

template <typename Fn> void expect_clean(Fn&& body)
{
    try {
        body();
    } catch (const InputError&) {
    } catch (const RunError&) {
    } catch (...) {
        std::abort();
    }
}

} // namespace isoline::fuzz
