// Reading a file at a place on POSIX systems: pread, which leaves the file offset alone.
#include "file_read.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isoline {

// Reads and measures an open file through its descriptor, so bytes still in the stream's write
// buffer are not seen.
bool is_regular_file(std::FILE* file)
{
    struct stat info {};
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

long long file_size(std::FILE* file)
{
    struct stat info {};
    return fstat(fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

long long read_file_at(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size)
{
    const int fd = fileno(file);
    std::size_t done = 0;
    while (done < size) {
        // pread may give fewer bytes than asked: if 60 of 100 come, the next turn asks for 40 at
        // offset + 60.
        const ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Zero is the end of the file: the shorter count is returned, not an error.
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

std::uint64_t open_files_allowed()
{
    rlimit limit{};
    // No limit and a failed call both give 0.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace isoline
