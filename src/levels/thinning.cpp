// Corner thinning. The pass tests the cells of a row in blocks, every cell of a block the same
// way without a branch, and passes over a block of background alone.
//
// On several threads the inner rows are cut into bands, thinned side by side. A band's first
// and last rows look at rows of the bands beside it, which those may be thinning at the same
// time: copies of those two rows, taken before any band starts, stand in for them. Since the
// pass equals one over an unchanged copy, the result is the same.
#include "levels/thinning.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace isoline {

namespace {

int mask_of(const unsigned char* up, const unsigned char* row, const unsigned char* down, int j,
            unsigned char val)
{
    return (up[j - 1] == val ? bit_nw : 0) | (up[j] == val ? bit_n : 0) |
           (up[j + 1] == val ? bit_ne : 0) | (row[j + 1] == val ? bit_e : 0) |
           (down[j + 1] == val ? bit_se : 0) | (down[j] == val ? bit_s : 0) |
           (down[j - 1] == val ? bit_sw : 0) | (row[j - 1] == val ? bit_w : 0);
}

// The cells of a block of a row: the pass works on a block at a time, reading it and its
// neighbours, writing its cells back in one store.
constexpr int block = 32;

// Thins `count` cells of a row from column j (at most `block`; every one an inner cell). Every
// cell's test is computed without a branch, so that the compiler can test a whole block side by
// side: a corner has one same-class neighbour above or below, one beside it, none on a diagonal.
// The block's cells are written back after all are tested; since clearing a corner changes no
// other cell's test (see thinning.h), it does not matter which of them a neighbour's test saw
// cleared.
inline void thin_cells(unsigned char* row, const unsigned char* up, const unsigned char* down,
                       int j, int count)
{
    std::array<unsigned char, block> out{};
    for (int k = 0; k < count; ++k) {
        const int c = j + k;
        const unsigned char val = row[c];
        const bool north = up[c] == val;
        const bool south = down[c] == val;
        const bool west = row[c - 1] == val;
        const bool east = row[c + 1] == val;
        const bool diagonal =
            (up[c - 1] == val) | (up[c + 1] == val) | (down[c - 1] == val) | (down[c + 1] == val);
        const bool corner =
            (north != south) & (west != east) & !diagonal & (val != background_class);
        out[static_cast<std::size_t>(k)] = corner ? background_class : val;
    }
    std::memcpy(row + j, out.data(), static_cast<std::size_t>(count));
}

// Thins the inner cells of row i, whose neighbours' rows are up and down. A block of background
// alone is passed over.
void thin_row(unsigned char* row, const unsigned char* up, const unsigned char* down, int nb_col)
{
    const int last = nb_col - 1; // the first column not thinned
    int j = 1;
    for (; j + block <= last; j += block) {
        std::uint64_t all = ~std::uint64_t{0};
        for (int k = 0; k < block; k += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, row + j + k, sizeof eight);
            all &= eight;
        }
        if (all != ~std::uint64_t{0}) {
            thin_cells(row, up, down, j, block);
        }
    }
    if (j < last) {
        thin_cells(row, up, down, j, last - j);
    }
}

// Thins rows first_row to last_row - 1 (all inner rows); `above` stands for row first_row - 1
// and `below` for row last_row.
void thin_rows(ClassRaster& tab, int first_row, int last_row, const unsigned char* above,
               const unsigned char* below)
{
    for (int i = first_row; i < last_row; ++i) {
        const unsigned char* up = i == first_row ? above : tab[i - 1];
        const unsigned char* down = i + 1 == last_row ? below : tab[i + 1];
        thin_row(tab[i], up, down, tab.nb_col());
    }
}

} // namespace

void thin_rows(unsigned char* const* rows, int count, int nb_col, const unsigned char* above,
               const unsigned char* below)
{
    const int first = above == nullptr ? 1 : 0;
    const int last = below == nullptr ? count - 1 : count;
    for (int i = first; i < last; ++i) {
        const unsigned char* up = i == 0 ? above : rows[i - 1];
        const unsigned char* down = i + 1 == count ? below : rows[i + 1];
        thin_row(rows[i], up, down, nb_col);
    }
}

int neighbour_mask(const ClassRaster& tab, int i, int j, unsigned char val)
{
    return mask_of(tab[i - 1], tab[i], tab[i + 1], j, val);
}

void thin_corners(ClassRaster& tab, WorkerPool* pool)
{
    const int nb_lig = tab.nb_lig();
    const auto width = static_cast<std::size_t>(tab.nb_col());
    const int inner = nb_lig - 2;
    if (inner < 1) {
        return;
    }
    const int bands = pool == nullptr ? 1 : work_share_count(inner, pool->threads());
    const auto first_of = [&](int band) { return 1 + work_share_start(inner, bands, band); };
    if (bands == 1) {
        thin_rows(tab, 1, nb_lig - 1, tab[0], tab[nb_lig - 1]);
        return;
    }
    // The rows on either side of each band, as they are before any band is thinned.
    std::vector<std::vector<unsigned char>> above(static_cast<std::size_t>(bands));
    std::vector<std::vector<unsigned char>> below(static_cast<std::size_t>(bands));
    for (int band = 0; band < bands; ++band) {
        const unsigned char* up = tab[first_of(band) - 1];
        const unsigned char* down = tab[first_of(band + 1)];
        above[static_cast<std::size_t>(band)].assign(up, up + width);
        below[static_cast<std::size_t>(band)].assign(down, down + width);
    }
    parallel_for(*pool, bands, [&](int band) {
        thin_rows(tab, first_of(band), first_of(band + 1),
                  above[static_cast<std::size_t>(band)].data(),
                  below[static_cast<std::size_t>(band)].data());
    });
}

} // namespace isoline
