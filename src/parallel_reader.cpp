// The parallel reader. One coordinator thread reads the text and cuts it into blocks, has the
// pool count and convert them, and queues the waves; the consumer joins the records that span
// blocks and hands out the blocks' records in file order.
#include "parallel_reader.h"

#include "errors.h"

#include <algorithm>
#include <cstring>

namespace isoline {

namespace {

constexpr char ctrl_z = 0x1A;
// After a block's text: the '\0' that stops the record scanner and the bytes it may load.
constexpr std::size_t block_slack = 16;

bool is_separator(char c) { return is_space(c) && c != '\r'; }

std::size_t without_cr(const std::vector<char>& text)
{
    return text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
}

// Drops the block's CR bytes and counts its fields and line ends. A block starts at white
// space or at a field's first byte, never inside a field.
void count_block(ParallelReader::Block& block)
{
    char* const data = block.bytes.data();
    if (std::memchr(data, '\r', block.size) != nullptr) {
        block.size = static_cast<std::size_t>(std::remove(data, data + block.size, '\r') - data);
        data[block.size] = '\0';
    }
    std::size_t fields = 0;
    long newlines = 0;
    bool in_space = true;
    for (std::size_t n = 0; n < block.size; ++n) {
        const bool space = is_space(data[n]);
        fields += (in_space && !space) ? 1 : 0;
        newlines += data[n] == '\n' ? 1 : 0;
        in_space = space;
    }
    block.fields = fields;
    block.newlines = newlines;
}

// A record of three fields kept as text, by the general rules and in the order of the one-thread
// reader: each field's length, then its value, field after field.
Record join_fields(const std::vector<ParallelReader::Field>& fields, const std::string& path)
{
    const auto checked = [&path](const ParallelReader::Field& field) -> const std::string& {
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

// Converts a counted block: the fields that finish the record begun before it, its whole
// records, and the fields of the record that goes on after it.
void convert_block(ParallelReader::Block& block, const std::string& path)
{
    const char* p = block.bytes.data();
    const char* const end = p + block.size;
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
        ParallelReader::Field field{std::string(p, q), line};
        p = q;
        return field;
    };

    const std::size_t head_count = (3 - block.phase) % 3;
    while (block.head.size() < head_count && next_field()) {
        block.head.push_back(take_field());
    }
    if (block.head.size() < head_count) {
        return; // every field of the block belongs to the record begun before it
    }
    block.records.reserve(block.size / 16);
    std::vector<ParallelReader::Field> fields;
    try {
        for (;;) {
            Record record;
            if (const char* after = scan_common_record(p, end, block.last, line, record)) {
                block.records.push_back(record);
                p = after;
                continue;
            }
            fields.clear();
            while (fields.size() < 3 && next_field()) {
                fields.push_back(take_field());
            }
            if (fields.size() < 3) {
                block.tail = std::move(fields);
                return;
            }
            block.records.push_back(join_fields(fields, path));
        }
    } catch (const InputError&) {
        block.error = std::current_exception();
    }
}

} // namespace

ParallelReader::ParallelReader(const ContourReader& header_reader, ByteSource& source,
                               WorkerPool& pool, std::size_t block)
    : path_(header_reader.path()), source_(source), pool_(pool), block_size_(block),
      carry_(header_reader.unread().begin(), header_reader.unread().end()),
      source_ended_(header_reader.data_ended()), line_(header_reader.line())
{
    coordinator_ = std::thread([this] { produce(); });
}

ParallelReader::~ParallelReader()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    coordinator_.join();
}

bool ParallelReader::next_block(Block& block)
{
    if (source_ended_ && carry_.empty()) {
        return false;
    }
    std::vector<char> text = std::move(carry_);
    carry_.clear();
    while (!source_ended_) {
        const std::size_t old = text.size();
        text.resize(old + block_size_);
        const std::size_t n = source_.read(text.data() + old, block_size_);
        text.resize(old + n);
        if (n == 0) {
            source_ended_ = true;
            break;
        }
        if (const void* z = std::memchr(text.data() + old, ctrl_z, n)) {
            text.resize(static_cast<std::size_t>(static_cast<const char*>(z) - text.data()));
            source_ended_ = true;
            break;
        }
        std::size_t cut = text.size();
        while (cut > 0 && !is_separator(text[cut - 1])) {
            --cut;
        }
        if (cut > 0) {
            carry_.assign(text.begin() + static_cast<std::ptrdiff_t>(cut), text.end());
            text.resize(cut);
            break;
        }
        // No white space yet: all of it is one field. Once it is longer than any field may be,
        // it can only be reported, from its first characters: the block ends there, and so
        // does the reading.
        if (without_cr(text) > ContourReader::max_field + 1) {
            source_ended_ = true;
            break;
        }
    }
    block.size = text.size();
    block.last = source_ended_ && carry_.empty();
    text.resize(text.size() + block_slack, '\0');
    block.bytes = std::move(text);
    return true;
}

void ParallelReader::produce()
{
    try {
        for (bool last = false; !last;) {
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
            }
            Wave wave;
            for (int n = 0; n < pool_.threads() && !last; ++n) {
                Block block;
                if (!next_block(block)) {
                    last = true;
                    break;
                }
                last = block.last;
                wave.push_back(std::move(block));
            }
            if (wave.empty()) {
                break;
            }
            const int count = static_cast<int>(wave.size());
            parallel_for(pool_, count,
                         [&wave](int n) { count_block(wave[static_cast<std::size_t>(n)]); });
            for (Block& block : wave) {
                block.phase = fields_before_ % 3;
                block.first_line = line_;
                fields_before_ += block.fields;
                line_ += block.newlines;
            }
            parallel_for(pool_, count, [this, &wave](int n) {
                convert_block(wave[static_cast<std::size_t>(n)], path_);
            });
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || waves_.size() < 2; });
            if (stopping_) {
                break;
            }
            waves_.push_back(std::move(wave));
            changed_.notify_all();
        }
    } catch (...) {
        const std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    produced_all_ = true;
    changed_.notify_all();
}

