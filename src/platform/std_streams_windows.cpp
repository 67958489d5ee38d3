// Standard streams on Windows: a closed one is opened on NUL, and standard output is put in
// binary mode, since the program writes its CR LF itself (error lines stay text).
#include "std_streams.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace isoline {

ClosedStreams prepare_standard_streams()
{
    ClosedStreams closed;
    bool* const flags[3] = {&closed.input, &closed.output, &closed.error};
    std::FILE* const streams[3] = {stdin, stdout, stderr};
    for (int fd = 0; fd <= 2; ++fd) {
        if (_fileno(streams[fd]) < 0) {
            *flags[fd] = true;
            std::FILE* reopened = nullptr;
            freopen_s(&reopened, "NUL", fd == 0 ? "r" : "w", streams[fd]);
        }
    }
    _setmode(_fileno(stdout), _O_BINARY);
    return closed;
}

} // namespace isoline
