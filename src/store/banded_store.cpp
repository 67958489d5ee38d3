// The raster in bands.
#include "store/banded_store.h"

#include "common/errors.h"
#include "common/text_format.h"
#include "grid/trace_droite.h"
#include "levels/thinning.h"
#include "read/parallel_draw.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace isoline {

namespace {

// Writes a code into the planes of a grid that holds the rows first_row on of a raster.
template <std::size_t Planes> class OffsetPainter {
public:
    // The painter copies each plane's row table, so `part` must outlive it and must already hold
    // at least `Planes` planes.
    OffsetPainter(CodeGrid& part, std::int32_t first_row)
        : first_row_(first_row), rows_(static_cast<std::uint32_t>(part.nb_lig()))
    {
        for (std::size_t k = 0; k < Planes; ++k) {
            planes_[k] = part.plane(static_cast<int>(k)).rows();
        }
    }
    void set_code(std::uint32_t code)
    {
        for (std::size_t k = 0; k < Planes; ++k) {
            // Plane k takes bits 8k to 8k + 7 of the code, lowest byte first: with two planes,
            // code 258 puts 2 in plane 0 and 1 in plane 1.
            bytes_[k] = static_cast<unsigned char>(code >> (8 * k));
        }
    }
    void operator()(std::int32_t i, std::int32_t j) const
    {
        // A row above the part gives a negative difference that wraps to a huge unsigned value, so
        // one comparison rejects both sides. With first_row_ 100, row 98 becomes 4294967294 and is
        // not drawn.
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

// Turns the run-time plane count into a template argument once, outside the drawing loops, so the
// loops over the planes have a fixed length. The painter's type differs from case to case, so
// `body` must accept any of them.
template <typename Body> void with_offset_painter(CodeGrid& part, std::int32_t first, Body&& body)
{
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

// A grid of `rows` rows and `planes` planes.
CodeGrid part_grid(std::int32_t rows, std::int32_t nb_col, int planes)
{
    CodeGrid part(rows, nb_col);
    while (part.planes() < planes) {
        part.add_plane();
    }
    return part;
}

// The planes of row i of `part`, for a spill file.
std::vector<unsigned char*> row_planes(CodeGrid& part, std::int32_t i)
{
    // The pointers lead into `part` itself: they serve for reading a row as well as for writing
    // it, and hold only while `part` lives.
    std::vector<unsigned char*> planes(static_cast<std::size_t>(part.planes()));
    for (int k = 0; k < part.planes(); ++k) {
        planes[static_cast<std::size_t>(k)] = part.plane(k)[i];
    }
    return planes;
}

// Rows first to last - 1 of `spill` into `part`, from its row 0.
void read_rows(CodeSpill& spill, CodeGrid& part, std::int32_t first, std::int32_t last)
{
    for (std::int32_t i = first; i < last; ++i) {
        // The temporary vector lives until the end of the whole call, so the array behind data()
        // is still there while the row is read.
        spill.read(i, row_planes(part, i - first).data());
    }
}

// Rows 0 to count - 1 of `part` appended to `spill`.
void append_rows(CodeSpill& spill, CodeGrid& part, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i) {
        spill.append(row_planes(part, i).data());
    }
}

std::int32_t checked_strip_rows(const GridGeometry& geometry, const MemoryLimit& budget,
                                std::int32_t band_rows)
{
    // Refusing 0 here also protects the constructor, which divides by the result to count the
    // strips.
    if (band_rows < 1) {
        throw RunError(
            budget.name + " (" + size_text(budget.bytes) +
            format(") is too small for a band of one row of %d columns", geometry.nb_col));
    }
    return std::min(band_rows, geometry.nb_lig);
}

} // namespace

// Members are built in their declared order, so strip_rows_ is ready when strips_ divides by it.
// The strip count is rounded up: 1000 rows in strips of 300 give (1000 + 299) / 300 = 4. The sum
// is made in 64 bits because two large row counts could overflow 32. The geometry and the pool are
// held by reference and must outlive the store.
BandedStore::BandedStore(const GridGeometry& geometry, const StoreOptions& options,
                         WorkerPool& pool, std::int32_t band_rows)
    : geometry_(geometry), budget_(options.budget), pool_(pool),
      most_rows_(options.band_rows.value_or(INT32_MAX)),
      strip_rows_(checked_strip_rows(geometry, options.budget, band_rows)),
      folder_(options.spill_parent),
      strips_(geometry.nb_lig,
              static_cast<int>((std::int64_t{geometry.nb_lig} + strip_rows_ - 1) / strip_rows_)),
      spill_(folder_, strips_.count())
{
}

// Members are destroyed in reverse order, so the spill files go before folder_ removes the folder
// that holds them.
BandedStore::~BandedStore() = default;

std::int32_t BandedStore::run_rows(int planes, std::int32_t beside) const
{
    // `beside` is taken from the budget's rows, not from the fixed limit: 10 rows in the budget
    // with 2 beside leave 8, and a limit of 3 still gives 3. The result can be 0 or negative,
    // which callers must handle: draw_strips throws, thin and write_rows go on with one row.
    return std::min(most_rows_,
                    rows_in_budget(geometry_.nb_col, planes, budget_.bytes, pool_.threads()) -
                        beside);
}

Drawn BandedStore::read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    const double min_dyn = spill_segments(reader, rest, codes);
    // The bytes needed for a cell depend on the number of codes, which is final only once every
    // record has been read. This is why drawing waits for the spill to end.
    planes_ = CodeGrid::planes_for(codes.size());
    draw_strips();
    return {min_dyn, std::nullopt};
}

double BandedStore::spill_segments(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    double min_dyn = min_dyn_start;
    if (pool_.threads() == 1) {
        LoopState s;
        std::vector<Segment> buffer;
        std::vector<Segment>* target = &buffer;
        SegmentSink sink(target);
        std::vector<std::vector<Segment>> per_strip(static_cast<std::size_t>(strips_.count()));
        // Shares the buffered segments out among the strips. They are taken in buffer order and
        // appended to each strip in that order, because a later segment overwrites an earlier one
        // where they cross. With strips of 100 rows, a segment from row 90 to row 310 is stored
        // four times, in strips 0 to 3.
        const auto flush = [&] {
            for (auto& strip : per_strip) {
                strip.clear();
            }
            for (const Segment& segment : buffer) {
                const auto [low, high] = strips_.range(segment.ideb, segment.ifin);
                for (int strip = low; strip <= high; ++strip) {
                    per_strip[static_cast<std::size_t>(strip)].push_back(segment);
                }
            }
            for (int strip = 0; strip < strips_.count(); ++strip) {
                spill_.append(strip, per_strip[static_cast<std::size_t>(strip)]);
            }
            buffer.clear();
        };
        for (std::span<const Record> batch; !(batch = reader.next_batch()).empty();) {
            // No grid exists yet to limit the codes, so the largest plane count is passed. The
            // state `s` is kept across batches, and the minimum is taken from it at the end.
            run_records(batch, 0, geometry_, CodeGrid::max_planes, codes, s, sink, reader.path());
            // Tested between batches only, so the buffer can pass 65536 segments by what one batch
            // adds.
            if (buffer.size() >= (std::size_t{1} << 16)) {
                flush();
            }
        }
        // Writes what is left since the last full buffer.
        flush();
        min_dyn = s.min_dyn;
    } else {
        min_dyn = spill_in_parallel(reader, rest, geometry_, codes, pool_,
                                    block_for(budget_.bytes, pool_.threads()), strips_,
                                    [this](int strip, std::span<const Segment> segments) {
                                        spill_.append(strip, segments);
                                    });
    }
    // The strip files must be closed before draw_strips reads them back, or data still buffered
    // could be missing.
    spill_.finish();
    return min_dyn;
}

void BandedStore::draw_strips()
{
    const std::int32_t rows = run_rows(planes_, 0);
    // A budget that held a row at one byte a cell may not hold it at planes_ bytes, so the test is
    // made again now that the count is known.
    if (rows < 1) {
        throw RunError(budget_.name + " (" + size_text(budget_.bytes) +
                       format(") is too small for a band of one row of %d columns at %d bytes a "
                              "cell",
                              geometry_.nb_col, planes_));
    }
    codes_ = std::make_unique<CodeSpill>(folder_, "codes", geometry_.nb_col, planes_);
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    for (int strip = 0; strip < strips_.count(); ++strip) {
        const std::int32_t strip_end = strips_.first_row(strip + 1);
        // A strip can be higher than a run, since its height may have been chosen for one byte a
        // cell. A strip of 900 rows with room for 450 at two bytes a cell is drawn in two runs,
        // each reading the strip's whole segment file.
        for (std::int32_t first = strips_.first_row(strip); first < strip_end; first += rows) {
            const std::int32_t last = std::min(strip_end, first + rows);
            CodeGrid part = part_grid(last - first, nb_col, planes_);
            // The part's rows side by side, each writing only its own.
            const int sides = work_band_count(last - first, pool_.threads());
            const Bands within(last - first, sides);
            // The segment file is needed again until the strip's last run; after that run it is
            // deleted.
            const bool keep = last < strip_end;
            spill_.read(
                strip,
                [&](std::span<const Segment> segments) {
                    // Each side goes through all the segments of the chunk in file order and keeps
                    // to its own rows. No two sides write the same row, and the last segment drawn
                    // wins in a cell whatever the number of threads.
                    parallel_for(pool_, sides, [&](int side) {
                        with_offset_painter(part, first, [&](auto& paint) {
                            const std::int32_t low = first + within.first_row(side);
                            const std::int32_t high = first + within.first_row(side + 1);
                            for (const Segment& s : segments) {
                                const auto [top, bottom] = std::minmax(s.ideb, s.ifin);
                                // Skips the tracing of a segment that lies wholly outside the
                                // side: for rows 100 to 149, `high` is 150, and a segment from row
                                // 150 to 180 is passed over.
                                if (bottom < low || top >= high) {
                                    continue;
                                }
                                paint.set_code(s.code);
                                const auto rows_of_side = [&](std::int32_t i, std::int32_t j) {
                                    if (i >= low && i < high) {
                                        paint(i, j);
                                    }
                                };
                                // The segment is traced from its real ends over the whole raster,
                                // and cells are filtered one by one. Cutting the segment at the
                                // side's edge could shift its cells and leave a break between
                                // bands.
                                trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin,
                                                rows_of_side);
                            }
                        });
                    });
                },
                keep);
            // Strips and runs go down the raster without gaps, so row i becomes the i-th row of
            // the file, which is how CodeSpill::read finds it.
            append_rows(*codes_, part, last - first);
        }
    }
    codes_->finish();
}

