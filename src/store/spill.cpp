// The spill files.
#include "store/spill.h"

#include "common/errors.h"
#include "common/formats.h"
#include "platform/file_read.h"
#include "platform/signal_cleanup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace isoline {

SpillFolder::SpillFolder(const std::string& parent)
{
    // The signal cleanup stands before the folder exists; the band files join it later.
    const std::vector<std::string> names(raster_spill_names.begin(), raster_spill_names.end());
    const auto made = make_folder_removed_on_signal(parent, "isoline_gridmaker.", names);
    if (!made) {
        const int reason = errno;
        forget_on_signal();
        errno = reason;
        throw RunError("cannot create a folder for the spill files in " + parent + ": " +
                       system_reason(errno));
    }
    path_ = *made;
}

SpillFolder::~SpillFolder()
{
    // Removed, then forgotten by the handler, with the signals held: a signal in between would
    // leave the folder.
    const SignalsHeld held;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    forget_on_signal();
}

std::string SpillFolder::file(const std::string& name) const
{
    return (std::filesystem::path(path_) / name).string();
}

namespace {

std::int32_t value_of(std::uint32_t word) { return static_cast<std::int32_t>(word); }

// A file of the spill folder made (or opened to append) by its path, with the signals held: a
// signal's handler moves the folder aside before it removes the files, and a file whose path
// was resolved just before would otherwise be made in the folder moved aside once the handler
// has gone through it, and stay.
OutputFile spill_file(const std::string& path, bool append = false)
{
    const SignalsHeld held;
    return {path, OutputFile::Mode::binary, append};
}

// A file of the spill folder opened to read, with the signals held in the same way: once the
// handler has moved the folder aside, the path names nothing, and the error that would follow
// must not end the program before the handler has removed the folder.
InputFile spill_input(const std::string& path)
{
    const SignalsHeld held;
    return InputFile::open(path);
}

} // namespace

struct StripSpill::Band {
    std::string path;
    OutputFile out;
    std::uint64_t count = 0;
    std::uint64_t words = 0;          // in the file
    bool made = false;                // the file exists: it is opened again to append
    bool busy = false;                // a thread writes to it: it stays open
    std::list<Band*>::iterator place; // in open_, while the file is open
};

StripSpill::StripSpill(const SpillFolder& folder, int bands, std::size_t chunk)
    : chunk_(std::max<std::size_t>(1, chunk)),
      longest_run_(static_cast<std::uint32_t>(std::min<std::size_t>(chunk_, most_in_run)))
{
    std::vector<std::string> files;
    files.reserve(raster_spill_names.size() + static_cast<std::size_t>(bands));
    for (const char* name : raster_spill_names) {
        files.push_back(folder.file(name));
    }
    for (int band = 0; band < bands; ++band) {
        auto entry = std::make_unique<Band>();
        entry->path = folder.file("band" + std::to_string(band) + ".seg");
        files.push_back(entry->path);
        bands_.push_back(std::move(entry));
    }
    remove_on_signal(folder.path(), files);
}

StripSpill::~StripSpill() = default;

std::size_t StripSpill::open_cap()
{
    const std::uint64_t allowed = open_files_allowed();
    if (allowed == 0) {
        return most_open;
    }
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(allowed / 2, 4, most_open));
}

void StripSpill::append(int band, const SegmentRuns& runs)
{
    if (runs.segments() == 0) {
        return;
    }
    Band& b = *bands_[static_cast<std::size_t>(band)];
    {
        const std::lock_guard lock(mutex_);
        if (!b.out.is_open()) {
            if (open_.size() >= open_cap_) {
                // The file used least recently that no thread writes to makes room.
                for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
                    if (!(*it)->busy) {
                        Band& least = **it;
                        open_.erase(std::next(it).base());
                        least.out.close();
                        break;
                    }
                }
            }
            b.out = spill_file(b.path, b.made);
            b.made = true;
            open_.push_front(&b);
            b.place = open_.begin();
        } else {
            open_.splice(open_.begin(), open_, b.place);
        }
        b.busy = true;
    }
    const auto idle = [this, &b] {
        const std::lock_guard lock(mutex_);
        b.busy = false;
        if (!b.out.is_open()) {
            open_.erase(b.place); // a write failed and closed it
        }
    };
    const std::span<const std::uint32_t> words = runs.words();
    try {
        b.out.write(std::string_view(reinterpret_cast<const char*>(words.data()),
                                     words.size() * sizeof(std::uint32_t)));
    } catch (...) {
        idle();
        throw;
    }
    idle();
    b.count += runs.segments();
    b.words += words.size();
}

