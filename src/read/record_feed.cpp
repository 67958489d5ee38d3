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
    : feed_(feed), pool_(pool), parts_(static_cast<std::size_t>(pool.threads())),
      texts_(parts_.size())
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
    text_ = 0;
    ready_ = 0;
    line_ = 0; // the first record has no separator before it
    ended_ = false;
    const Header h = feed_.header();
    append({0, h.min_x, h.min_y, 1}, line_, pending_);
    append({0, h.max_x, h.max_y, 2}, line_, pending_);
    append({0, h.min_alt, h.max_alt, 3}, line_, pending_);
    return true;
}

void RecordText::append(const Record& record, long& line, std::string& text)
{
    if (line != 0) {
        text += record.line > line ? '\n' : ' ';
    }
    for (line = std::max(line, 1L); line + 1 < record.line; ++line) {
        text += '\n';
    }
    line = std::max(line, record.line);
    text += std::to_string(record.val);
    text += ' ';
    text += shortest(record.dval1);
    text += ' ';
    text += shortest(record.dval2);
}

std::size_t RecordText::read(char* buffer, std::size_t size)
{
    while (taken_ == pending_.size()) {
        if (text_ < ready_) {
            // The next part's text, already rendered.
            pending_.swap(texts_[text_++]);
            taken_ = 0;
            continue;
        }
        if (ended_) {
            return 0;
        }
        taken_ = 0;
        const std::size_t n = feed_.next_parts(parts_, pool_);
        if (n == 0) {
            pending_ = "\n";
            ended_ = true;
            continue;
        }
        // Each part goes on from the last line of the parts before it.
        std::vector<long> from(n);
        for (std::size_t k = 0; k < n; ++k) {
            from[k] = line_;
            if (!parts_[k].empty()) {
                line_ = std::max(line_, parts_[k].back().line);
            }
        }
        parallel_for(pool_, static_cast<int>(n), [&](int k) {
            const auto at = static_cast<std::size_t>(k);
            std::string& text = texts_[at];
            text.clear();
            long line = from[at];
            for (const Record& record : parts_[at]) {
                append(record, line, text);
            }
        });
        ready_ = n;
        text_ = 0;
        pending_.clear();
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
