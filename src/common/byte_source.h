// Where the contour reader takes its bytes from: a file, or memory in the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace isoline {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `size` bytes into `buffer`; 0 only at the end. Throws RunError on failure.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;

    // Sources that can also read any of their bytes at a given place, from any thread and
    // without moving the place of read(): a regular file, memory. read_at copies up to `size`
    // bytes from `offset` (fewer only at the end, 0 past it).
    [[nodiscard]] virtual bool positional() const { return false; }
    virtual std::size_t read_at(std::uint64_t /*offset*/, char* /*buffer*/, std::size_t /*size*/)
    {
        return 0;
    }
    // Bytes that read() has handed out so far.
    [[nodiscard]] virtual std::uint64_t position() const { return 0; }
};

// Bytes held in memory, handed out at most `step` at a time; positional unless told otherwise
// (the tests take both ways).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t step = SIZE_MAX,
                          bool positional = true)
        : all_(data), data_(data), step_(step), positional_(positional)
    {
    }
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, step_, data_.size()});
        if (n == 0) {
            return 0; // an empty view may have no address at all
        }
        std::memcpy(buffer, data_.data(), n);
        data_.remove_prefix(n);
        return n;
    }
    [[nodiscard]] bool positional() const override { return positional_; }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override
    {
        if (offset >= all_.size()) {
            return 0;
        }
        const std::size_t n = std::min(size, all_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, all_.data() + offset, n);
        return n;
    }
    [[nodiscard]] std::uint64_t position() const override { return all_.size() - data_.size(); }

private:
    std::string_view all_;
    std::string_view data_;
    std::size_t step_;
    bool positional_;
};

// The bytes of a positional source from its start, read again in turn whatever the source's own
// place: for a second reading of a file.
class SourceFromStart final : public ByteSource {
public:
    explicit SourceFromStart(ByteSource& source) : source_(source) {}
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = source_.read_at(position_, buffer, size);
        position_ += n;
        return n;
    }
    [[nodiscard]] bool positional() const override { return true; }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override
    {
        return source_.read_at(offset, buffer, size);
    }
    [[nodiscard]] std::uint64_t position() const override { return position_; }

private:
    ByteSource& source_;
    std::uint64_t position_ = 0;
};

} // namespace isoline