void StripSpill::append(int band, std::span<const Segment> segments)
{
    SegmentRuns runs(longest_run_);
    for (const Segment& s : segments) {
        runs.add(s);
    }
    append(band, runs);
}

void StripSpill::finish()
{
    const std::lock_guard lock(mutex_);
    open_.clear();
    for (auto& band : bands_) {
        band->out.close();
    }
}

void SegmentChunk::decode(std::size_t from, std::size_t to) const
{
    if (from >= to) {
        return;
    }
    // The run that holds segment `from`, then each run on.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), from,
                                [](std::size_t at, const RunStart& r) { return at < r.first; });
    --run;
    // Every value checked against what was written: a cell off the raster would be drawn past
    // it, a code never drawn classified past the table (a negative index is, as a word, above
    // every bound).
    bool within = true;
    for (std::size_t at = from; at < to; ++run) {
        const std::size_t end = std::min(to, run + 1 == runs_.end() ? size_ : run[1].first);
        const std::uint32_t code = words_[run->word + 1];
        within &= code <= last_code_;
        const std::uint32_t* cell = words_ + run->word + 2 + 2 * (at - run->first);
        for (; at < end; ++at, cell += 2) {
            within &= cell[0] - first_row_ <= last_row_ &&
                      cell[1] - first_column_ <= last_column_ &&
                      cell[2] - first_row_ <= last_row_ && cell[3] - first_column_ <= last_column_;
            out_[at] = Segment{value_of(cell[0]), value_of(cell[1]), value_of(cell[2]),
                               value_of(cell[3]), code};
        }
    }
    if (!within) {
        throw RunError("cannot read " + (path_ != nullptr ? *path_ : std::string("a band file")) +
                       ": it holds a cell or a code never written");
    }
}

void StripSpill::read(int band, const std::function<void(const SegmentChunk&)>& take, bool again)
{
    Band& b = *bands_[static_cast<std::size_t>(band)];
    if (b.count > 0) {
        InputFile in = spill_input(b.path);
        if (!in.is_open()) {
            throw RunError("cannot read " + b.path + ": " + system_reason(errno));
        }
        const auto ends_early = [&b] {
            throw RunError("cannot read " + b.path + ": it ends early");
        };
        // The file's words, a window at a time, which holds the longest run: each chunk is the
        // whole runs at the window's start, up to chunk() segments.
        std::vector<std::uint32_t>& window = window_;
        window.resize(SegmentRuns::run_words(longest_run_) + 2 * chunk_);
        std::size_t have = 0; // words in the window
        std::uint64_t unread = b.words;
        int turn = 0;
        for (std::uint64_t left = b.count; left > 0; turn ^= 1) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(unread, window.size() - have));
            char* const to = reinterpret_cast<char*>(window.data() + have);
            for (std::size_t got = 0; got < n * sizeof(std::uint32_t);) {
                const std::size_t step = in.read(to + got, n * sizeof(std::uint32_t) - got);
                if (step == 0) {
                    ends_early();
                }
                got += step;
            }
            unread -= n;
            have += n;
            std::vector<Segment>& segments = buffers_[static_cast<std::size_t>(turn)];
            segments.resize(chunk_);
            starts_.clear();
            std::size_t made = 0;
            std::size_t at = 0;
            while (have - at >= 2) {
                const std::size_t count = window[at];
                if (count == 0 || count > longest_run_) {
                    ends_early();
                }
                if (made + count > chunk_ || have - at < SegmentRuns::run_words(count)) {
                    break;
                }
                starts_.push_back({at, made});
                made += count;
                at += SegmentRuns::run_words(count);
            }
            if (made == 0 || made > left) {
                ends_early();
            }
            SegmentChunk chunk;
            chunk.words_ = window.data();
            chunk.runs_ = starts_;
            chunk.out_ = segments.data();
            chunk.size_ = made;
            chunk.first_row_ = first_row_;
            chunk.first_column_ = first_column_;
            chunk.last_row_ = last_row_;
            chunk.last_column_ = last_column_;
            chunk.last_code_ = last_code_;
            chunk.path_ = &b.path;
            take(chunk);
            left -= made;
            std::copy(window.begin() + static_cast<std::ptrdiff_t>(at),
                      window.begin() + static_cast<std::ptrdiff_t>(have), window.begin());
            have -= at;
        }
    }
    if (!again) {
        std::error_code ignored;
        std::filesystem::remove(b.path, ignored);
    }
}

