// Files of a run: the contour file read as bytes, text output in which every line feed is
// written as CR LF, and the binary raster. Each closes in its destructor; an explicit close()
// reports a failure, so that no output is taken as written when it was not.
#pragma once

#include "common/byte_source.h"
#include "platform/file_identity.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace isoline {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class InputFile final : public ByteSource {
public:
    // Opens a regular file for reading; nullopt-like: an empty InputFile when it cannot be
    // opened, or when the path names a folder.
    static InputFile open(const std::string& path);
    InputFile() = default;
    [[nodiscard]] bool is_open() const { return file_ != nullptr; }
    std::size_t read(char* buffer, std::size_t size) override;
    // A regular file can be read at any place too.
    [[nodiscard]] bool positional() const override { return regular_; }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override;
    [[nodiscard]] std::uint64_t position() const override { return position_; }
    // Which file it is, so that no output is made of it; nullopt when not open or not known.
    [[nodiscard]] std::optional<FileIdentity> identity() const;

private:
    FilePtr file_;
    std::string path_;
    bool regular_ = false;
    std::uint64_t position_ = 0;
};

// An output file, created (or emptied) when it is made.
class OutputFile {
public:
    enum class Mode { text, binary };
    OutputFile() = default;
    OutputFile(const std::string& path, Mode mode); // throws RunError when it cannot be created
    // Text mode writes every '\n' as CR LF; binary mode writes the bytes as they are.
    void write(std::string_view bytes);
    void write(const unsigned char* bytes, std::size_t size);
    // Writes out and closes; throws RunError naming the file and the reason on failure.
    void close();
    [[nodiscard]] bool is_open() const { return file_ != nullptr; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    void write_raw(const char* bytes, std::size_t size);
    [[noreturn]] void fail(int error_number);

    FilePtr file_;
    std::string path_;
    Mode mode_ = Mode::binary;
};

// Throws RunError "<path>: <what> needs <size>, more than the <size> free on its disk" when the
// disk of `folder` (the current folder when empty) has fewer than `bytes` free, when that is
// known.
void check_room(const std::string& path, std::filesystem::path folder, const std::string& what,
                std::uint64_t bytes);

} // namespace isoline
