// The raster in memory or in bands.
#include "raster_store.h"

#include "banded_drawing.h"
#include "draw_contours.h"
#include "errors.h"
#include "parallel_draw.h"
#include "record_loop.h"
#include "spill.h"
#include "text_format.h"
#include "thinning.h"

#include <algorithm>
#include <array>
#include <vector>

namespace isoline {

namespace {

// What the reading holds at a time, for `threads` threads reading blocks of `block` bytes: up
// to four waves of a block a thread, each block's text and its segments.
std::uint64_t reading_bytes(int threads, std::size_t block)
{
    // The product is 10 times threads times block, since each block counts for 2.5 times its size:
    // one thread with blocks of 32 KiB gives 320 KiB. The sum is done in 64 bits, and divided last
    // so that the half is not lost.
    return std::uint64_t{4} * static_cast<std::uint64_t>(threads) * 5 * block / 2;
}

// A block size for the reading that keeps its buffers to half the budget, where blocks of 32 KiB
// or more can.
std::size_t block_for(std::uint64_t budget, int threads)
{
    // Halving goes on only above 32 KiB, so the result can still take more than half the budget:
    // with 8 threads, blocks of 32 KiB count for 2.5 MiB, which is over half of a 4 MiB budget.
    // The caller must therefore compare the reading with the budget itself, as rows_in_budget
    // does.
    std::size_t block = default_read_block;
    while (block > (std::size_t{32} << 10) && reading_bytes(threads, block) > budget / 2) {
        block /= 2;
    }
    return block;
}

// The bytes of a source from the start, for a second reading of it.
class SourceFromStart final : public ByteSource {
public:
    // Keeps a reference, so the source must outlive this object. Every read goes through the
    // source's read_at with a position counted here from 0, which is why the source must be
    // positional; read_and_draw checks that before making one.
    explicit SourceFromStart(ByteSource& source) : source_(source) {}
    std::size_t read(char* buffer, std::size_t size) override
    {
        const std::size_t n = source_.read_at(position_, buffer, size);
        position_ += n;
        return n;
    }
    [[nodiscard]] bool positional() const override { return true; }
    std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t size) override
    {
        return source_.read_at(offset, buffer, size);
    }
    [[nodiscard]] std::uint64_t position() const override { return position_; }

private:
    ByteSource& source_;
    std::uint64_t position_ = 0;
};

// Writes a code into the planes of a grid that holds the rows first_row on of a raster.
template <std::size_t Planes> class OffsetPainter {
public:
    // The row pointers of the planes are taken here, once, so the grid must already have at least
    // Planes planes and must outlive the painter.
    OffsetPainter(CodeGrid& part, std::int32_t first_row)
        : first_row_(first_row), rows_(static_cast<std::uint32_t>(part.nb_lig()))
    {
        for (std::size_t k = 0; k < Planes; ++k) {
            planes_[k] = part.plane(static_cast<int>(k)).rows();
        }
    }
    void set_code(std::uint32_t code)
    {
        // The lowest byte goes to plane 0: code 0x0102 puts 0x02 in plane 0 and 0x01 in plane 1.
        // Bytes beyond the last plane are dropped, so the grid needs enough planes for the largest
        // code.
        for (std::size_t k = 0; k < Planes; ++k) {
            bytes_[k] = static_cast<unsigned char>(code >> (8 * k));
        }
    }
    void operator()(std::int32_t i, std::int32_t j) const
    {
        // One unsigned comparison covers both ends. With first_row_ 100 and 50 rows, row 149
        // becomes 49 and is painted, 150 becomes 50 and is left out, and 99 wraps to 4294967295
        // and is left out too. The column is not checked.
        const auto row = static_cast<std::uint32_t>(i - first_row_);
        if (row < rows_) {
            for (std::size_t k = 0; k < Planes; ++k) {
                planes_[k][row][j] = bytes_[k];
            }
        }
    }

private:
    std::int32_t first_row_;
    std::uint32_t rows_;
    std::array<unsigned char**, Planes> planes_{};
    std::array<unsigned char, Planes> bytes_{};
};

template <typename Body> void with_offset_painter(CodeGrid& part, std::int32_t first, Body&& body)
{
    // Turns the plane count known at run time into a template argument, so that the loops over
    // planes in the painter have a fixed length. The body is compiled once for each painter type
    // and so must take it as a generic parameter.
    switch (part.planes()) {
    case 1: {
        OffsetPainter<1> paint(part, first);
        body(paint);
        break;
    }
    case 2: {
        OffsetPainter<2> paint(part, first);
        body(paint);
        break;
    }
    case 3: {
        OffsetPainter<3> paint(part, first);
        body(paint);
        break;
    }
    default: {
        OffsetPainter<4> paint(part, first);
        body(paint);
        break;
    }
    }
}

} // namespace

