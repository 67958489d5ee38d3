// The parallel reading and drawing. A coordinator thread reads the text, cuts it into blocks and
// has the pool convert them, and queues the waves in file order; the caller's thread joins the
// blocks in file order (the records that span blocks, the codes, the first error) and has the
// pool draw each wave in bands while the next waves are converted.
#include "parallel_draw.h"

#include "banded_drawing.h"
#include "errors.h"
#include "record_loop.h"
#include "spill.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace isoline {

namespace {

constexpr char ctrl_z = 0x1A;
// After a block's text: the '\0' that stops the record scanner and the bytes it may load.
constexpr std::size_t block_slack = 16;
// A segment's start that is the current point before its block, and a segment's altitude that
// is the current altitude before its block.
constexpr std::int32_t point_before = -1;
constexpr std::uint32_t altitude_before = UINT32_MAX;

bool is_separator(char c) { return is_space(c) && c != '\r'; }

// Bytes that grow without being zero-filled first (the reads fill them), with room after them
// for the '\0' that stops the record scanner and the bytes it may load.
class Text {
public:
    [[nodiscard]] char* data() { return data_.get(); }
    [[nodiscard]] const char* data() const { return data_.get(); }
    [[nodiscard]] std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    // Room for n more bytes at data() + size(); commit() then counts those written.
    char* room(std::size_t n)
    {
        if (size_ + n + block_slack > capacity_) {
            const std::size_t capacity = std::max(2 * capacity_, size_ + n + block_slack);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    void assign(const char* bytes, std::size_t n)
    {
        size_ = 0;
        if (n > 0) {
            std::memcpy(room(n), bytes, n);
        }
        size_ = n;
    }
    void cut(std::size_t n) { size_ = n; }
    // The stop after the text.
    void seal() { std::memset(room(0), 0, block_slack); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A field kept as text, with the line it stands on.
struct Field {
    std::string text;
    long line = 0;
};

// An altitude record of a block: its truncated altitude, its altitude, its line, and its place
// among the block's records.
struct AltitudeEvent {
    std::int32_t truncated;
    double alti;
    long line;
    std::size_t ordinal;
};

// One block of text, and what its conversion made of it. Lines are counted from first_line.
struct Block {
    Text text;           // sealed: a '\0' and room for the scanner's loads after it
    bool last = false;   // the data end with this block
    bool beyond = false; // the block lies after the end of the data: it is not part of it

    // Where the block is read from: its phase (fields of a record begun before it) and the line
    // it starts on. A first reading takes 0 and 1; the true ones follow from the blocks before.
    std::size_t phase = 0;
    long first_line = 1;
    std::size_t true_phase = 0;
    long true_first_line = 1;

    std::size_t fields = 0;
    long newlines = 0;
    std::vector<Field> head; // fields that finish the record begun before the block
    std::vector<Field> tail; // fields of a record that goes on after the block
    std::vector<AltitudeEvent> events;
    // Segments whose code is the index of their event (altitude_before: the altitude before
    // the block), and whose start may be point_before.
    std::vector<Segment> segments;
    long first_vertex_line = 0; // 0: no vertex record
    std::size_t first_vertex_ordinal = 0;
    bool first_vertex_needs_point = false; // no line-start record before it in the block
    bool first_vertex_needs_altitude = false;
    bool has_point = false; // a current point at the end, set within the block
    std::int32_t end_i = 0;
    std::int32_t end_j = 0;
    std::exception_ptr error; // the block's first error, after its records

    // The block's segments sorted out to the bands they touch, in their order: the indices of
    // band b's from band_start[b] to band_start[b + 1]. A first segment that starts from the
    // point before the block is left out: its bands are known only once the block is joined.
    std::vector<std::uint32_t> band_index;
    std::vector<std::uint32_t> band_start;
    bool floating = false;

    // Set when the block is joined: a segment of a record spanning it and the block before,
    // drawn before the block's own, and what the segments take over from before the block.
    std::vector<Segment> joined;
    std::uint32_t code_before = 0;
    std::int32_t i_before = 0;
    std::int32_t j_before = 0;
    std::vector<std::uint32_t> event_codes;

    // Forgets what a conversion made of the text (a block is filled again and again: its buffers
    // keep their room).
    void clear_results()
    {
        fields = 0;
        newlines = 0;
        head.clear();
        tail.clear();
        events.clear();
        segments.clear();
        first_vertex_line = 0;
        first_vertex_ordinal = 0;
        first_vertex_needs_point = false;
        first_vertex_needs_altitude = false;
        has_point = false;
        end_i = 0;
        end_j = 0;
        error = nullptr;
        band_index.clear();
        band_start.clear();
        floating = false;
        joined.clear();
        code_before = 0;
        i_before = 0;
        j_before = 0;
        event_codes.clear();
    }
};
using Wave = std::vector<Block>;

// The loop of one block's records: the record loop that knows nothing of the blocks before.
class BlockLoop {
public:
    BlockLoop(Block& block, const GridGeometry& geometry, const std::string& path)
        : block_(block), geometry_(geometry), path_(path)
    {
    }
    void take(const Record& record)
    {
        const std::int32_t val = record.val;
        const std::size_t ordinal = ordinal_++;
        if (val == 7) {
            const double alti = record.dval2;
            if (!fits_int32(alti)) {
                throw InputError(path_, record.line,
                                 "the altitude " + shortest(alti) + " has no 32-bit integer part");
            }
            block_.events.push_back({integer_part(alti), alti, record.line, ordinal});
            event_ = static_cast<std::uint32_t>(block_.events.size() - 1);
        } else if (val == 1) {
            cell(record, i_, j_);
            has_point_ = true;
        } else if (val == 0) {
            if (block_.first_vertex_line == 0) {
                block_.first_vertex_line = record.line;
                block_.first_vertex_ordinal = ordinal;
                block_.first_vertex_needs_point = !has_point_;
                block_.first_vertex_needs_altitude = event_ == altitude_before;
            }
            std::int32_t ifin = 0;
            std::int32_t jfin = 0;
            cell(record, ifin, jfin);
            block_.segments.push_back(
                {has_point_ ? i_ : point_before, has_point_ ? j_ : 0, ifin, jfin, event_});
            i_ = ifin;
            j_ = jfin;
            has_point_ = true;
        }
    }
    void finish()
    {
        block_.has_point = has_point_;
        block_.end_i = i_;
        block_.end_j = j_;
    }

private:
    void cell(const Record& record, std::int32_t& i, std::int32_t& j) const
    {
        cell_of(geometry_, record.dval1, record.dval2, i, j);
        i = clamp_index(i, geometry_.nb_lig);
        j = clamp_index(j, geometry_.nb_col);
    }

    Block& block_;
    const GridGeometry& geometry_;
    const std::string& path_;
    bool has_point_ = false;
    std::int32_t i_ = 0;
    std::int32_t j_ = 0;
    std::uint32_t event_ = altitude_before;
    std::size_t ordinal_ = 0;
};

// A record of three fields kept as text, by the general rules and in the order of the one-thread
// reader: each field's length, then its value, field after field.
Record join_fields(const std::vector<Field>& fields, const std::string& path)
{
    const auto checked = [&path](const Field& field) -> const std::string& {
        if (field.text.size() > ContourReader::max_field) {
            field_too_long(field.text, field.line, path);
        }
        return field.text;
    };
    Record record;
    record.line = fields[0].line;
    record.val = code_value(checked(fields[0]), fields[0].line, 0, path);
    record.dval1 = real_value(checked(fields[1]), fields[1].line, 0, record.val, 0, path);
    record.dval2 = real_value(checked(fields[2]), fields[2].line, 0, record.val, 1, path);
    return record;
}

// Fields and line ends of a block's text, counted without converting it.
void count_text(Block& block)
{
    const char* const data = block.text.data();
    std::size_t fields = 0;
    long newlines = 0;
    bool in_space = true;
    for (std::size_t n = 0; n < block.text.size(); ++n) {
        const bool space = is_space(data[n]);
        fields += (in_space && !space) ? 1 : 0;
        newlines += data[n] == '\n' ? 1 : 0;
        in_space = space;
    }
    block.fields = fields;
    block.newlines = newlines;
}

// Converts a block from its phase and first line: the fields that finish the record begun
// before it, its whole records through its own loop, and the fields of the record that goes on
// after it; and counts its fields and line ends.
void sort_out(Block& block, const Bands& bands);

void convert_block(Block& block, const GridGeometry& geometry, const Bands& bands,
                   const std::string& path)
{
    block.clear_results();

    const char* p = block.text.data();
    const char* const end = p + block.text.size();
    long line = block.first_line;
    const auto next_field = [&]() -> bool {
        while (p < end && is_space(*p)) {
            line += *p == '\n' ? 1 : 0;
            ++p;
        }
        return p < end;
    };
    const auto take_field = [&]() {
        const char* q = p;
        while (q < end && !is_space(*q)) {
            ++q;
        }
        Field field{std::string(p, q), line};
        p = q;
        return field;
    };

    const std::size_t head_count = (3 - block.phase) % 3;
    while (block.head.size() < head_count && next_field()) {
        block.head.push_back(take_field());
    }
    std::size_t records = 0;
    if (block.head.size() == head_count) {
        BlockLoop loop(block, geometry, path);
        block.segments.reserve(block.text.size() / 20);
        std::vector<Field> fields;
        try {
            for (;;) {
                Record record;
                if (const char* after = scan_common_record(p, end, block.last, line, record)) {
                    loop.take(record);
                    ++records;
                    p = after;
                    continue;
                }
                fields.clear();
                while (fields.size() < 3 && next_field()) {
                    fields.push_back(take_field());
                }
                if (fields.size() < 3) {
                    block.tail = std::move(fields);
                    break;
                }
                loop.take(join_fields(fields, path));
                ++records;
            }
        } catch (const InputError&) {
            block.error = std::current_exception();
        }
        loop.finish();
    }
    sort_out(block, bands);
    if (block.error) {
        count_text(block); // what a reading that stopped early did not count
        return;
    }
    next_field(); // the white space after the last field
    block.fields = block.head.size() + 3 * records + block.tail.size();
    block.newlines = line - block.first_line;
}

// A counting sort of the block's segments by band, keeping their order within each band.
void sort_out(Block& block, const Bands& bands)
{
    const auto count = static_cast<std::size_t>(bands.count());
    const std::vector<Segment>& segments = block.segments;
    block.floating = !segments.empty() && segments.front().ideb == point_before;
    const std::size_t first = block.floating ? 1 : 0;
    block.band_start.assign(count + 1, 0);
    for (std::size_t n = first; n < segments.size(); ++n) {
        const auto [low, high] = bands.range(segments[n].ideb, segments[n].ifin);
        for (int band = low; band <= high; ++band) {
            ++block.band_start[static_cast<std::size_t>(band) + 1];
        }
    }
    for (std::size_t band = 0; band < count; ++band) {
        block.band_start[band + 1] += block.band_start[band];
    }
    block.band_index.resize(block.band_start[count]);
    std::vector<std::uint32_t> next(block.band_start.begin(), block.band_start.end() - 1);
    for (std::size_t n = first; n < segments.size(); ++n) {
        const auto [low, high] = bands.range(segments[n].ideb, segments[n].ifin);
        for (int band = low; band <= high; ++band) {
            block.band_index[next[static_cast<std::size_t>(band)]++] =
                static_cast<std::uint32_t>(n);
        }
    }
}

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

// The coordinator and the queue of converted waves.
class WaveProducer {
public:
    WaveProducer(const ContourReader& reader, ByteSource& source, const GridGeometry& geometry,
                 const Bands& bands, WorkerPool& pool, std::size_t block)
        : feed_(reader, source, block), positional_feed_(reader, source, block),
          positional_(source.positional()), geometry_(geometry), bands_(bands),
          path_(reader.path()), pool_(pool), line_(reader.line())
    {
        try {
            thread_ = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // No thread to spare: the coordinator takes one of the pool's workers, and its waits
            // for the blocks run them itself meanwhile. The caller never runs it: the caller
            // waits for waves before it waits for any task.
            if (pool.threads() < 2) {
                throw;
            }
            on_pool_.emplace(pool);
            on_pool_->run(1, [this](int) { produce(); });
        }
    }
    ~WaveProducer()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        on_pool_.reset(); // waits for the coordinator's task
    }
    WaveProducer(const WaveProducer&) = delete;
    WaveProducer& operator=(const WaveProducer&) = delete;

    // The next wave in file order; false at the end. Throws a read error of the source.
    bool next(Wave& wave)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !waves_.empty() || done_; });
        if (waves_.empty()) {
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            return false;
        }
        wave = std::move(waves_.front());
        waves_.pop_front();
        changed_.notify_all();
        return true;
    }

