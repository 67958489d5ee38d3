// Where the parallel reader takes its blocks from: the whole text in turn (any source), or
// blocks read side by side at their places (a source that can be read at any place).
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "read/block.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace isoline::parallel_read {

// The text of the contour file after the header, cut into blocks.
class BlockFeed {
public:
    BlockFeed(const ContourReader& reader, ByteSource& source, std::size_t block)
        : source_(source), block_size_(block), source_ended_(reader.data_ended())
    {
        carry_.assign(reader.unread().data(), reader.unread().size());
    }

    // The next block, cut after its last line end (or, in a line that long, its last white
    // space): CR bytes dropped, a Ctrl-Z ending the data. False at the end.
    bool next(Block& block)
    {
        if (source_ended_ && carry_.size() == 0) {
            return false;
        }
        Text& text = block.text;
        text.assign(carry_.data(), carry_.size());
        carry_.clear();
        while (!source_ended_) {
            const std::size_t old = text.size();
            const std::size_t n = source_.read(text.room(block_size_), block_size_);
            text.commit(n);
            if (n == 0) {
                source_ended_ = true;
                break;
            }
            if (const void* z = std::memchr(text.data() + old, ctrl_z, n)) {
                text.cut(static_cast<std::size_t>(static_cast<const char*>(z) - text.data()));
                source_ended_ = true;
                break;
            }
            if (const std::size_t cut = cut_at(text); cut > 0) {
                carry_.assign(text.data() + cut, text.size() - cut);
                text.cut(cut);
                break;
            }
            // No white space yet: all of it is one field. Once it is longer than any field may
            // be, it can only be reported, from its first characters: the block ends there,
            // and so does the reading.
            const auto crs =
                static_cast<std::size_t>(std::count(text.data(), text.data() + text.size(), '\r'));
            if (text.size() - crs > ContourReader::max_field + 1) {
                source_ended_ = true;
                break;
            }
        }
        char* const data = text.data();
        if (std::memchr(data, '\r', text.size()) != nullptr) {
            text.cut(static_cast<std::size_t>(std::remove(data, data + text.size(), '\r') - data));
        }
        text.seal();
        block.last = source_ended_ && carry_.size() == 0;
        block.beyond = false;
        return true;
    }

private:
    // After the last line end, else after the last white space (a CR does not count: it is
    // dropped wherever it stands); 0 when there is none.
    static std::size_t cut_at(const Text& text)
    {
        const char* const data = text.data();
        for (std::size_t at = text.size(); at > 0; --at) {
            if (data[at - 1] == '\n') {
                return at;
            }
        }
        for (std::size_t at = text.size(); at > 0; --at) {
            if (is_separator(data[at - 1])) {
                return at;
            }
        }
        return 0;
    }

    ByteSource& source_;
    const std::size_t block_size_;
    Text carry_;
    bool source_ended_;
};

// The text of a file that can be read at any place, cut into blocks by the threads that read
// them: the block of chunk k (of the text after the header, in chunks of the block size) holds
// the lines that begin in that chunk. Where a block begins is found the same way by its thread
// and by the thread of the block before: just after the first line end from the chunk's first
// byte on (the byte before it included), within one chunk; in a line that long, just after the
// first white space. A field that runs on for longer than any field may be ends the reading.
class PositionalFeed {
public:
    PositionalFeed(const ContourReader& reader, ByteSource& source, std::size_t block)
        : source_(source), block_size_(block), start_(source.position()), prefix_(reader.unread()),
          ended_(reader.data_ended())
    {
    }

    // Fills the block of chunk k. Runs on any thread.
    void fill(Block& block, std::uint64_t k)
    {
        Text& text = block.text;
        text.clear();
        block.last = false;
        block.beyond = false;
        if (ended_) {
            // The header's reading met the end of the data: only what it left is there.
            if (k == 0) {
                text.assign(prefix_.data(), prefix_.size());
                block.last = true;
            } else {
                block.beyond = true;
            }
            text.seal();
            return;
        }
        const Place begin =
            k == 0 ? Place{start_, false, false} : boundary(start_ + k * block_size_);
        if (begin.stop || begin.end) {
            block.beyond = true; // past the end of the data, or past a field too long
            text.seal();
            return;
        }
        const Place finish = boundary(start_ + (k + 1) * block_size_);
        if (k == 0) {
            text.assign(prefix_.data(), prefix_.size());
        }
        const auto length = static_cast<std::size_t>(finish.at - begin.at);
        const std::size_t got = source_.read_at(begin.at, text.room(length), length);
        text.commit(got);
        block.last = finish.end || finish.stop || got < length;
        if (const void* z = std::memchr(text.data(), ctrl_z, text.size())) {
            text.cut(static_cast<std::size_t>(static_cast<const char*>(z) - text.data()));
            block.last = true;
        }
        char* const data = text.data();
        if (std::memchr(data, '\r', text.size()) != nullptr) {
            text.cut(static_cast<std::size_t>(std::remove(data, data + text.size(), '\r') - data));
        }
        text.seal();
    }

private:
    struct Place {
        std::uint64_t at;
        bool end;  // the end of the data
        bool stop; // inside a field too long for any record: the reading ends here
    };

    // Where a block that would start at x starts.
    Place boundary(std::uint64_t x)
    {
        constexpr std::size_t window = 4096;
        char bytes[window];
        // From the byte before x: a line end within one chunk.
        std::uint64_t at = x - 1;
        const std::uint64_t line_limit = x - 1 + block_size_;
        std::size_t run = 0; // bytes of one field so far, CR bytes left out
        bool any_separator = false;
        std::uint64_t first_separator = 0;
        for (;;) {
            const std::size_t n = source_.read_at(at, bytes, window);
            if (n == 0) {
                return any_separator ? Place{first_separator + 1, false, false}
                                     : Place{at, true, false};
            }
            for (std::size_t i = 0; i < n; ++i) {
                const char c = bytes[i];
                const std::uint64_t place = at + i;
                if (c == '\n' && place < line_limit) {
                    return {place + 1, false, false};
                }
                if (c == ctrl_z) {
                    // The data end here; the block before reads up to it and stops there.
                    return any_separator ? Place{first_separator + 1, false, false}
                                         : Place{place, true, false};
                }
                if (is_separator(c)) {
                    if (!any_separator) {
                        any_separator = true;
                        first_separator = place;
                    }
                    run = 0;
                } else if (c != '\r' && !any_separator) {
                    if (++run > ContourReader::max_field + 1) {
                        return {place, false, true};
                    }
                }
                if (any_separator && place >= line_limit) {
                    return {first_separator + 1, false, false};
                }
            }
            at += n;
        }
    }

    ByteSource& source_;
    const std::size_t block_size_;
    const std::uint64_t start_;
    const std::string_view prefix_;
    const bool ended_;
};

} // namespace isoline::parallel_read