std::int32_t rows_in_budget(std::int32_t nb_col, int planes, std::uint64_t budget, int threads)
{
    const std::uint64_t reading = reading_bytes(threads, block_for(budget, threads));
    // Besides meaning that no row fits, this keeps the unsigned subtraction below from wrapping to
    // a huge number of rows.
    if (budget <= reading) {
        return 0;
    }
    // Each plane costs a row its cells, the margin and one row pointer, so two planes halve the
    // rows that fit.
    const std::uint64_t per_row =
        (static_cast<std::uint64_t>(nb_col) + grid_margin + sizeof(unsigned char*)) *
        static_cast<std::uint64_t>(planes);
    const std::uint64_t rows = (budget - reading) / per_row;
    return rows > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(rows);
}

// The run in bands: its spill files, its bands, and what the drawing of the bands found.
struct RasterStore::Banded {
    // The number of bands is rounded up: 1000 rows in bands of 300 give 1299 / 300 = 4. The sum is
    // made in 64 bits because both terms may be near INT32_MAX.
    Banded(const GridGeometry& geometry, std::int32_t band_rows)
        : bands(geometry.nb_lig,
                static_cast<int>((std::int64_t{geometry.nb_lig} + band_rows - 1) / band_rows)),
          spill(folder, bands.count())
    {
    }
    // The order of these members matters: spill is built from folder and bands, and members are
    // destroyed in reverse, so both spill objects go before the folder they were given.
    SpillFolder folder;
    Bands bands;
    BandSpill spill;
    std::unique_ptr<CodeSpill> codes;
    int planes = 1;
    FirstCodes first;
    std::vector<unsigned char> table;
    RowProgress progress;
    std::int32_t most_rows = INT32_MAX; // rows of a run at a time, at most (the tests' hook)
};

RasterStore::RasterStore(const GridGeometry& geometry, const MemoryLimit& budget, WorkerPool& pool,
                         std::optional<std::int32_t> band_rows)
    : geometry_(geometry), budget_(budget), pool_(pool)
{
    const std::uint64_t in_memory = grid_bytes(geometry.nb_lig, geometry.nb_col) +
                                    reading_bytes(pool.threads(), default_read_block);
    // A given band height forces bands whatever the budget, and also caps the runs of rows in
    // drawing and writing. Otherwise a grid that exactly meets the budget stays in memory.
    if (band_rows) {
        go_in_bands(*band_rows);
        bands_->most_rows = *band_rows;
    } else if (in_memory <= budget.bytes) {
        dtab_.emplace(geometry.nb_lig, geometry.nb_col);
    } else {
        go_in_bands(rows_in_budget(geometry.nb_col, 1, budget.bytes, pool.threads()));
    }
}

// Defined here, where Banded is a complete type, as the unique_ptr to it needs for its deletion.
RasterStore::~RasterStore() = default;

void RasterStore::go_in_bands(std::int32_t band_rows)
{
    if (band_rows < 1) {
        throw RunError(
            budget_.name + " (" + size_text(budget_.bytes) +
            format(") is too small for a band of one row of %d columns", geometry_.nb_col));
    }
    // The grid in memory is released before the bands are set up, so that the two do not add up.
    dtab_.reset();
    bands_ = std::make_unique<Banded>(geometry_, std::min(band_rows, geometry_.nb_lig));
}