void StripSpill::expect(std::int32_t rows, std::int32_t columns, std::uint32_t codes,
                        std::int32_t first_row, std::int32_t first_column)
{
    // A raster has a row and a column at least, and code 0 is always written. The bounds are
    // kept as distances from the first row and column, words compared without sign.
    first_row_ = static_cast<std::uint32_t>(first_row);
    first_column_ = static_cast<std::uint32_t>(first_column);
    last_row_ = static_cast<std::uint32_t>(std::max(rows, 1) - 1);
    last_column_ = static_cast<std::uint32_t>(std::max(columns, 1) - 1);
    last_code_ = std::max(codes, 1U) - 1;
}

std::uint64_t StripSpill::segments(int band) const
{
    return bands_[static_cast<std::size_t>(band)]->count;
}

namespace {

// A piece of a packed plane: a run of zero bytes, then a run of other bytes (which may hold runs
// of fewer than eight zeros), each at most 65535 bytes long, the two counts in 2 bytes each, the
// bytes of the second run after them.
constexpr std::size_t piece_most = 65535;
constexpr std::size_t piece_head = 4;
// A run of zeros this long or longer ends a piece's run of other bytes.
constexpr std::size_t zeros_to_end = 8;
// Bytes read at a time from the file.
constexpr std::size_t read_window = std::size_t{64} << 10;

std::size_t zeros_from(const unsigned char* plane, std::size_t at, std::size_t end)
{
    std::size_t j = at;
    // 32 bytes at a time through the long runs, then 8, then one.
    while (j + 32 <= end) {
        std::uint64_t four[4];
        std::memcpy(four, plane + j, sizeof four);
        if ((four[0] | four[1] | four[2] | four[3]) != 0) {
            break;
        }
        j += 32;
    }
    while (j + 8 <= end) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, plane + j, sizeof eight);
        if (eight != 0) {
            break;
        }
        j += 8;
    }
    while (j < end && plane[j] == 0) {
        ++j;
    }
    return j - at;
}

// Packs `size` bytes (at most piece_most) as pieces into `to`, which has room for
// window_bound; returns the bytes written.
std::size_t pack_window(const unsigned char* plane, std::size_t size, unsigned char* to)
{
    unsigned char* out = to;
    std::size_t j = 0;
    while (j < size) {
        const std::size_t zeros = zeros_from(plane, j, size);
        j += zeros;
        const std::size_t start = j;
        while (j < size) {
            if (plane[j] != 0) {
                ++j;
                continue;
            }
            const std::size_t run = zeros_from(plane, j, std::min(size, j + zeros_to_end));
            if (run >= zeros_to_end || j + run == size) {
                break;
            }
            j += run;
        }
        const std::size_t others = j - start;
        out[0] = static_cast<unsigned char>(zeros & 0xff);
        out[1] = static_cast<unsigned char>(zeros >> 8);
        out[2] = static_cast<unsigned char>(others & 0xff);
        out[3] = static_cast<unsigned char>(others >> 8);
        std::memcpy(out + piece_head, plane + start, others);
        out += piece_head + others;
    }
    return static_cast<std::size_t>(out - to);
}