    // Blocks that are done with, to be filled again (their buffers keep their room).
    void recycle(Wave& wave)
    {
        const std::lock_guard lock(mutex_);
        for (Block& block : wave) {
            spare_.push_back(std::move(block));
        }
        wave.clear();
    }

private:
    // A wave of blocks from the feed, one a thread; false when the data end with it (it may be
    // empty then).
    bool read_wave(Wave& wave)
    {
        for (int n = 0; n < pool_.threads(); ++n) {
            Block block = spare_block();
            if (!feed_.next(block)) {
                return false;
            }
            const bool last = block.last;
            wave.push_back(std::move(block));
            if (last) {
                return false;
            }
        }
        return true;
    }

    void produce()
    {
        try {
            if (positional_) {
                produce_in_place();
            } else {
                produce_in_turn();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }

    // A wave in the queue, once there is room; false when the consumer has gone.
    bool queue(Wave& wave)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || waves_.empty(); });
        if (stopping_) {
            return false;
        }
        waves_.push_back(std::move(wave));
        changed_.notify_all();
        return true;
    }

    Block spare_block()
    {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) {
            return Block();
        }
        Block block = std::move(spare_.back());
        spare_.pop_back();
        return block;
    }

    // Each thread reads its block's chunk itself, cuts it and converts it.
    void produce_in_place()
    {
        for (std::uint64_t chunk = 0;;) {
            Wave wave;
            for (int n = 0; n < pool_.threads(); ++n) {
                wave.push_back(spare_block());
            }
            parallel_for(pool_, static_cast<int>(wave.size()), [&](int n) {
                Block& block = wave[static_cast<std::size_t>(n)];
                positional_feed_.fill(block, chunk + static_cast<std::uint64_t>(n));
                block.phase = 0;
                block.first_line = 1;
                if (!block.beyond) {
                    convert_block(block, geometry_, bands_, path_);
                }
            });
            chunk += wave.size();
            const bool last = settle_places(wave);
            if (!wave.empty() && !queue(wave)) {
                return;
            }
            if (last) {
                return;
            }
        }
    }

    // This thread reads the next wave while the pool converts one.
    void produce_in_turn()
    {
        Wave next;
        bool more = read_wave(next);
        while (!next.empty()) {
            Wave wave = std::move(next);
            next.clear();
            TaskGroup converting(pool_);
            converting.run(static_cast<int>(wave.size()), [&](int n) {
                Block& block = wave[static_cast<std::size_t>(n)];
                block.phase = 0;
                block.first_line = 1;
                convert_block(block, geometry_, bands_, path_);
            });
            if (more) {
                more = read_wave(next);
            }
            converting.wait();
            settle_places(wave);
            if (!queue(wave)) {
                return;
            }
        }
    }

    // The blocks were read as if each began a record and a line: the counts of the blocks
    // before each give its true place, and those that did not begin a record, and those that
    // met an error (whose message names a line), are read again from there. The blocks after
    // the end of the data go. True when the data end in this wave.
    bool settle_places(Wave& wave)
    {
        bool last = false;
        for (std::size_t n = 0; n < wave.size(); ++n) {
            if (wave[n].beyond || last) {
                recycle_from(wave, n);
                last = true;
                break;
            }
            last = wave[n].last;
        }
        std::vector<std::size_t> again;
        for (std::size_t n = 0; n < wave.size(); ++n) {
            Block& block = wave[n];
            block.true_phase = fields_before_ % 3;
            block.true_first_line = line_;
            fields_before_ += block.fields;
            line_ += block.newlines;
            if (block.true_phase != block.phase || block.error) {
                again.push_back(n);
            }
        }
        parallel_for(pool_, static_cast<int>(again.size()), [&](int n) {
            Block& block = wave[again[static_cast<std::size_t>(n)]];
            block.phase = block.true_phase;
            block.first_line = block.true_first_line;
            convert_block(block, geometry_, bands_, path_);
        });
        return last;
    }

    // The blocks of the wave from `first` on are not part of the data.
    void recycle_from(Wave& wave, std::size_t first)
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t n = first; n < wave.size(); ++n) {
            spare_.push_back(std::move(wave[n]));
        }
        wave.resize(first);
    }

    BlockFeed feed_;
    PositionalFeed positional_feed_;
    const bool positional_;
    const GridGeometry& geometry_;
    const Bands& bands_;
    const std::string path_;
    WorkerPool& pool_;
    std::size_t fields_before_ = 0;
    long line_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Wave> waves_;
    std::vector<Block> spare_;
    std::exception_ptr failure_;
    bool done_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::optional<TaskGroup> on_pool_; // the coordinator, when it runs as a task of the pool
};

