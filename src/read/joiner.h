// The caller's side of the parallel reader: the blocks joined in file order, as the one-thread
// record loop would meet their records.
#pragma once

#include "common/byte_source.h"
#include "common/errors.h"
#include "common/worker_pool.h"
#include "grid/altitude_codes.h"
#include "grid/banded_drawing.h"
#include "grid/grid_setup.h"
#include "read/block.h"
#include "read/block_conversion.h"
#include "read/contour_reader.h"
#include "read/record_loop.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace isoline::parallel_read {

// The caller's side: joins the blocks in file order, as the one-thread loop would meet their
// records: the record spanning the block and the one before, then the block's records.
class Joiner {
public:
    Joiner(const GridGeometry& geometry, AltitudeCodes& codes, const MemoryLimit& memory,
           int planes, const std::string& path)
        : geometry_(geometry), codes_(codes), memory_(memory), planes_(planes), path_(path)
    {
    }

    // Joins a block to those before it. Throws the block's first error in file order; returns
    // the error of a grid whose codes outgrew its memory, where the one-thread loop meets it.
    [[nodiscard]] std::optional<InputError> join(Block& block)
    {
        const long shift = block.first_line - block.true_first_line; // 0 once read again
        const auto absolute = [shift](long line) { return line - shift; };
        for (Field& field : block.made.head) {
            field.line = absolute(field.line);
            pending_.push_back(std::move(field));
        }
        if (pending_.size() == 3) {
            const Record record = join_fields(pending_, path_);
            pending_.clear();
            std::vector<Segment>* target = &block.join.spanning;
            SegmentSink sink(target);
            run_records(std::span(&record, 1), 0, geometry_, CodeGrid::max_planes, codes_, s_, sink,
                        path_);
            if (auto refused = fit_codes(record.line)) {
                return refused;
            }
        }
        block.join.code_before = s_.code;
        block.join.i_before = s_.ideb;
        block.join.j_before = s_.jdeb;
        block.join.event_codes.clear();
        // The block's altitude records, and its first vertex record among them.
        bool vertex_checked = block.made.first_vertex_line == 0;
        for (const AltitudeEvent& event : block.made.events) {
            if (!vertex_checked && block.made.first_vertex_ordinal < event.ordinal) {
                check_first_vertex(block, absolute(block.made.first_vertex_line));
                vertex_checked = true;
            }
            s_.code = codes_.code_of(event.truncated);
            block.join.event_codes.push_back(s_.code);
            if (auto refused = fit_codes(absolute(event.line))) {
                return refused;
            }
            s_.has_alti = true;
            if (event.alti < s_.min_dyn) {
                s_.min_dyn = event.alti;
            }
        }
        if (!vertex_checked) {
            check_first_vertex(block, absolute(block.made.first_vertex_line));
        }
        if (block.made.has_point) {
            s_.ideb = block.made.end_i;
            s_.jdeb = block.made.end_j;
            s_.has_point = true;
        }
        if (block.made.error) {
            std::rethrow_exception(block.made.error);
        }
        for (Field& field : block.made.tail) {
            field.line = absolute(field.line);
            pending_.push_back(std::move(field));
        }
        return std::nullopt;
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
        const bool has_point = !block.made.first_vertex_needs_point || s_.has_point;
        const bool has_alti = !block.made.first_vertex_needs_altitude || s_.has_alti;
        check_vertex(has_point, has_alti, path_, line);
    }
    // The one-thread loop widens the grid at the altitude record that needs it, and stops there
    // when the wider grid does not fit.
    [[nodiscard]] std::optional<InputError> fit_codes(long line)
    {
        while (CodeGrid::planes_for(codes_.size()) > planes_) {
            const std::uint64_t needed =
                grid_bytes(geometry_.nb_lig, geometry_.nb_col, planes_ + 1);
            if (needed > memory_.bytes) {
                return grid_too_wide(codes_, planes_ + 1, needed, memory_, path_, line);
            }
            ++planes_;
        }
        return std::nullopt;
    }

    const GridGeometry& geometry_;
    AltitudeCodes& codes_;
    const MemoryLimit& memory_;
    int planes_;
    const std::string& path_;
    LoopState s_;
    std::vector<Field> pending_;
};

} // namespace isoline::parallel_read
