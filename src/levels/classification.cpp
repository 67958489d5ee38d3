// The classification, in constant time per cell whatever the number of levels.
#include "levels/classification.h"

#include "common/text_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace isoline {

std::string progress_line(int row) { return format("\tline %d        \r       ", row); }

std::vector<unsigned char> class_table(const AltitudeCodes& codes, const LevelTable& levels)
{
    std::vector<unsigned char> table(codes.size());
    for (std::size_t code = 0; code < table.size(); ++code) {
        // Code 0 is an empty cell, whose altitude -99999 matches only a level of exactly -99999.
        table[code] = levels.class_of(codes.value(static_cast<std::uint32_t>(code)));
    }
    return table;
}

void classify_rows(CodeGrid& dtab, const std::vector<unsigned char>& table, int first_row,
                   int last_row)
{
    const auto width = static_cast<std::size_t>(dtab.nb_col());
    BytePlane& low = dtab.plane(0);
    if (dtab.planes() == 1) {
        // Most cells are empty: a block of 32 empty cells at once takes the class of code 0. A
        // block that holds a line has every cell looked up, without a branch a cell.
        constexpr std::size_t block = 32;
        std::array<unsigned char, block> empty_block{};
        empty_block.fill(table[0]);
        const unsigned char* const classes = table.data();
        for (int i = first_row; i < last_row; ++i) {
            unsigned char* row = low[i];
            std::size_t j = 0;
            for (; j + block <= width; j += block) {
                std::uint64_t any = 0;
                for (std::size_t k = 0; k < block; k += 8) {
                    std::uint64_t eight = 0;
                    std::memcpy(&eight, row + j + k, sizeof eight);
                    any |= eight;
                }
                if (any == 0) {
                    std::memcpy(row + j, empty_block.data(), block);
                    continue;
                }
                for (std::size_t k = j; k < j + block; ++k) {
                    row[k] = classes[row[k]];
                }
            }
            for (; j < width; ++j) {
                row[j] = classes[row[j]];
            }
        }
        return;
    }
    for (int i = first_row; i < last_row; ++i) {
        unsigned char* row = low[i];
        for (std::size_t j = 0; j < width; ++j) {
            row[j] = table[dtab.code(i, static_cast<int>(j))];
        }
    }
}

ClassRaster classify(CodeGrid&& dtab, const AltitudeCodes& codes, const LevelTable& levels,
                     const RowProgress& progress, WorkerPool* pool)
{
    const std::vector<unsigned char> table = class_table(codes, levels);
    const int nb_lig = dtab.nb_lig();
    if (pool == nullptr || pool->threads() == 1) {
        // The report for row 200 (counted from 1) comes before that row is classified, and so
        // on.
        int first = 0;
        for (int row = progress_step; row <= nb_lig; row += progress_step) {
            classify_rows(dtab, table, first, row - 1);
            if (progress) {
                progress(row);
            }
            first = row - 1;
        }
        classify_rows(dtab, table, first, nb_lig);
    } else {
        // Bands side by side; the reports follow, in the order of their rows.
        const int bands = work_share_count(nb_lig, pool->threads());
        parallel_for(*pool, bands, [&](int band) {
            classify_rows(dtab, table, work_share_start(nb_lig, bands, band),
                          work_share_start(nb_lig, bands, band + 1));
        });
        for (int row = progress_step; row <= nb_lig && progress; row += progress_step) {
            progress(row);
        }
    }
    return ClassRaster(dtab.release_to_first_plane());
}

} // namespace isoline