// The caller's side: joins the blocks in file order, as the one-thread loop would meet their
// records: the record spanning the block and the one before, then the block's records.
class Joiner {
public:
    Joiner(const GridGeometry& geometry, AltitudeCodes& codes, const MemoryLimit& memory,
           int planes, const std::string& path)
        : geometry_(geometry), codes_(codes), memory_(memory), planes_(planes), path_(path)
    {
    }

    // Joins a block to those before it. Throws the block's first error in file order.
    void join(Block& block)
    {
        const long shift = block.first_line - block.true_first_line; // 0 once read again
        const auto absolute = [shift](long line) { return line - shift; };
        for (Field& field : block.head) {
            field.line = absolute(field.line);
            pending_.push_back(std::move(field));
        }
        if (pending_.size() == 3) {
            const Record record = join_fields(pending_, path_);
            pending_.clear();
            std::vector<Segment>* target = &block.joined;
            SegmentSink sink(target);
            run_records(std::span(&record, 1), 0, geometry_, CodeGrid::max_planes, codes_, s_, sink,
                        path_);
            fit_codes(record.line);
        }
        block.code_before = s_.code;
        block.i_before = s_.ideb;
        block.j_before = s_.jdeb;
        block.event_codes.clear();
        // The block's altitude records, and its first vertex record among them.
        bool vertex_checked = block.first_vertex_line == 0;
        for (const AltitudeEvent& event : block.events) {
            if (!vertex_checked && block.first_vertex_ordinal < event.ordinal) {
                check_first_vertex(block, absolute(block.first_vertex_line));
                vertex_checked = true;
            }
            s_.code = codes_.code_of(event.truncated);
            block.event_codes.push_back(s_.code);
            fit_codes(absolute(event.line));
            s_.has_alti = true;
            if (event.alti < s_.min_dyn) {
                s_.min_dyn = event.alti;
            }
        }
        if (!vertex_checked) {
            check_first_vertex(block, absolute(block.first_vertex_line));
        }
        if (block.has_point) {
            s_.ideb = block.end_i;
            s_.jdeb = block.end_j;
            s_.has_point = true;
        }
        if (block.error) {
            std::rethrow_exception(block.error);
        }
        for (Field& field : block.tail) {
            field.line = absolute(field.line);
            pending_.push_back(std::move(field));
        }
    }

