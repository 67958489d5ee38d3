// The spill files of a run in bands: a private folder in the folder the run's settings name
// (TMPDIR, or the system's temporary folder), a file of segments for each band of the raster and a
// file of the codes of the whole raster. Their format is the run's own: segments as runs of the
// cells they join, codes as packed rows. The folder and everything in it go when the run ends, on
// an error too, and when a signal ends the program.
#pragma once

#include "common/text_file.h"
#include "read/record_loop.h"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace isoline {

class SpillFolder {
public:
    // A private folder in `parent`; throws RunError naming `parent` when it cannot be made.
    explicit SpillFolder(const std::string& parent);
    ~SpillFolder();
    SpillFolder(const SpillFolder&) = delete;
    SpillFolder& operator=(const SpillFolder&) = delete;
    [[nodiscard]] std::string file(const std::string& name) const;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A chunk of a band's segments read back: whole runs of its file, decoded into segments a range
// at a time, so that several threads decode it side by side.
class SegmentChunk {
public:
    [[nodiscard]] std::size_t size() const { return size_; }
    // Decodes segments from to to - 1 into segments(); distinct ranges may be decoded by several
    // threads at once, until the take that was handed the chunk returns. Throws RunError naming
    // the file when one holds a value never written (see StripSpill::expect).
    void decode(std::size_t from, std::size_t to) const;
    // The segments, once decoded.
    [[nodiscard]] std::span<const Segment> segments() const { return {out_, size_}; }

private:
    friend class StripSpill;
    // A run of the chunk: where its words start, and its first segment.
    struct RunStart {
        std::size_t word;
        std::size_t first;
    };
    const std::uint32_t* words_ = nullptr;
    std::span<const RunStart> runs_;
    Segment* out_ = nullptr;
    std::size_t size_ = 0;
    // The lowest values written, and the highest as distances from them, as words: any value
    // passes until StripSpill::expect.
    std::uint32_t first_row_ = 0;
    std::uint32_t first_column_ = 0;
    std::uint32_t last_row_ = UINT32_MAX;
    std::uint32_t last_column_ = UINT32_MAX;
    std::uint32_t last_code_ = UINT32_MAX;
    const std::string* path_ = nullptr;
};

// The segments of each band, in file order. A band's file keeps the segments of each append that
// join end to start with one code as one run of cells, a few bytes a segment.
class StripSpill {
public:
    // Read back `chunk` segments at a time.
    StripSpill(const SpillFolder& folder, int bands, std::size_t chunk = std::size_t{1} << 15);
    ~StripSpill();
    StripSpill(const StripSpill&) = delete;
    StripSpill& operator=(const StripSpill&) = delete;

    // Appends to band b's file; bands may be appended to side by side, a band by one thread at
    // a time. At most open_cap() files are open at once, whatever the number of bands: the one
    // used least recently is closed to open another. Throws RunError naming the file when it
    // cannot be written.
    void append(int band, const SegmentRuns& runs);
    // The same for segments not yet kept as runs.
    void append(int band, std::span<const Segment> segments);
    // Ends the writing; throws RunError naming a file that could not be written out.
    void finish();
    // Hands band b's segments to `take` in file order, chunk() at a time at most, for take to
    // decode; then removes its file, unless it is to be read again. The segments decoded stay
    // as they are until take has returned for the next chunk (the chunks go in two buffers in
    // turn), so that take may leave them to other threads until then.
    void read(int band, const std::function<void(const SegmentChunk&)>& take, bool again = false);
    // What the segments appended hold: their cells on a raster of `rows` x `columns`, their
    // codes below `codes`. From then on the chunks read check every value they decode against
    // it and throw RunError naming the file that holds another.
    // The rows and columns start at first_row and first_column: below 0 for the segments of a
    // grid that is part of a larger frame.
    void expect(std::int32_t rows, std::int32_t columns, std::uint32_t codes,
                std::int32_t first_row = 0, std::int32_t first_column = 0);
    // The segments appended to band b.
    [[nodiscard]] std::uint64_t segments(int band) const;
    [[nodiscard]] std::size_t chunk() const { return chunk_; }
    // The most segments a run appended may hold.
    [[nodiscard]] std::uint32_t longest_run() const { return longest_run_; }

