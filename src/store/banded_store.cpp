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
            bytes_[k] = static_cast<unsigned char>(code >> (8 * k));
        }
    }
    void operator()(std::int32_t i, std::int32_t j) const
    {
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

// A grid of `rows` rows and `planes` planes, filled on the pool: made once for the runs of a
// phase, each run using its first rows.
CodeGrid part_grid(std::int32_t rows, std::int32_t nb_col, int planes, WorkerPool& pool)
{
    CodeGrid part(rows, nb_col, &pool);
    while (part.planes() < planes) {
        part.add_plane();
    }
    return part;
}

// Rows 0 to count - 1 of every plane of `part` back to zero, on the pool.
void clear_rows(CodeGrid& part, std::int32_t count, WorkerPool& pool)
{
    for (int k = 0; k < part.planes(); ++k) {
        fill_rows(part.plane(k).rows(), 0, count, static_cast<std::size_t>(part.nb_col()), 0,
                  &pool);
    }
}

// Runs body(first, last) on the pool for the work bands of rows 0 to count - 1.
template <typename Body> void in_work_bands(WorkerPool& pool, std::int32_t count, Body&& body)
{
    const int bands = work_band_count(count, pool.threads());
    parallel_for(pool, bands, [&](int band) {
        body(work_band_start(count, bands, band), work_band_start(count, bands, band + 1));
    });
}

// The planes of row i of `part`, for a spill file.
std::vector<unsigned char*> row_planes(CodeGrid& part, std::int32_t i)
{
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
                                std::int32_t band_rows, int threads)
{
    if (band_rows < 1) {
        throw budget_too_small(budget, geometry.nb_col, 1, threads);
    }
    return std::min(band_rows, geometry.nb_lig);
}

} // namespace

BandedStore::BandedStore(const GridGeometry& geometry, const StoreOptions& options,
                         WorkerPool& pool, std::int32_t band_rows)
    : geometry_(geometry), budget_(options.budget), pool_(pool),
      most_rows_(options.band_rows.value_or(INT32_MAX)),
      strip_rows_(checked_strip_rows(geometry, options.budget, band_rows, pool.threads())),
      folder_(options.spill_parent),
      strips_(geometry.nb_lig,
              static_cast<int>((std::int64_t{geometry.nb_lig} + strip_rows_ - 1) / strip_rows_)),
      spill_(folder_, strips_.count())
{
}

BandedStore::~BandedStore() = default;

std::int32_t BandedStore::run_rows(int planes, std::int32_t beside) const
{
    return std::min(most_rows_,
                    rows_in_budget(geometry_.nb_col, planes, budget_.bytes, pool_.threads()) -
                        beside);
}

Drawn BandedStore::read_and_draw(ContourReader& reader, ByteSource& rest, AltitudeCodes& codes)
{
    const double min_dyn = spill_segments(reader, rest, codes);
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
            run_records(batch, 0, geometry_, CodeGrid::max_planes, codes, s, sink, reader.path());
            if (buffer.size() >= (std::size_t{1} << 16)) {
                flush();
            }
        }
        flush();
        min_dyn = s.min_dyn;
    } else {
        min_dyn = spill_in_parallel(reader, rest, geometry_, codes, pool_,
                                    block_for(budget_.bytes, pool_.threads()), strips_,
                                    [this](int strip, std::span<const Segment> segments) {
                                        spill_.append(strip, segments);
                                    });
    }
    spill_.finish();
    return min_dyn;
}

void BandedStore::draw_strips()
{
    const std::int32_t rows = run_rows(planes_, 0);
    if (rows < 1) {
        throw budget_too_small(budget_, geometry_.nb_col, planes_, pool_.threads());
    }
    codes_ = std::make_unique<CodeSpill>(folder_, "codes", geometry_.nb_col, planes_);
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t nb_col = geometry_.nb_col;
    std::int32_t tallest = 0;
    for (int strip = 0; strip < strips_.count(); ++strip) {
        tallest = std::max(tallest, strips_.first_row(strip + 1) - strips_.first_row(strip));
    }
    // One part grid for every run, cleared before each but the first.
    CodeGrid part = part_grid(std::min(rows, tallest), nb_col, planes_, pool_);
    bool used = false;
    for (int strip = 0; strip < strips_.count(); ++strip) {
        const std::int32_t strip_end = strips_.first_row(strip + 1);
        for (std::int32_t first = strips_.first_row(strip); first < strip_end; first += rows) {
            const std::int32_t last = std::min(strip_end, first + rows);
            if (used) {
                clear_rows(part, last - first, pool_);
            }
            used = true;
            // The part's rows side by side, each writing only its own.
            const int sides = work_band_count(last - first, pool_.threads());
            const Bands within(last - first, sides);
            const bool keep = last < strip_end;
            spill_.read(
                strip,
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
                                    if (i >= low && i < high) {
                                        paint(i, j);
                                    }
                                };
                                trace_on_raster(nb_lig, nb_col, s.ideb, s.jdeb, s.ifin, s.jfin,
                                                rows_of_side);
                            }
                        });
                    });
                },
                keep);
            append_rows(*codes_, part, last - first);
        }
    }
    codes_->finish();
}

