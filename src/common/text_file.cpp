// File access of a run, on top of stdio; every failure becomes a RunError with the path and the
// system's reason.
#include "common/text_file.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "platform/file_identity.h"
#include "platform/file_read.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace isoline {

// Wraps stdio streams so that a failed read, create or write ends in a RunError. An input that
// cannot be opened gives an empty InputFile instead, so callers test is_open() before reading.
// Output goes through write(), which expands line feeds in text mode, down to write_raw(). Callers
// finish with close(), because the destructor ignores a failure of the last flush.
InputFile InputFile::open(const std::string& path)
{
    InputFile input;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return input;
    }
    // Some systems let fopen open a folder and fail only at the first read, so the open stream is
    // tested.
    if (is_directory(file.get())) {
        return input; // a folder is no contour file
    }
    input.regular_ = is_regular_file(file.get());
    input.file_ = std::move(file);
    input.path_ = path;
    return input;
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    const std::size_t n = std::fread(buffer, 1, size, file_.get());
    // A count of 0 means the end of the file or an error, and ferror tells them apart. Bytes got
    // before an error are returned as a short count.
    if (n == 0 && std::ferror(file_.get()) != 0) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
    position_ += n;
    return n;
}

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    const long long n = read_file_at(file_.get(), offset, buffer, size);
    if (n < 0) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
    // position_ is left alone: it counts only what read() returned.
    return static_cast<std::size_t>(n);
}

std::optional<FileIdentity> InputFile::identity() const
{
    if (!file_) {
        return std::nullopt;
    }
    return identity_of(file_.get());
}

OutputFile::OutputFile(const std::string& path, Mode mode) : path_(path), mode_(mode)
{
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        throw RunError("cannot create " + path + ": " + system_reason(errno));
    }
}

void OutputFile::fail(int error_number)
{
    // With file_ empty, a later close() returns at once. The error number came in as an argument
    // because closing may change errno.
    file_.reset();
    throw RunError("cannot write " + path_ + ": " + system_reason(error_number));
}

void OutputFile::write_raw(const char* bytes, std::size_t size)
{
    if (size != 0 && std::fwrite(bytes, 1, size, file_.get()) != size) {
        fail(errno);
    }
}

void OutputFile::write(std::string_view bytes)
{
    if (mode_ == Mode::binary) {
        write_raw(bytes.data(), bytes.size());
        return;
    }
    std::size_t start = 0;
    // For "a\nbc", the find gives 1: "a" and CR LF are written and start becomes 2. The next find
    // fails, and "bc" is written after the loop.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', start)) {
        write_raw(bytes.data() + start, at - start);
        write_raw("\r\n", 2);
        start = at + 1;
    }
    write_raw(bytes.data() + start, bytes.size() - start);
}

void OutputFile::write(const unsigned char* bytes, std::size_t size)
{
    write(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

void OutputFile::close()
{
    if (!file_) {
        return;
    }
    // Ownership is given up first, so the stream is closed exactly once even when this throws.
    std::FILE* f = file_.release();
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
    // Kept now because fclose may overwrite errno.
    const int flush_error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed) {
        const int reason = flushed ? errno : flush_error;
        throw RunError("cannot write " + path_ + ": " + system_reason(reason));
    }
}

void check_room(const std::string& path, std::filesystem::path folder, const std::string& what,
                std::uint64_t bytes)
{
    // A bare file name has an empty parent path, which space() could not look up.
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    if (!error && space.available < bytes) {
        throw RunError(path + ": " + what + " needs " + size_text(bytes) + ", more than the " +
                       size_text(space.available) + " free on its disk");
    }
}

} // namespace isoline