    // The end of the data: a record still unfinished is cut short.
    void finish()
    {
        if (pending_.empty()) {
            return;
        }
        const Field& first = pending_.front();
        if (first.text.size() > ContourReader::max_field) {
            field_too_long(first.text, first.line, path_);
        }
        const std::int32_t code = code_value(first.text, first.line, 0, path_);
        if (pending_.size() == 2) {
            const Field& second = pending_[1];
            if (second.text.size() > ContourReader::max_field) {
                field_too_long(second.text, second.line, path_);
            }
            (void)real_value(second.text, second.line, 0, code, 0, path_);
        }
        real_missing(first.line, 0, code, static_cast<int>(pending_.size()) - 1, path_);
    }

    [[nodiscard]] double min_dyn() const { return s_.min_dyn; }
    // The planes the codes given so far need; checked against the memory as they grow.
    [[nodiscard]] int planes() const { return planes_; }

private:
    void check_first_vertex(const Block& block, long line) const
    {
        const bool has_point = !block.first_vertex_needs_point || s_.has_point;
        const bool has_alti = !block.first_vertex_needs_altitude || s_.has_alti;
        if (!has_point || !has_alti) {
            throw InputError(
                path_, line,
                std::string("a vertex record (code 0) before any ") +
                    (has_point ? "altitude record (code 7)" : "line-start record (code 1)"));
        }
    }
    // The one-thread loop widens the grid at the altitude record that needs it, and fails there
    // when the wider grid does not fit.
    void fit_codes(long line)
    {
        while (CodeGrid::planes_for(codes_.size()) > planes_) {
            const std::uint64_t needed =
                grid_bytes(geometry_.nb_lig, geometry_.nb_col, planes_ + 1);
            if (needed > memory_.bytes) {
                widening_refused(codes_, planes_ + 1, needed, memory_, path_, line);
            }
            ++planes_;
        }
    }

