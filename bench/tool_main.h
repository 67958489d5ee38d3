// The entry point shared by the benchmark tools: one line on standard error and status 1 for
// any failure.
#pragma once

#include <cstdio>
#include <exception>

namespace isoline {

template <typename Run> int tool_main(const char* name, Run run, int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
}

} // namespace isoline
