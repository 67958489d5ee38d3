// The records of a feed, in batches for the record loop or as contour text.
#include "read/record_feed.h"

#include "common/errors.h"
#include "common/numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace isoline {

namespace {

// Bytes of a part's text whose room is kept for the next part's.
constexpr std::size_t text_kept = std::size_t{1} << 20;

} // namespace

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

RecordText::RecordText(RecordFeed& feed, WorkerPool& pool) : feed_(feed), pool_(pool)
{
    for (TextWave* wave : {&current_, &next_}) {
        wave->parts.resize(static_cast<std::size_t>(pool.threads()));
        wave->texts.resize(wave->parts.size());
    }
    (void)restart();
}

RecordText::~RecordText() = default; // making_ waits for its task

bool RecordText::restart()
{
    making_.reset();
    if (line_ != 1 && !feed_.restart()) {
        return false;
    }
    current_.count = 0;
    text_ = 0;
    pending_.clear();
    taken_ = 0;
    line_ = 0; // the first record has no separator before it
    ended_ = false;
    const Header h = feed_.header();
    append({0, h.min_x, h.min_y, 1}, line_, pending_);
    append({0, h.max_x, h.max_y, 2}, line_, pending_);
    append({0, h.min_alt, h.max_alt, 3}, line_, pending_);
    start_making();
    return true;
}

void RecordText::start_making()
{
    making_ = std::make_unique<TaskGroup>(pool_);
    making_->run(1, [this](int) { make(next_); });
}

void RecordText::make(TextWave& wave)
{
    const std::size_t n = feed_.next_parts(wave.parts, pool_);
    // Each part goes on from the last line of the parts before it.
    std::vector<long> from(n);
    for (std::size_t k = 0; k < n; ++k) {
        from[k] = line_;
        if (!wave.parts[k].empty()) {
            line_ = std::max(line_, wave.parts[k].back().line);
        }
    }
    parallel_for(pool_, static_cast<int>(n), [&](int k) {
        const auto at = static_cast<std::size_t>(k);
        std::string& text = wave.texts[at];
        text.clear();
        // The room of a text is kept for the next, but not that of a large part: passed from
        // text to text, it would soon be every text's.
        if (text.capacity() > text_kept) {
            std::string().swap(text);
        }
        text.reserve(wave.parts[at].size() * 40);
        long line = from[at];
        for (const Record& record : wave.parts[at]) {
            append(record, line, text);
        }
    });
    wave.count = n;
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
    // The forms of std::to_string and shortest(), written in place.
    std::array<char, 96> buffer{};
    char* const end = buffer.data() + buffer.size();
    char* at = std::to_chars(buffer.data(), end, record.val).ptr;
    *at++ = ' ';
    at = std::to_chars(at, end, record.dval1).ptr;
    *at++ = ' ';
    at = std::to_chars(at, end, record.dval2).ptr;
    text.append(buffer.data(), at);
}

std::size_t RecordText::read(char* buffer, std::size_t size)
{
    while (taken_ == pending_.size()) {
        taken_ = 0;
        if (text_ < current_.count) {
            // The next part's text, already rendered.
            pending_.swap(current_.texts[text_++]);
            continue;
        }
        if (ended_) {
            return 0;
        }
        // The wave made while the one before was read; then the one after it, meanwhile.
        const std::unique_ptr<TaskGroup> made = std::move(making_);
        made->wait();
        std::swap(current_, next_);
        text_ = 0;
        pending_.clear();
        if (current_.count == 0) {
            pending_ = "\n";
            ended_ = true;
            continue;
        }
        start_making();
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
