// A fresh folder under the system's temporary directory for one test, removed with everything in
// it when the test ends; the bytes of a file, for exact comparisons; and the special files an
// output must never replace.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace isoline::scratch {

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::random_device device;
        const auto tag = std::to_string(device()) + "_" + std::to_string(device());
        path_ = std::filesystem::temp_directory_path() / ("isoline_unit_" + tag);
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes a folder the working directory for as long as it lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path)
        : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }

private:
    std::filesystem::path saved_;
};

// What is left to read in a stream.
inline std::string rest_of(std::istream& in)
{
    std::string rest;
    char c = 0;
    while (in.get(c)) {
        rest.push_back(c);
    }
    return rest;
}

inline std::string file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return rest_of(in);
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

#ifndef _WIN32
// Makes what an output must never replace: a FIFO at `fifo` and, when the tests run as root, a
// character device (the null device's numbers) at `device`. Throws if one cannot be made; returns
// whether the device was made.
inline bool make_fifo_and_device(const std::string& fifo, const std::string& device)
{
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + fifo);
    }
    if (geteuid() != 0) {
        return false;
    }
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        throw std::system_error(errno, std::generic_category(), "mknod " + device);
    }
    return true;
}
#endif

} // namespace isoline::scratch
