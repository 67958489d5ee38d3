// Text pictures of small grids for the unit tests: one string per row, one character per cell,
// so that a failed comparison shows the grid.
//
// Class rasters: '.' is the background class, '0'..'9' the classes 0 to 9, 'a'..'z' 10 to 35,
// 'A'..'Z' 36 to 61, '?' any other. Altitude grids: '.' an empty cell (code 0), a legend's symbol
// for a cell of its truncated altitude, '?' any other.
#pragma once

#include "common/formats.h"
#include "common/numbers.h"
#include "grid/altitude_codes.h"
#include "grid/grids.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace isoline::test_support {

using Picture = std::vector<std::string>;
using Cell = std::pair<int, int>; // (row, column)

// ---- class rasters ------------------------------------------------------------------------

inline char class_symbol(unsigned char value)
{
    if (value == background_class) {
        return '.';
    }
    if (value <= 9) {
        return static_cast<char>('0' + value);
    }
    if (value <= 35) {
        return static_cast<char>('a' + (value - 10));
    }
    if (value <= 61) {
        return static_cast<char>('A' + (value - 36));
    }
    return '?';
}

inline unsigned char class_of_symbol(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned char>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned char>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned char>(c - 'A' + 36);
    }
    return background_class;
}

// A raster of picture.size() rows of picture[0].size() cells.
inline ClassRaster raster_of(const Picture& picture)
{
    const int nb_lig = static_cast<int>(picture.size());
    const int nb_col = picture.empty() ? 0 : static_cast<int>(picture.front().size());
    ClassRaster tab(nb_lig, nb_col);
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) {
            tab[i][j] = class_of_symbol(
                picture[static_cast<std::size_t>(i)].at(static_cast<std::size_t>(j)));
        }
    }
    return tab;
}

inline Picture picture_of(const ClassRaster& tab)
{
    Picture picture;
    for (int i = 0; i < tab.nb_lig(); ++i) {
        std::string row;
        for (int j = 0; j < tab.nb_col(); ++j) {
            row += class_symbol(tab[i][j]);
        }
        picture.push_back(row);
    }
    return picture;
}

// The classes of a raster's cells, row by row.
inline std::vector<int> classes_of(const ClassRaster& tab)
{
    std::vector<int> classes;
    for (int i = 0; i < tab.nb_lig(); ++i) {
        for (int j = 0; j < tab.nb_col(); ++j) {
            classes.push_back(tab[i][j]);
        }
    }
    return classes;
}

// ---- altitude grids -----------------------------------------------------------------------

// A symbol of an altitude picture and the truncated altitude it stands for.
struct Legend {
    char symbol;
    std::int32_t altitude;
};

// The raster part of dtab (rows 0..nb_lig-1, columns 0..nb_col-1).
inline Picture altitude_picture(const CodeGrid& dtab, const AltitudeCodes& codes,
                                const std::vector<Legend>& legend)
{
    Picture picture;
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        std::string row;
        for (int j = 0; j < dtab.nb_col(); ++j) {
            const std::uint32_t code = dtab.code(i, j);
            char symbol = code == 0 ? '.' : '?';
            for (const Legend& entry : legend) {
                if (code != 0 && codes.value(code) == entry.altitude) {
                    symbol = entry.symbol;
                }
            }
            row += symbol;
        }
        picture.push_back(row);
    }
    return picture;
}

// An altitude grid with enough planes for `planes`, and the code table of its cells.
struct CodedGrid {
    AltitudeCodes codes;
    CodeGrid dtab;
    CodedGrid(int nb_lig, int nb_col, int planes = 1) : dtab(nb_lig, nb_col)
    {
        while (dtab.planes() < planes) {
            dtab.add_plane();
        }
    }
    // Writes a code into every plane of a cell.
    void put(int i, int j, std::uint32_t code)
    {
        for (int k = 0; k < dtab.planes(); ++k) {
            dtab.plane(k)[i][j] = static_cast<unsigned char>(code >> (8 * k));
        }
    }
};

// A grid of rows.size() rows holding the truncated altitudes of the given ones (empty_cell for a
// cell on which nothing was drawn), with as many planes as its codes need and at least
// `planes`; codes are given in row-major order of first appearance.
inline CodedGrid coded_grid(const std::vector<std::vector<double>>& rows, int planes = 1)
{
    const int nb_lig = static_cast<int>(rows.size());
    const int nb_col = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    AltitudeCodes codes;
    std::vector<std::uint32_t> cells;
    for (const auto& row : rows) {
        for (const double altitude : row) {
            cells.push_back(altitude == empty_cell ? 0 : codes.code_of(integer_part(altitude)));
        }
    }
    CodedGrid grid(nb_lig, nb_col, std::max(planes, CodeGrid::planes_for(codes.size())));
    grid.codes = codes;
    for (int i = 0; i < nb_lig; ++i) {
        for (int j = 0; j < nb_col; ++j) {
            grid.put(i, j, cells[static_cast<std::size_t>(i * nb_col + j)]);
        }
    }
    return grid;
}

// The raster cells of dtab that are not empty, in row-major order.
inline std::vector<Cell> drawn_cells(const CodeGrid& dtab)
{
    std::vector<Cell> cells;
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        for (int j = 0; j < dtab.nb_col(); ++j) {
            if (dtab.code(i, j) != 0) {
                cells.emplace_back(i, j);
            }
        }
    }
    return cells;
}

// Cells of the margin (everything of dtab outside the raster) that no longer hold code 0.
inline std::vector<Cell> changed_margin_cells(const CodeGrid& dtab)
{
    std::vector<Cell> cells;
    for (int i = 0; i < dtab.nb_lig() + grid_margin; ++i) {
        for (int j = 0; j < dtab.nb_col() + grid_margin; ++j) {
            if ((i >= dtab.nb_lig() || j >= dtab.nb_col()) && dtab.code(i, j) != 0) {
                cells.emplace_back(i, j);
            }
        }
    }
    return cells;
}

// What is wrong with a rasterized chain, or "" when nothing is: ordered along its longer axis,
// each step must move by exactly one cell along that axis and by at most one across it.
inline std::string chain_fault(std::vector<Cell> cells, bool rows_longer)
{
    std::sort(cells.begin(), cells.end(), [rows_longer](const Cell& p, const Cell& q) {
        return rows_longer ? p.first < q.first : p.second < q.second;
    });
    for (std::size_t k = 1; k < cells.size(); ++k) {
        const int along = rows_longer ? std::abs(cells[k].first - cells[k - 1].first)
                                      : std::abs(cells[k].second - cells[k - 1].second);
        const int across = rows_longer ? std::abs(cells[k].second - cells[k - 1].second)
                                       : std::abs(cells[k].first - cells[k - 1].first);
        if (along != 1 || across > 1) {
            return "step " + std::to_string(k) + " to (" + std::to_string(cells[k].first) + "," +
                   std::to_string(cells[k].second) + ") moves " + std::to_string(along) +
                   " along and " + std::to_string(across) + " across";
        }
    }
    return "";
}

} // namespace isoline::test_support
