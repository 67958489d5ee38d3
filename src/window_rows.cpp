// The grid held for a window, and the window's rows cut from it.
#include "window_rows.h"

#include "common/formats.h"

#include <algorithm>

namespace isoline {

namespace {

// The first and the end of the window's cells and one cell around them, within 0..count - 1,
// one cell at least: `first` and `count` the window's, `frame` the frame's.
std::pair<std::int32_t, std::int32_t> held_range(std::int32_t first, std::int32_t count,
                                                 std::int32_t frame)
{
    const std::int64_t low = std::max<std::int64_t>(std::int64_t{first} - 1, 0);
    const std::int64_t high = std::min<std::int64_t>(std::int64_t{first} + count + 1, frame);
    if (low >= high) {
        const auto edge = static_cast<std::int32_t>(low >= frame ? frame - 1 : 0);
        return {edge, edge + 1};
    }
    return {static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
}

} // namespace

GridGeometry held_grid(const RasterWindow& window)
{
    const GridGeometry& f = window.frame;
    const auto [top, bottom] = held_range(window.top, window.nb_lig, f.nb_lig);
    const auto [left, right] = held_range(window.left, window.nb_col, f.nb_col);
    GridGeometry g;
    g.min_x = f.min_x;
    g.min_y = f.min_y;
    g.pix_size = f.pix_size;
    g.pix_height = f.pix_height;
    g.nb_lig = bottom - top;
    g.nb_col = right - left;
    g.frame = DrawingFrame{top, left, f.nb_lig, f.nb_col};
    return g;
}

WindowRows::WindowRows(const RasterWindow& window, const GridGeometry& held, RowSink& sink)
    : window_(window), held_(held), sink_(sink),
      row_(static_cast<std::size_t>(window.nb_col), background_class)
{
}

void WindowRows::start(const ConvertResult& result)
{
    ConvertResult r = result;
    r.nb_lig = window_.nb_lig;
    r.nb_col = window_.nb_col;
    sink_.start(r);
}

void WindowRows::background_until(std::int32_t upto)
{
    std::fill(row_.begin(), row_.end(), background_class);
    for (; next_ < upto; ++next_) {
        sink_.row(next_, row_);
    }
}

void WindowRows::row(std::int32_t i, std::span<const unsigned char> bytes)
{
    const std::int64_t w = std::int64_t{held_.frame->top} + i - window_.top;
    if (w < 0 || w >= window_.nb_lig) {
        return; // a row of the cells around the window
    }
    background_until(static_cast<std::int32_t>(w));
    // The columns that the window and the grid share.
    const std::int64_t from = std::max<std::int64_t>(window_.left, held_.frame->left);
    const std::int64_t to = std::min<std::int64_t>(std::int64_t{window_.left} + window_.nb_col,
                                                   std::int64_t{held_.frame->left} + held_.nb_col);
    if (from < to) {
        const auto in = static_cast<std::size_t>(from - held_.frame->left);
        const auto out = static_cast<std::size_t>(from - window_.left);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(in), to - from,
                    row_.begin() + static_cast<std::ptrdiff_t>(out));
    }
    sink_.row(next_++, row_);
}

void WindowRows::done()
{
    background_until(window_.nb_lig);
    sink_.done();
}

} // namespace isoline
