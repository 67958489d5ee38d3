// The key wait on a POSIX terminal: the controlling terminal is put in non-canonical, no-echo
// mode for one byte and restored afterwards, also when a signal ends the program while it waits.
#include "key_wait.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace isoline {

namespace {

// The state a signal handler needs to put the terminal back.
volatile sig_atomic_t tty_fd = -1;
termios saved_mode{};

extern "C" void restore_and_reraise(int sig)
{
    if (tty_fd >= 0) {
        tcsetattr(tty_fd, TCSANOW, &saved_mode);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void wait_for_key()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return; // no terminal: nothing to wait for
    }
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        ::close(fd);
        return;
    }
    saved_mode = mode;
    tty_fd = fd;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    struct sigaction handler {};
    handler.sa_handler = restore_and_reraise;
    sigemptyset(&handler.sa_mask);
    struct sigaction previous[5]{};
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], &handler, &previous[i]);
    }
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &mode) == 0) {
        char key = 0;
        while (::read(fd, &key, 1) < 0 && errno == EINTR) {
        }
        tcsetattr(fd, TCSANOW, &saved_mode);
    }
    tty_fd = -1;
    for (int i = 0; i < 5; ++i) {
        sigaction(signals[i], &previous[i], nullptr);
    }
    ::close(fd);
}

} // namespace isoline
