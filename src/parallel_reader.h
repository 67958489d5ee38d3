// The coded records of a contour file read by several threads, with the very records and errors
// of the one-thread reader, in the same order.
//
// The text after the header is cut into blocks at white space, so that no field spans two
// blocks. Blocks go in waves, one block a thread: first each block drops its CR bytes and counts
// its fields and line ends; the counts of the blocks before it give each block the line it starts
// on and the place of its first field in a record (its phase); then each block converts its
// records. A record may span blocks: the fields before a block's first whole record, and those
// after its last, are kept as text and joined in file order. A block that meets an error keeps
// it after its records, so the first error in file order is thrown after every record before it
// has been handed out.
#pragma once

#include "byte_source.h"
#include "contour_reader.h"
#include "worker_pool.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace isoline {

class ParallelReader final : public RecordSource {
public:
    static constexpr std::size_t default_block = std::size_t{1} << 20;

    // Goes on from where `header_reader` stopped (after the header), with the rest of `source`,
    // on the threads of `pool`. Up to two waves of `pool.threads()` blocks are held at a time.
    ParallelReader(const ContourReader& header_reader, ByteSource& source, WorkerPool& pool,
                   std::size_t block = default_block);
    ~ParallelReader() override;
    ParallelReader(const ParallelReader&) = delete;
    ParallelReader& operator=(const ParallelReader&) = delete;

    std::span<const Record> next_batch() override;
    [[nodiscard]] const std::string& path() const override { return path_; }

    // A field kept as text, with the line it stands on.
    struct Field {
        std::string text;
        long line = 0;
    };
    // One block of text and what its conversion made of it.
    struct Block {
        std::vector<char> bytes; // the text, then a '\0' and room for the scanner's loads
        std::size_t size = 0;
        bool last = false;      // the data end with this block
        std::size_t fields = 0; // counted before the conversion
        long newlines = 0;
        std::size_t phase = 0; // fields of an unfinished record before the block
        long first_line = 1;
        std::vector<Field> head; // fields that finish the record begun before the block
        std::vector<Record> records;
        std::vector<Field> tail;  // fields of a record that goes on after the block
        std::exception_ptr error; // the block's first error, after its records
    };
    using Wave = std::vector<Block>;

private:
    // The coordinator: reads waves, has them converted, and queues them in file order.
    void produce();
    // The next block of text from the source, cut after the last white space; false at the end.
    bool next_block(Block& block);

    const std::string path_;
    ByteSource& source_;
    WorkerPool& pool_;
    const std::size_t block_size_;
    std::vector<char> carry_; // text after the last cut, for the next block
    bool source_ended_;
    std::size_t fields_before_ = 0; // fields of all blocks read so far, for the phases
    long line_ = 1;

    // The queue between the coordinator and the consumer.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Wave> waves_;
    std::exception_ptr failure_; // a read error, after the queued waves
    bool produced_all_ = false;
    bool stopping_ = false;

    // The consumer's place.
    Wave current_;
    std::size_t block_ = 0;
    int step_ = 0;               // within the current block: 0 its head, 1 its records, 2 its error
    std::vector<Field> pending_; // fields of a record still unfinished
    Record joined_;
    std::thread coordinator_;
};

} // namespace isoline
