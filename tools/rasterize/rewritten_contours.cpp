// Contour records read, rescaled and written again.
#include "rewritten_contours.h"

#include "common/numbers.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace isoline {

// Turns contour records back into text with their altitudes multiplied by a scale. read() hands
// out pending_ piece by piece and calls refill() once it is used up; refill() takes the next
// records from the reader, scales them and has append() write them as text.
RewrittenContours::RewrittenContours(ByteSource& source, const std::string& path, double scale)
    : reader_(source, path), scale_(scale)
{
}

std::size_t RewrittenContours::read(char* buffer, std::size_t size)
{
    while (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
        if (!refill()) {
            return 0;
        }
    }
    const std::size_t n = std::min(size, pending_.size() - taken_);
    std::memcpy(buffer, pending_.data() + taken_, n);
    taken_ += n;
    return n;
}

bool RewrittenContours::refill()
{
    Record record;
    if (header_ < 3) {
        ++header_;
        if (!reader_.next(record, header_)) {
            return false; // the conversion reports the header cut short
        }
        const double scale = header_ == 3 ? scale_ : 1.0;
        append({record.val, record.dval1 * scale, record.dval2 * scale, record.line});
        return true;
    }
    const std::span<const Record> batch = reader_.next_batch();
    for (const Record& r : batch) {
        // Only a record with value 7 is scaled, and only in its second number: at scale 2, "7 4
        // 2.5" becomes "7 4 5".
        append(r.val == 7 ? Record{7, r.dval1, r.dval2 * scale_, r.line} : r);
    }
    return !batch.empty();
}

void RewrittenContours::append(const Record& record)
{
    for (; line_ < record.line; ++line_) {
        pending_ += '\n';
    }
    pending_ += std::to_string(record.val);
    pending_ += ' ';
    pending_ += shortest(record.dval1);
    pending_ += ' ';
    pending_ += shortest(record.dval2);
    pending_ += ' ';
}

} // namespace isoline
