// The records of a feed, in batches for the record loop or as contour text.
#include "read/record_feed.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <algorithm>
#include <cstring>

namespace isoline {

std::span<const Record> FeedRecords::next_batch()
{
    while (true) {
        part_.clear();
        if (feed_.next_parts(std::span(&part_, 1), pool_) == 0) {
            return {};
        }
        if (!part_.empty()) {
            return part_;
        }
    }
}

RecordText::RecordText(RecordFeed& feed, WorkerPool& pool)
    : feed_(feed), pool_(pool), parts_(static_cast<std::size_t>(pool.threads()))
{
    (void)restart();
}

bool RecordText::restart()
{
    if (line_ != 1 && !feed_.restart()) {
        return false;
    }
    pending_.clear();
    taken_ = 0;
    line_ = 1;
    ended_ = false;
    const Header h = feed_.header();
    append({0, h.min_x, h.min_y, 1});
    append({0, h.max_x, h.max_y, 2});
    append({0, h.min_alt, h.max_alt, 3});
    return true;
}

void RecordText::append(const Record& record)
{
    if (line_ > 1 || !pending_.empty()) {
        pending_ += record.line > line_ ? '\n' : ' ';
    }
    for (; line_ + 1 < record.line; ++line_) {
        pending_ += '\n';
    }
    line_ = std::max(line_, record.line);
    pending_ += std::to_string(record.val);
    pending_ += ' ';
    pending_ += shortest(record.dval1);
    pending_ += ' ';
    pending_ += shortest(record.dval2);
}

std::size_t RecordText::read(char* buffer, std::size_t size)
{
    while (taken_ == pending_.size()) {
        if (ended_) {
            return 0;
        }
        pending_.clear();
        taken_ = 0;
        const std::size_t n = feed_.next_parts(parts_, pool_);
        if (n == 0) {
            pending_ += '\n';
            ended_ = true;
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) {
            for (const Record& record : parts_[k]) {
                append(record);
            }
        }
    }
    const std::size_t n = std::min(size, pending_.size() - taken_);
    std::memcpy(buffer, pending_.data() + taken_, n);
    taken_ += n;
    return n;
}

void check_header(const Header& header, const std::string& path)
{
    if (!fits_int32(header.max_alt)) {
        throw InputError(path, 3,
                         "the highest altitude " + shortest(header.max_alt) +
                             " of header record 3 has no 32-bit integer part");
    }
}

} // namespace isoline