double RasterStore::read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    if (!bands_) {
        try {
            if (pool_.threads() == 1) {
                return draw_contours(reader, geometry_, *dtab_, codes, budget_);
            }
            return draw_in_parallel(reader, rest, geometry_, *dtab_, codes, budget_, pool_);
        } catch (const GridTooWide&) {
            if (!rest.positional()) {
                // A source that cannot be read again from its start leaves no way into bands, so
                // the error goes on to the caller.
                throw;
            }
        }
        // The codes outgrew the budget: the file is read again, in bands. Nothing of the first
        // reading is seen: it stopped before its first error, and it showed nothing.
        go_in_bands(rows_in_budget(geometry_.nb_col, 1, budget_.bytes, pool_.threads()));
        // The stopped reading has already entered altitudes here; the second one must number its
        // codes from an empty table.
        codes = AltitudeCodes();
        SourceFromStart again(rest);
        ContourReader reader_again(again, reader.path());
        (void)read_header(reader_again);
        // The header had to be passed again because the new reader starts at byte 0, while this
        // method expects a reader placed after it. The call goes one level deep at most: bands_ is
        // now set, so the branch in memory is not taken.
        return read_and_draw(reader_again, again, codes);
    }

    // The first reading: every segment to the spill file of each band it touches.
    Banded& b = *bands_;
    double min_dyn = min_dyn_start;
    if (pool_.threads() == 1) {
        LoopState s;
        std::vector<Segment> buffer;
        std::vector<Segment>* target = &buffer;
        SegmentSink sink(target);
        std::vector<std::vector<Segment>> per_band(static_cast<std::size_t>(b.bands.count()));
        // Sorts the buffered segments by band without changing their order, since a later segment
        // must paint over an earlier one. A segment that crosses from one band into the next is
        // appended to both.
        const auto flush = [&] {
            for (auto& band : per_band) {
                band.clear();
            }
            for (const Segment& segment : buffer) {
                const auto [low, high] = b.bands.range(segment.ideb, segment.ifin);
                for (int band = low; band <= high; ++band) {
                    per_band[static_cast<std::size_t>(band)].push_back(segment);
                }
            }
            for (int band = 0; band < b.bands.count(); ++band) {
                b.spill.append(band, per_band[static_cast<std::size_t>(band)]);
            }
            buffer.clear();
        };
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            run_records(batch, 0, geometry_, CodeGrid::max_planes, codes, s, sink, reader.path());
            // Checked between batches, so the buffer can pass 65536 segments by what the last
            // batch added.
            if (buffer.size() >= (std::size_t{1} << 16)) {
                flush();
            }
        }
        // Spills what remained under the threshold; without it the last segments of the file would
        // be missing from the drawing.
        flush();
        min_dyn = s.min_dyn;
    } else {
        min_dyn = spill_in_parallel(reader, rest, geometry_, codes, pool_,
                                    block_for(budget_.bytes, pool_.threads()), b.bands, b.spill);
    }
    b.spill.finish();

    // Then each band: drawn from its file in runs of rows that fit, scanned, and its codes kept.
    b.planes = CodeGrid::planes_for(codes.size());
    const std::int32_t rows = std::min(
        b.most_rows, rows_in_budget(geometry_.nb_col, b.planes, budget_.bytes, pool_.threads()));
    if (rows < 1) {
        throw RunError(budget_.name + " (" + size_text(budget_.bytes) +
                       format(") is too small for a band of one row of %d columns at %d bytes a "
                              "cell",
                              geometry_.nb_col, b.planes));
    }
    b.codes = std::make_unique<CodeSpill>(b.folder, geometry_.nb_col, b.planes);
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    for (int band = 0; band < b.bands.count(); ++band) {
        const std::int32_t band_end = b.bands.first_row(band + 1);
        for (std::int32_t first = b.bands.first_row(band); first < band_end; first += rows) {
            const std::int32_t last = std::min(band_end, first + rows);
            CodeGrid part(last - first, nb_col);
            while (part.planes() < b.planes) {
                part.add_plane();
            }
            // The part's rows side by side, each writing only its own.
            const int sides = std::min(last - first, 2 * pool_.threads());
            const Bands within(last - first, sides);
            // True while another run of this band is to come, which will read the same file again.
            const bool keep = last < band_end;
            b.spill.read(
                band,
                [&](std::span<const Segment> segments) {
                    parallel_for(pool_, sides, [&](int side) {
                        with_offset_painter(part, first, [&](auto& paint) {
                            const std::int32_t low = first + within.first_row(side);
                            const std::int32_t high = first + within.first_row(side + 1);
                            for (const Segment& s : segments) {
                                const auto [top, bottom] = std::minmax(s.ideb, s.ifin);
                                if (bottom < low || top >= high) {
                                    continue;
                                }
                                paint.set_code(s.code);
                                const auto rows_of_side = [&](std::int32_t i, std::int32_t j) {
                                    // The painter only keeps to the rows of the part; this test
                                    // keeps to those of the slice, so that two threads do not
                                    // write the same cell.
                                    if (i >= low && i < high) {
                                        paint(i, j);
                                    }
                                };
                                // The segment is traced from its true ends in raster coordinates,
                                // not cut at the band, so that its cells do not depend on where
                                // bands and slices fall.
                                trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin,
                                                rows_of_side);
                            }
                        });
                    });
                },
                keep);
            // Parts come from top to bottom, so merging them in turn keeps row-major order; once
            // ten codes are found, later parts need no scan.
            if (b.first.size() < 10) {
                merge_first_codes(b.first, first_codes(part, 0, part.nb_lig()));
            }
            std::vector<unsigned char*> planes(static_cast<std::size_t>(b.planes));
            for (std::int32_t i = 0; i < part.nb_lig(); ++i) {
                for (int k = 0; k < b.planes; ++k) {
                    planes[static_cast<std::size_t>(k)] = part.plane(k)[i];
                }
                // Rows are appended in raster order, which lets write_rows ask for them by row
                // number.
                b.codes->append(planes.data());
            }
        }
    }
    b.codes->finish();
    return min_dyn;
}