std::span<const Record> ParallelReader::next_batch()
{
    for (;;) {
        if (block_ == current_.size()) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return !waves_.empty() || produced_all_; });
            if (waves_.empty()) {
                if (failure_) {
                    std::rethrow_exception(failure_);
                }
                lock.unlock();
                if (!pending_.empty()) {
                    // The data end inside a record: its fields are checked in order first.
                    const std::size_t present = pending_.size();
                    const auto& first = pending_.front();
                    if (first.text.size() > ContourReader::max_field) {
                        field_too_long(first.text, first.line, path_);
                    }
                    const std::int32_t code = code_value(first.text, first.line, 0, path_);
                    if (present == 2) {
                        const auto& second = pending_[1];
                        if (second.text.size() > ContourReader::max_field) {
                            field_too_long(second.text, second.line, path_);
                        }
                        (void)real_value(second.text, second.line, 0, code, 0, path_);
                    }
                    real_missing(first.line, 0, code, static_cast<int>(present) - 1, path_);
                }
                return {};
            }
            current_ = std::move(waves_.front());
            waves_.pop_front();
            block_ = 0;
            step_ = 0;
            changed_.notify_all();
        }
        Block& block = current_[block_];
        if (step_ == 0) {
            step_ = 1;
            if (!block.head.empty()) {
                for (Field& field : block.head) {
                    pending_.push_back(std::move(field));
                }
                if (pending_.size() == 3) {
                    joined_ = join_fields(pending_, path_);
                    pending_.clear();
                    return {&joined_, 1};
                }
            }
        }
        if (step_ == 1) {
            step_ = 2;
            if (!block.records.empty()) {
                return block.records;
            }
        }
        step_ = 0;
        ++block_;
        if (block.error) {
            std::rethrow_exception(block.error);
        }
        for (Field& field : block.tail) {
            pending_.push_back(std::move(field));
        }
    }
}

} // namespace isoline
