// A run on a window: the grid it holds (the window and one cell around it, on the frame), and
// the window's rows cut from that grid's.
#pragma once

#include "convert.h"
#include "window.h"

#include <cstdint>
#include <span>
#include <vector>

namespace isoline {

// The part of the frame that a run on `window` holds: the window and one cell around it, within
// the frame, one cell of the frame at least (for a window beyond it). Its geometry is the
// frame's, with the frame's counts and the part's place in `frame`.
[[nodiscard]] GridGeometry held_grid(const RasterWindow& window);

// Hands `sink` the window's rows from the rows of the grid held for it: background beyond the
// frame.
class WindowRows final : public RowSink {
public:
    WindowRows(const RasterWindow& window, const GridGeometry& held, RowSink& sink);
    void start(const ConvertResult& result) override;
    void row(std::int32_t i, std::span<const unsigned char> bytes) override;
    void done() override;

private:
    // Background rows until window row `upto`.
    void background_until(std::int32_t upto);

    const RasterWindow& window_;
    const GridGeometry& held_;
    RowSink& sink_;
    std::int32_t next_ = 0; // the window's next row
    std::vector<unsigned char> row_;
};

} // namespace isoline