    static constexpr std::size_t most_open = 64;
    // most_open, or fewer where the process may open few files (ulimit -n): half of what it
    // may open, the rest left to the files of the run and its libraries; 4 at least.
    [[nodiscard]] static std::size_t open_cap();
    // The most segments a run of the files holds (fewer when a chunk holds fewer): the window
    // of a file's words read back holds the longest run beside two chunks' worth.
    static constexpr std::size_t most_in_run = 256;

private:
    struct Band;
    std::vector<std::unique_ptr<Band>> bands_;
    std::mutex mutex_;      // guards the open files and the bands' state
    std::list<Band*> open_; // the bands whose files are open, the one used last first
    std::size_t open_cap_ = open_cap();
    std::size_t chunk_;
    std::uint32_t longest_run_;
    // The values written, which the values read back are checked against (expect).
    std::uint32_t first_row_ = 0;
    std::uint32_t first_column_ = 0;
    std::uint32_t last_row_ = UINT32_MAX;
    std::uint32_t last_column_ = UINT32_MAX;
    std::uint32_t last_code_ = UINT32_MAX;
    std::array<std::vector<Segment>, 2> buffers_; // the chunks read back, in turn
    std::vector<std::uint32_t> window_;           // the file's words being read back
    std::vector<SegmentChunk::RunStart> starts_;  // the runs of the chunk being read back
};

// The files of the rasters a run in bands keeps: the codes drawn (the final pass classifies,
// thins and writes the raster from them).
inline constexpr std::array<const char*, 1> raster_spill_names{"codes"};

// Where a row's planes go when it is read back: nb_col bytes each.
using RowPlanes = std::array<unsigned char*, 4>;

// A raster of nb_lig rows of `planes` bytes a cell in the file `name` of the spill folder (one
// of raster_spill_names), row after row, each row packed: its length, then its planes one after
// the other, each as pieces of a run of zero bytes and a run of other bytes (most cells of a
// drawn raster are empty, so the file is a small share of the raster). Written in row order,
// then read back a run of rows at a time from any row, by several threads at once.
class CodeSpill {
public:
    CodeSpill(const SpillFolder& folder, const std::string& name, std::int32_t nb_lig,
              std::int32_t nb_col, int planes);
    // Appends the next row, given its planes' bytes; throws RunError naming the file when it
    // cannot be written.
    void append(const unsigned char* const* planes);
    // Packs a row as append() does, onto the end of `out`, so that rows can be packed on several
    // threads; append_packed() then appends `count` rows packed one after the other.
    void pack_row(const unsigned char* const* planes, std::vector<unsigned char>& out) const;
    void append_packed(std::span<const unsigned char> rows, std::int32_t count);
    // Ends the writing; throws RunError naming the file when it cannot be written out or read.
    void finish();
    // Reads rows first to last - 1 (after finish), each row i into the planes into(i) gives;
    // throws RunError naming the file when it cannot be read or does not hold them.
    void read(std::int32_t first, std::int32_t last,
              const std::function<RowPlanes(std::int32_t)>& into);
    // The codes appended are below `codes`: from then on read() throws RunError naming the file
    // when a row it reads back holds another.
    void expect_codes(std::uint32_t codes) { codes_ = codes; }
    // Removes the file, once it is read for the last time.
    void remove();
    // The file's size so far.
    [[nodiscard]] std::uint64_t bytes() const { return written_; }

    // Packs one plane of `size` bytes onto the end of `out`; unpack_plane() gives it back, and
    // returns the bytes it took, or 0 when `packed` does not hold a plane of `size` bytes.
    static void pack_plane(const unsigned char* plane, std::size_t size,
                           std::vector<unsigned char>& out);
    [[nodiscard]] static std::size_t unpack_plane(std::span<const unsigned char> packed,
                                                  unsigned char* plane, std::size_t size);

private:
    [[noreturn]] void damaged() const;

    std::string path_;
    OutputFile out_;
    InputFile in_;
    std::int32_t nb_col_;
    int planes_;
    std::int32_t group_rows_;             // rows between two places kept in group_at_
    std::vector<std::uint64_t> group_at_; // where rows 0, group_rows_, 2 group_rows_ ... start
    std::int32_t rows_ = 0;               // rows appended
    std::uint32_t codes_ = 0;             // the codes appended are below it; 0: unchecked
    std::uint64_t written_ = 0;
    std::vector<unsigned char> packed_; // the row being appended
};

} // namespace isoline