    const GridGeometry& geometry_;
    AltitudeCodes& codes_;
    const MemoryLimit& memory_;
    int planes_;
    const std::string& path_;
    LoopState s_;
    std::vector<Field> pending_;
};

// Band b's part of a joined wave, in file order: for each block, the segment of the record
// spanning it and the block before, the block's first segment when it starts from the point
// before the block, and the block's segments of the band; emit(segment, code) for each.
template <typename Emit> void wave_band(const Wave& wave, const Bands& bands, int band, Emit&& emit)
{
    const auto touches = [&](std::int32_t i0, std::int32_t i1) {
        const auto [low, high] = bands.range(i0, i1);
        return low <= band && band <= high;
    };
    for (const Block& block : wave) {
        const auto code_of = [&block](const Segment& s) {
            return s.code == altitude_before ? block.code_before : block.event_codes[s.code];
        };
        for (const Segment& s : block.joined) {
            if (touches(s.ideb, s.ifin)) {
                emit(s, s.code);
            }
        }
        if (block.floating) {
            Segment s = block.segments.front();
            s.ideb = block.i_before;
            s.jdeb = block.j_before;
            if (touches(s.ideb, s.ifin)) {
                emit(s, code_of(s));
            }
        }
        const auto b = static_cast<std::size_t>(band);
        for (std::uint32_t at = block.band_start[b]; at < block.band_start[b + 1]; ++at) {
            const Segment& s = block.segments[block.band_index[at]];
            emit(s, code_of(s));
        }
    }
}

