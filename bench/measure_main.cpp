// isoline_measure: runs one program in a process of its own and prints its wall time and peak
// resident memory, for the scripts that compare builds.
//
//   isoline_measure [--dir DIR] [--stdin FILE] [--stdout FILE] [--env NAME=VALUE]...
//                   -- PROGRAM [ARGUMENTS...]
//
// Prints "seconds S max_rss_mib M status N" and exits with the program's status.
#include "child_process.h"
#include "tool_main.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace isoline {
namespace {

int run(int argc, char** argv)
{
    ChildCommand command;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            throw std::invalid_argument(flag + " needs a value");
        }
        const std::string value = argv[i + 1];
        if (flag == "--dir") {
            command.dir = value;
        } else if (flag == "--stdin") {
            command.stdin_path = value;
        } else if (flag == "--stdout") {
            command.stdout_path = value;
        } else if (flag == "--env" && value.find('=') != std::string::npos) {
            command.env.emplace_back(value.substr(0, value.find('=')),
                                     value.substr(value.find('=') + 1));
        } else {
            throw std::invalid_argument("bad option " + flag + " " + value);
        }
    }
    for (++i; i < argc; ++i) {
        command.argv.emplace_back(argv[i]);
    }
    if (command.argv.empty()) {
        throw std::invalid_argument("usage: isoline_measure [--dir DIR] [--stdin FILE] "
                                    "[--stdout FILE] [--env NAME=VALUE]... -- PROGRAM [ARGS...]");
    }
    if (command.stdout_path.empty()) {
        command.stdout_path = "/dev/null";
    }
    const ChildResult r = run_child(command);
    std::printf("seconds %.6f max_rss_mib %.1f status %d\n", r.seconds, r.max_rss_mib, r.status);
    return r.status;
}

} // namespace
} // namespace isoline

int main(int argc, char** argv)
{
    return isoline::tool_main("isoline_measure", isoline::run, argc, argv);
}