DistinctValues RasterStore::scan_distinct(const AltitudeCodes& codes)
{
    if (bands_) {
        // The codes were gathered while the bands were drawn, so read_and_draw must have run.
        return distinct_values(bands_->first, codes);
    }
    return isoline::scan_distinct(*dtab_, codes, &pool_);
}

void RasterStore::classify(const AltitudeCodes& codes, const LevelTable& levels,
                           RowProgress progress)
{
    if (bands_) {
        // Only the table and the callback are kept here; write_rows applies them to each run of
        // rows.
        bands_->table = class_table(codes, levels);
        bands_->progress = std::move(progress);
        return;
    }
    // The grid is moved into the class raster, so the codes are gone afterwards and scan_distinct
    // has to come before.
    tab_.emplace(isoline::classify(std::move(*dtab_), codes, levels, progress, &pool_));
    dtab_.reset();
}

void RasterStore::thin()
{
    if (!bands_) {
        thin_corners(*tab_, &pool_);
    }
}

void RasterStore::write_rows(const RowWriter& write)
{
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    const auto width = static_cast<std::size_t>(nb_col);
    if (!bands_) {
        for (std::int32_t i = 0; i < nb_lig; ++i) {
            write(i, std::span<const unsigned char>((*tab_)[i], width));
        }
        return;
    }
    Banded& b = *bands_;
    // Runs of rows that fit beside the row before and the row after them.
    const std::int32_t rows = std::min(
        b.most_rows, std::max<std::int32_t>(
                         1, rows_in_budget(nb_col, b.planes, budget_.bytes, pool_.threads()) - 2));
    // The classes of a row, read from the codes.
    const auto classes_of_row = [&](std::int32_t i, std::vector<unsigned char>& out) {
        CodeGrid row(1, nb_col);
        while (row.planes() < b.planes) {
            row.add_plane();
        }
        std::vector<unsigned char*> planes(static_cast<std::size_t>(b.planes));
        for (int k = 0; k < b.planes; ++k) {
            planes[static_cast<std::size_t>(k)] = row.plane(k)[0];
        }
        b.codes->read(i, planes.data());
        classify_rows(row, b.table, 0, 1);
        out.assign(row.plane(0)[0], row.plane(0)[0] + width);
    };
    std::vector<unsigned char> above;
    std::vector<unsigned char> below;
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        CodeGrid part(last - first, nb_col);
        while (part.planes() < b.planes) {
            part.add_plane();
        }
        std::vector<unsigned char*> planes(static_cast<std::size_t>(b.planes));
        for (std::int32_t i = first; i < last; ++i) {
            for (int k = 0; k < b.planes; ++k) {
                planes[static_cast<std::size_t>(k)] = part.plane(k)[i - first];
            }
            b.codes->read(i, planes.data());
        }
        // The classes, with the progress reports before rows 200, 400, ... as in memory.
        std::int32_t from = first;
        // With a step of 200 and rows 0 to 499, rows 0 to 198 are classified before report 200,
        // rows 199 to 398 before report 400, and the rest after the loop. Starting at the first
        // multiple above `first` reports each multiple once, even when a run ends on it.
        for (std::int32_t row = (first / progress_step + 1) * progress_step; row <= last;
             row += progress_step) {
            classify_rows(part, b.table, from - first, row - 1 - first);
            if (b.progress) {
                b.progress(row);
            }
            from = row - 1;
        }
        classify_rows(part, b.table, from - first, last - first);
        // Thinning beside the rows as they are before it.
        if (last < nb_lig) {
            classes_of_row(last, below);
        }
        // Copied before thin_rows changes the rows in place: the next run needs this row as it
        // was. With runs of 300, row 299 is saved here and serves as the row above row 300.
        std::vector<unsigned char> last_row(part.plane(0)[last - first - 1],
                                            part.plane(0)[last - first - 1] + width);
        std::vector<unsigned char*> class_rows(static_cast<std::size_t>(last - first));
        for (std::int32_t i = first; i < last; ++i) {
            class_rows[static_cast<std::size_t>(i - first)] = part.plane(0)[i - first];
        }
        // A null neighbour marks the top or bottom edge of the raster.
        thin_rows(class_rows.data(), last - first, nb_col, first > 0 ? above.data() : nullptr,
                  last < nb_lig ? below.data() : nullptr);
        for (std::int32_t i = first; i < last; ++i) {
            write(i, std::span<const unsigned char>(part.plane(0)[i - first], width));
        }
        // Replaced only now, since the thinning of this run still read the earlier row.
        above = std::move(last_row);
    }
}

} // namespace isoline