// Reads the records on the pool, joins each wave, and hands it to `take_wave` (which queues
// its work on `drawing`, waited for before the next wave is handed over).
template <typename TakeWave>
double read_waves(const ContourReader& reader, ByteSource& source, const GridGeometry& geometry,
                  AltitudeCodes& codes, const MemoryLimit& memory, int planes, WorkerPool& pool,
                  std::size_t block, const Bands& bands, TakeWave&& take_wave)
{
    Joiner joiner(geometry, codes, memory, planes, reader.path());
    // One wave is taken while the caller joins the next; the coordinator converts the waves
    // after.
    Wave taken;
    Wave joined;
    TaskGroup work(pool);
    WaveProducer producer(reader, source, geometry, bands, pool, block);
    // Hands over the first `count` blocks of `joined`.
    const auto take = [&](std::size_t count) {
        work.wait();
        producer.recycle(taken);
        taken = std::move(joined);
        joined.clear();
        taken.resize(std::min(count, taken.size()));
        take_wave(taken, joiner.planes(), work);
    };
    try {
        while (producer.next(joined)) {
            for (std::size_t n = 0; n < joined.size(); ++n) {
                try {
                    joiner.join(joined[n]);
                } catch (const InputError&) {
                    take(n); // the blocks before the error's
                    throw;
                }
            }
            take(joined.size());
        }
        joiner.finish();
    } catch (const InputError&) {
        work.wait();
        throw;
    }
    work.wait();
    return joiner.min_dyn();
}

} // namespace