// The most bytes pack_window writes: every piece but the last two begins with eight zeros or
// more, and takes 4 bytes beside its other bytes.
constexpr std::size_t window_bound = piece_most + piece_head * (piece_most / zeros_to_end + 3);

std::size_t get_count(const unsigned char* at)
{
    return static_cast<std::size_t>(at[0]) | static_cast<std::size_t>(at[1]) << 8;
}

void put_u64(unsigned char* at, std::uint64_t value)
{
    for (int k = 0; k < 8; ++k) {
        at[k] = static_cast<unsigned char>(value >> (8 * k));
    }
}

std::uint64_t get_u64(const unsigned char* at)
{
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) {
        value = value << 8 | at[k];
    }
    return value;
}

// Whether every cell of a row of `count` planes holds a code below `codes` (at least 1), given
// the row's highest plane packed (`top`, as unpack_plane took it) besides its planes: only the
// cells of its runs of other bytes can hold a code other than 0.
bool codes_within(std::span<const unsigned char> top, const RowPlanes& planes, int count,
                  std::uint32_t codes)
{
    const std::uint64_t highest = std::uint64_t{codes} - 1;
    if (highest >= (std::uint64_t{1} << (8 * count)) - 1) {
        return true; // every code the planes hold
    }
    const std::uint64_t top_most = highest >> (8 * (count - 1));
    const unsigned char* high = planes[static_cast<std::size_t>(count - 1)];
    std::size_t j = 0;
    for (std::size_t at = 0; at + piece_head <= top.size();) {
        j += get_count(top.data() + at);
        const std::size_t others = get_count(top.data() + at + 2);
        at += piece_head + others;
        for (const std::size_t end = j + others; j < end; ++j) {
            if (high[j] < top_most) {
                continue;
            }
            std::uint64_t code = 0;
            for (int k = count - 1; k >= 0; --k) {
                code = code << 8 | planes[static_cast<std::size_t>(k)][j];
            }
            if (code > highest) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void CodeSpill::pack_plane(const unsigned char* plane, std::size_t size,
                           std::vector<unsigned char>& out)
{
    // A window of the plane at a time through a buffer of each thread's own, so that only the
    // packed bytes are copied onto `out`.
    thread_local std::vector<unsigned char> scratch(window_bound);
    for (std::size_t at = 0; at < size; at += piece_most) {
        const std::size_t n =
            pack_window(plane + at, std::min(piece_most, size - at), scratch.data());
        out.insert(out.end(), scratch.data(), scratch.data() + n);
    }
}

std::size_t CodeSpill::unpack_plane(std::span<const unsigned char> packed, unsigned char* plane,
                                    std::size_t size)
{
    std::size_t at = 0;
    std::size_t j = 0;
    while (j < size) {
        if (packed.size() - at < piece_head) {
            return 0;
        }
        const std::size_t zeros = get_count(packed.data() + at);
        const std::size_t others = get_count(packed.data() + at + 2);
        at += piece_head;
        if (zeros + others == 0 || size - j < zeros + others || packed.size() - at < others) {
            return 0;
        }
        std::memset(plane + j, 0, zeros);
        j += zeros;
        std::memcpy(plane + j, packed.data() + at, others);
        j += others;
        at += others;
    }
    return at;
}

CodeSpill::CodeSpill(const SpillFolder& folder, const std::string& name, std::int32_t nb_lig,
                     std::int32_t nb_col, int planes)
    : path_(folder.file(name)), out_(spill_file(path_)), nb_col_(nb_col), planes_(planes),
      // At most 131072 places kept (1 MiB), however many rows.
      group_rows_(std::max<std::int32_t>(
          8, static_cast<std::int32_t>((std::int64_t{nb_lig} + (1 << 17) - 1) >> 17)))
{
    // Rows go out as the raster does, in large writes.
    out_.gather_writes(raster_write_size);
    group_at_.reserve(static_cast<std::size_t>((nb_lig + group_rows_ - 1) / group_rows_));
}

void CodeSpill::pack_row(const unsigned char* const* planes, std::vector<unsigned char>& out) const
{
    const std::size_t head = out.size();
    out.resize(head + 8);
    for (int k = 0; k < planes_; ++k) {
        pack_plane(planes[k], static_cast<std::size_t>(nb_col_), out);
    }
    put_u64(out.data() + head, out.size() - head - 8);
}

void CodeSpill::append_packed(std::span<const unsigned char> rows, std::int32_t count)
{
    std::size_t at = 0;
    for (std::int32_t n = 0; n < count; ++n) {
        if (rows_ % group_rows_ == 0) {
            group_at_.push_back(written_ + at);
        }
        at += 8 + static_cast<std::size_t>(get_u64(rows.data() + at));
        ++rows_;
    }
    out_.write(rows.data(), rows.size());
    written_ += rows.size();
}

void CodeSpill::append(const unsigned char* const* planes)
{
    packed_.clear();
    pack_row(planes, packed_);
    append_packed(packed_, 1);
}

void CodeSpill::finish()
{
    out_.close();
    in_ = spill_input(path_);
    if (!in_.is_open()) {
        throw RunError("cannot read " + path_ + ": " + system_reason(errno));
    }
}

void CodeSpill::damaged() const { throw RunError("cannot read " + path_ + ": it ends early"); }

void CodeSpill::read(std::int32_t first, std::int32_t last,
                     const std::function<RowPlanes(std::int32_t)>& into)
{
    if (first >= last) {
        return;
    }
    if (first < 0 || last > rows_) {
        damaged();
    }
    // From the place kept before the first row, a window at a time; a row is unpacked once all
    // its bytes are in.
    std::uint64_t offset = group_at_[static_cast<std::size_t>(first / group_rows_)];
    std::vector<unsigned char> buffer;
    std::size_t begin = 0; // the next row's bytes in buffer
    const auto width = static_cast<std::size_t>(nb_col_);
    for (std::int32_t i = first - first % group_rows_; i < last; ++i) {
        // The row's length, then the row.
        std::uint64_t need = 8;
        for (bool head = true;; head = false) {
            while (buffer.size() - begin < need) {
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(begin));
                begin = 0;
                const std::size_t have = buffer.size();
                const std::uint64_t want = std::max<std::uint64_t>(need - have, read_window);
                const std::uint64_t step = std::min<std::uint64_t>(want, written_ - offset);
                if (step == 0) {
                    damaged();
                }
                buffer.resize(have + static_cast<std::size_t>(step));
                const std::size_t got =
                    in_.read_at(offset, reinterpret_cast<char*>(buffer.data()) + have,
                                static_cast<std::size_t>(step));
                if (got == 0) {
                    damaged();
                }
                buffer.resize(have + got);
                offset += got;
            }
            if (!head) {
                break;
            }
            need = 8 + get_u64(buffer.data() + begin);
            if (need - 8 > written_) {
                damaged();
            }
        }
        const auto size = static_cast<std::size_t>(need - 8);
        if (i >= first) {
            const RowPlanes planes = into(i);
            std::span<const unsigned char> row(buffer.data() + begin + 8, size);
            std::span<const unsigned char> top;
            for (int k = 0; k < planes_; ++k) {
                const std::size_t took =
                    unpack_plane(row, planes[static_cast<std::size_t>(k)], width);
                if (took == 0 && width > 0) {
                    damaged();
                }
                top = row.first(took);
                row = row.subspan(took);
            }
            if (codes_ != 0 && !codes_within(top, planes, planes_, codes_)) {
                throw RunError("cannot read " + path_ + ": it holds a code never written");
            }
        }
        begin += static_cast<std::size_t>(need);
    }
}

void CodeSpill::remove()
{
    // The file is let go before deletion, because some platforms refuse to delete an open one.
    in_ = InputFile();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace isoline