DistinctValues BandedStore::scan_distinct(const AltitudeCodes& codes)
{
    const std::int32_t rows = run_rows(planes_, 0);
    FirstCodes first_found;
    CodeGrid part = part_grid(std::min(rows, geometry_.nb_lig), geometry_.nb_col, planes_, pool_);
    for (std::int32_t first = 0; first < geometry_.nb_lig && first_found.size() < distinct_wanted;
         first += rows) {
        const std::int32_t last = std::min(geometry_.nb_lig, first + rows);
        read_rows(*codes_, part, first, last);
        merge_first_codes(first_found, first_codes(part, 0, last - first));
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
    CodeGrid part = part_grid(std::min(rows, nb_lig), geometry_.nb_col, planes_, pool_);
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        read_rows(*codes_, part, first, last);
        // The run's classes side by side, then its progress reports (rows 200, 400, ...) in
        // order, as in memory.
        in_work_bands(pool_, last - first, [&](std::int32_t from, std::int32_t to) {
            classify_rows(part, table, from, to);
        });
        for (std::int32_t row = (first / progress_step + 1) * progress_step;
             row <= last && progress; row += progress_step) {
            progress(row);
        }
        for (std::int32_t i = 0; i < last - first; ++i) {
            unsigned char* const row = part.plane(0)[i];
            classes_->append(&row);
        }
    }
    classes_->finish();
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
    CodeGrid part = part_grid(std::min(rows, nb_lig), nb_col, 1, pool_);
    unsigned char* const* class_rows = part.plane(0).rows();
    // The rows beside each work band, as they are before thinning.
    std::vector<std::vector<unsigned char>> beside;
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        const std::int32_t count = last - first;
        read_rows(*classes_, part, first, last);
        if (last < nb_lig) {
            unsigned char* row = below.data();
            classes_->read(last, &row);
        }
        std::vector<unsigned char> last_row(class_rows[count - 1], class_rows[count - 1] + width);
        const int bands = work_band_count(count, pool_.threads());
        beside.resize(2 * static_cast<std::size_t>(bands));
        for (int band = 0; band < bands; ++band) {
            const std::int32_t from = work_band_start(count, bands, band);
            const std::int32_t to = work_band_start(count, bands, band + 1);
            const auto b = static_cast<std::size_t>(band);
            if (from > 0) {
                beside[2 * b].assign(class_rows[from - 1], class_rows[from - 1] + width);
            }
            if (to < count) {
                beside[2 * b + 1].assign(class_rows[to], class_rows[to] + width);
            }
        }
        parallel_for(pool_, bands, [&](int band) {
            const std::int32_t from = work_band_start(count, bands, band);
            const std::int32_t to = work_band_start(count, bands, band + 1);
            const auto b = static_cast<std::size_t>(band);
            const unsigned char* up = from > 0    ? beside[2 * b].data()
                                      : first > 0 ? above.data()
                                                  : nullptr;
            const unsigned char* down = to < count      ? beside[2 * b + 1].data()
                                        : last < nb_lig ? below.data()
                                                        : nullptr;
            thin_rows(class_rows + from, to - from, nb_col, up, down);
        });
        append_rows(*thinned_, part, count);
        above = std::move(last_row);
    }
    thinned_->finish();
    classes_->remove();
}

void BandedStore::write_rows(const RowWriter& write)
{
    const std::int32_t nb_lig = geometry_.nb_lig;
    const std::int32_t rows = std::max<std::int32_t>(1, run_rows(1, 0));
    CodeGrid part = part_grid(std::min(rows, nb_lig), geometry_.nb_col, 1, pool_);
    for (std::int32_t first = 0; first < nb_lig; first += rows) {
        const std::int32_t last = std::min(nb_lig, first + rows);
        read_rows(*thinned_, part, first, last);
        for (std::int32_t i = first; i < last; ++i) {
            write(i, std::span<const unsigned char>(part.plane(0)[i - first],
                                                    static_cast<std::size_t>(geometry_.nb_col)));
        }
    }
    thinned_->remove();
}

} // namespace isoline