double draw_in_parallel(const ContourReader& reader, ByteSource& source,
                        const GridGeometry& geometry, CodeGrid& dtab, AltitudeCodes& codes,
                        const MemoryLimit& memory, WorkerPool& pool, std::size_t block)
{
    const Bands bands(dtab.nb_lig(), std::min(dtab.nb_lig(), 2 * pool.threads()));
    const auto draw = [&](const Wave& wave, int planes, TaskGroup& work) {
        while (dtab.planes() < planes) {
            dtab.add_plane();
        }
        work.run(bands.count(), [&dtab, &wave, &bands](int band) {
            with_band_painter(
                dtab, bands.first_row(band), bands.first_row(band + 1), [&](auto& paint) {
                    const std::int32_t nb_lig = dtab.nb_lig();
                    const std::int32_t nb_col = dtab.nb_col();
                    wave_band(wave, bands, band, [&](const Segment& s, std::uint32_t code) {
                        paint.set_code(code);
                        trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin, paint);
                    });
                });
        });
    };
    return read_waves(reader, source, geometry, codes, memory, dtab.planes(), pool, block, bands,
                      draw);
}

double spill_in_parallel(const ContourReader& reader, ByteSource& source,
                         const GridGeometry& geometry, AltitudeCodes& codes, WorkerPool& pool,
                         std::size_t block, const Bands& bands, BandSpill& spill)
{
    std::vector<std::vector<Segment>> buffers(static_cast<std::size_t>(bands.count()));
    const auto keep = [&](const Wave& wave, int, TaskGroup& work) {
        work.run(bands.count(), [&wave, &bands, &buffers, &spill](int band) {
            std::vector<Segment>& buffer = buffers[static_cast<std::size_t>(band)];
            buffer.clear();
            wave_band(wave, bands, band, [&buffer](const Segment& s, std::uint32_t code) {
                buffer.push_back({s.ideb, s.jdeb, s.ifin, s.jfin, code});
            });
            spill.append(band, buffer);
        });
    };
    // The grid is drawn band by band afterwards, with the planes the codes then need.
    const MemoryLimit no_limit{UINT64_MAX, "no limit"};
    return read_waves(reader, source, geometry, codes, no_limit, CodeGrid::max_planes, pool, block,
                      bands, keep);
}

} // namespace isoline