DistinctValues BandedStore::scan_distinct(const AltitudeCodes& codes)
{
    // draw_strips made the same computation and threw below 1, so the loop advances here and in
    // classify.
    const std::int32_t rows = run_rows(planes_, 0);
    FirstCodes first_found;
    for (std::int32_t first = 0; first < geometry_.nb_lig && first_found.size() < distinct_wanted;
         first += rows) {
        const std::int32_t last = std::min(geometry_.nb_lig, first + rows);
        CodeGrid part = part_grid(last - first, geometry_.nb_col, planes_);
        read_rows(*codes_, part, first, last);
        // Runs are merged from the top down, which keeps the values in the order in which the
        // raster first shows them.
        merge_first_codes(first_found, first_codes(part, 0, part.nb_lig()));
    }
    return distinct_values(first_found, codes);
}

void BandedStore::classify(const AltitudeCodes& codes, const LevelTable& levels,
                           const RowProgress& progress)
{
    const std::vector<unsigned char> table = class_table(codes, levels);
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t rows = run_rows(planes_, 0);
    classes_ = std::make_unique<CodeSpill>(folder_, "classes", geometry_.nb_col, 1);
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        CodeGrid part = part_grid(last - first, geometry_.nb_col, planes_);
        read_rows(*codes_, part, first, last);
        // The classes, with the progress reports before rows 200, 400, ... as in memory.
        std::int32_t from = first;
        // Starts at the first multiple of the step above `first`, so a report falling on a run's
        // end is not repeated by the next run. With a step of 200 and a run of rows 450 to 699,
        // rows 450 to 598 are classified, 600 is reported, then rows 599 to 699 are classified.
        for (std::int32_t row = (first / progress_step + 1) * progress_step; row <= last;
             row += progress_step) {
            classify_rows(part, table, from - first, row - 1 - first);
            if (progress) {
                progress(row);
            }
            from = row - 1;
        }
        classify_rows(part, table, from - first, last - first);
        for (std::int32_t i = 0; i < last - first; ++i) {
            // The classes are taken from plane 0, and the class file has one plane, so the address
            // of this one pointer serves as the array of planes.
            unsigned char* const row = part.plane(0)[i];
            classes_->append(&row);
        }
    }
    classes_->finish();
    // The codes have served their last use, and their disk space is freed before thinning writes
    // another file; scan_distinct can no longer be called.
    codes_->remove();
}

