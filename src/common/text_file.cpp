// File access of a run, on top of stdio; every failure becomes a RunError with the path and the
// system's reason.
#include "common/text_file.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "platform/file_identity.h"
#include "platform/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace isoline {

InputFile InputFile::open(const std::string& path)
{
    InputFile input;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return input;
    }
    if (is_directory(file.get())) {
        return input; // a folder is no contour file
    }
    input.regular_ = is_regular_file(file.get());
    if (input.regular_) {
        const long long size = file_size(file.get());
        input.regular_ = size >= 0;
        input.size_ = size >= 0 ? static_cast<std::uint64_t>(size) : 0;
    }
    input.file_ = std::move(file);
    input.path_ = path;
    return input;
}

void InputFile::changed() const
{
    const long long now = file_size(file_.get());
    throw RunError("cannot read " + path_ + ": it changed while it was read (" +
                   std::to_string(size_) + " bytes when opened" +
                   (now >= 0 ? ", " + std::to_string(now) + " now)" : ")"));
}

void InputFile::check_whole() const
{
    if (file_size(file_.get()) != static_cast<long long>(size_)) {
        changed();
    }
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    std::size_t want = size;
    if (regular_) {
        want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - position_));
        if (want == 0 && size != 0) {
            check_whole();
            return 0;
        }
    }
    const std::size_t n = std::fread(buffer, 1, want, file_.get());
    if (n < want && std::ferror(file_.get()) != 0) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
    if (regular_ && n < want) {
        changed(); // the end came before the size the file had when opened
    }
    position_ += n;
    return n;
}

std::size_t InputFile::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
    std::size_t want = size;
    if (regular_) {
        want = offset >= size_
                   ? 0
                   : static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        if (want == 0) {
            if (size != 0) {
                check_whole();
            }
            return 0;
        }
    }
    const long long n = read_file_at(file_.get(), offset, buffer, want);
    if (n < 0) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
    if (regular_ && static_cast<std::size_t>(n) < want) {
        changed(); // a short read before the size the file had when opened
    }
    if (regular_ && offset + want == size_) {
        check_whole();
    }
    return static_cast<std::size_t>(n);
}

bool InputFile::restart()
{
    if (!regular_ || std::fseek(file_.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    position_ = 0;
    return true;
}

std::optional<std::uint64_t> InputFile::size() const
{
    if (!regular_) {
        return std::nullopt;
    }
    return size_;
}

std::optional<FileIdentity> InputFile::identity() const
{
    if (!file_) {
        return std::nullopt;
    }
    return identity_of(file_.get());
}

OutputFile::OutputFile(const std::string& path, Mode mode, bool append) : path_(path), mode_(mode)
{
    file_.reset(std::fopen(path.c_str(), append ? "ab" : "wb"));
    if (!file_) {
        throw RunError("cannot create " + path + ": " + system_reason(errno));
    }
}

void OutputFile::gather_writes(std::size_t chunk)
{
    // The chunks go to the system as they are, after what the stream holds.
    write_pending();
    std::fflush(file_.get());
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    chunk_ = chunk;
    pending_.reserve(chunk_);
}

void OutputFile::fail(int error_number)
{
    file_.reset();
    throw RunError("cannot write " + path_ + ": " + system_reason(error_number));
}

void OutputFile::write_raw(const char* bytes, std::size_t size)
{
    while (chunk_ != 0 && size != 0) {
        const std::size_t n = std::min(size, chunk_ - pending_.size());
        pending_.insert(pending_.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        if (pending_.size() == chunk_) {
            write_pending();
        }
    }
    if (size != 0 && std::fwrite(bytes, 1, size, file_.get()) != size) {
        fail(errno);
    }
}

void OutputFile::write_pending()
{
    const std::size_t size = pending_.size();
    if (size != 0 && std::fwrite(pending_.data(), 1, size, file_.get()) != size) {
        fail(errno);
    }
    pending_.clear();
}

void OutputFile::write(std::string_view bytes)
{
    if (mode_ == Mode::binary) {
        write_raw(bytes.data(), bytes.size());
        return;
    }
    std::size_t start = 0;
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
    write_pending();
    std::FILE* f = file_.release();
    errno = 0;
    const bool flushed = std::fflush(f) == 0 && std::ferror(f) == 0;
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
