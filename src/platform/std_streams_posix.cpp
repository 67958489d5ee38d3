// Standard streams on POSIX systems: a closed descriptor 0, 1 or 2 is opened on /dev/null.
#include "std_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace isoline {

ClosedStreams prepare_standard_streams()
{
    ClosedStreams closed;
    bool* const flags[3] = {&closed.input, &closed.output, &closed.error};
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            *flags[fd] = true;
            // open() takes the lowest free descriptor, which is this one. Should it fail, the
            // later descriptors are still checked; nothing else can be done without a console.
            const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::close(opened);
            }
        }
    }
    return closed;
}

} // namespace isoline