void BandedStore::thin()
{
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    const auto width = static_cast<std::size_t>(nb_col);
    // Runs of rows that fit beside the row before and the row after them.
    const std::int32_t rows = std::max<std::int32_t>(1, run_rows(1, 2));
    thinned_ = std::make_unique<CodeSpill>(folder_, "thinned", nb_col, 1);
    std::vector<unsigned char> above;
    std::vector<unsigned char> below(width);
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        CodeGrid part = part_grid(last - first, nb_col, 1);
        read_rows(*classes_, part, first, last);
        // The class file is never changed by thinning, so the next row can be read from it
        // untouched.
        if (last < nb_lig) {
            unsigned char* row = below.data();
            classes_->read(last, &row);
        }
        // The rows beside each run are taken as they are before thinning.
        std::vector<unsigned char> last_row(part.plane(0)[last - first - 1],
                                            part.plane(0)[last - first - 1] + width);
        std::vector<unsigned char*> class_rows(static_cast<std::size_t>(last - first));
        for (std::int32_t i = first; i < last; ++i) {
            class_rows[static_cast<std::size_t>(i - first)] = part.plane(0)[i - first];
        }
        // A null pointer marks the raster's edge. With runs of 3 rows, the second run holds rows 3
        // to 5, with row 2 in `above` and row 6 in `below`.
        thin_rows(class_rows.data(), last - first, nb_col, first > 0 ? above.data() : nullptr,
                  last < nb_lig ? below.data() : nullptr);
        append_rows(*thinned_, part, last - first);
        // The copy was made before thin_rows changed the run, and now becomes the next run's row
        // above.
        above = std::move(last_row);
    }
    thinned_->finish();
    classes_->remove();
}

void BandedStore::write_rows(const RowWriter& write)
{
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t rows = std::max<std::int32_t>(1, run_rows(1, 0));
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        CodeGrid part = part_grid(last - first, geometry_.nb_col, 1);
        read_rows(*thinned_, part, first, last);
        for (std::int32_t i = first; i < last; ++i) {
            // The span points into `part`, which is gone after this run, so the writer must use or
            // copy the bytes during the call.
            write(i, std::span<const unsigned char>(part.plane(0)[i - first],
                                                    static_cast<std::size_t>(geometry_.nb_col)));
        }
    }
    // The file is deleted after the last row, so the rows can be written only once.
    thinned_->remove();
}

} // namespace isoline
