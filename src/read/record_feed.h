// Contour records that come as records rather than as text: the lines of a GIS layer or of arrays
// in memory, handed to the conversion as the records of the contour file they would make, so
// that nothing is written as text and read again.
#pragma once

#include "common/byte_source.h"
#include "common/worker_pool.h"
#include "grid/grid_setup.h"
#include "read/records.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace isoline {

// The header and then the coded records, in file order, in parts. A record's `line` is the line
// of the contour text the records stand for (one record a line: the header is lines 1 to 3), so
// that messages name the line the contour file written from the same lines would have.
class RecordFeed {
public:
    virtual ~RecordFeed() = default;
    // Names the records in messages.
    [[nodiscard]] virtual const std::string& path() const = 0;
    // The values of the three header records: asked before the first part, and again once the
    // last part is handed out, for the altitudes. A feed that measures its records as it hands
    // them out gives its extent at first, and the altitudes measured at the end (or throws
    // there, before anything is written, when its extent proves not to be the one measured).
    [[nodiscard]] virtual Header header() = 0;
    // Fills the first n parts with the next coded records in file order and returns n, at most
    // parts.size(); 0 at the end only (a part may be empty). The parts may be made on `pool`.
    virtual std::size_t next_parts(std::span<std::vector<Record>> parts, WorkerPool& pool) = 0;
    // Back to the first coded record, for a second reading; false when the feed cannot.
    virtual bool restart() { return false; }
};

// The records of a feed one batch at a time, for the record loop on one thread.
class FeedRecords final : public RecordSource {
public:
    FeedRecords(RecordFeed& feed, WorkerPool& pool) : feed_(feed), pool_(pool) {}
    std::span<const Record> next_batch() override;
    [[nodiscard]] const std::string& path() const override { return feed_.path(); }

private:
    RecordFeed& feed_;
    WorkerPool& pool_;
    std::vector<Record> part_;
};

// The contour text of a feed's records, made as it is read: each record on its line, its reals
// in their shortest round-trip form, so that the reader reads the very records again; a record
// a line, the text isoline_import writes. The parts of a wave are rendered side by side, and the
// next wave is read and rendered while one is read.
class RecordText final : public ByteSource {
public:
    RecordText(RecordFeed& feed, WorkerPool& pool);
    ~RecordText() override;
    RecordText(const RecordText&) = delete;
    RecordText& operator=(const RecordText&) = delete;
    std::size_t read(char* buffer, std::size_t size) override;
    // From the header again.
    bool restart() override;

private:
    // Parts of the feed with their contour text (a wave of the reading of blocks is another
    // thing: read/block.h).
    struct TextWave {
        std::vector<std::vector<Record>> parts;
        std::vector<std::string> texts; // each part's
        std::size_t count = 0;          // parts in the wave; 0 at the end
    };
    // Appends the text of `record` to `text`, after the record on line `line`, which it moves on.
    static void append(const Record& record, long& line, std::string& text);
    // The next parts of the feed into `wave`, and their text.
    void make(TextWave& wave);
    // Starts making next_ on the pool.
    void start_making();

    RecordFeed& feed_;
    WorkerPool& pool_;
    TextWave current_;     // being read
    TextWave next_;        // being made
    std::size_t text_ = 0; // the next text of current_ to read
    std::string pending_;
    std::size_t taken_ = 0;
    long line_ = 1; // of the last record rendered; 0 before the first
    bool ended_ = false;
    std::unique_ptr<TaskGroup> making_; // making next_; waited for first when destroyed
};

// The error of a header whose highest altitude has no 32-bit integer part, as the reader gives
// it for header record 3; nothing when it has one.
void check_header(const Header& header, const std::string& path);

} // namespace isoline
