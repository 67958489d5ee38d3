// Where the contour reader takes its bytes from: a file, or memory in the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace isoline {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to `size` bytes into `buffer`; 0 only at the end. Throws RunError on failure.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Bytes held in memory, handed out at most `step` at a time.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view data, std::size_t step = SIZE_MAX)
        : data_(data), step_(step)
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

private:
    std::string_view data_;
    std::size_t step_;
};

} // namespace isoline
