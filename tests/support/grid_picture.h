// Text pictures of small grids for the unit tests: one string per row, one character per cell,
// so that a failed comparison shows the grid. Altitudes are drawn with a legend of symbols;
// classes with one character per class.
#pragma once

#include "formats.h"
#include "grids.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace isoline::test_support {

using Picture = std::vector<std::string>;
using Cell = std::pair<int, int>; // (row, column)

// A symbol of an altitude picture and the altitude it stands for.
struct Legend {
    char symbol;
    double altitude;
};

// The raster part of dtab (rows 0..nb_lig-1, columns 0..nb_col-1): '.' for an empty cell, the
// legend's symbol for a cell holding exactly its altitude, '?' for any other value.
inline Picture altitude_picture(const AltitudeGrid& dtab, const std::vector<Legend>& legend)
{
    Picture picture;
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        std::string row;
        for (int j = 0; j < dtab.nb_col(); ++j) {
            const double value = dtab[i][j];
            char symbol = value == empty_cell ? '.' : '?';
            for (const Legend& entry : legend) {
                if (value == entry.altitude) {
                    symbol = entry.symbol;
                }
            }
            row += symbol;
        }
        picture.push_back(row);
    }
    return picture;
}

// The reverse: writes the legend's altitude into every cell of dtab whose symbol is in the
// legend, and the empty-cell value where the picture has '.'. Other cells are left alone.
inline void draw_picture(AltitudeGrid& dtab, const Picture& picture,
                         const std::vector<Legend>& legend)
{
    for (int i = 0; i < static_cast<int>(picture.size()) && i < dtab.nb_lig(); ++i) {
        const std::string& row = picture[static_cast<std::size_t>(i)];
        for (int j = 0; j < static_cast<int>(row.size()) && j < dtab.nb_col(); ++j) {
            const char symbol = row[static_cast<std::size_t>(j)];
            if (symbol == '.') {
                dtab[i][j] = empty_cell;
            }
            for (const Legend& entry : legend) {
                if (symbol == entry.symbol) {
                    dtab[i][j] = entry.altitude;
                }
            }
        }
    }
}

// Character of a class: '.' for the background, '1'..'9' for 1..9, 'a'..'z' for 10..35,
// 'A'..'Z' for 36..61, '?' beyond.
inline char class_symbol(unsigned char value)
{
    if (value == background_class) {
        return '.';
    }
    if (value >= 1 && value <= 9) {
        return static_cast<char>('0' + value);
    }
    if (value >= 10 && value <= 35) {
        return static_cast<char>('a' + (value - 10));
    }
    if (value >= 36 && value <= 61) {
        return static_cast<char>('A' + (value - 36));
    }
    return '?';
}

inline Picture class_picture(const ClassRaster& tab)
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

// The reverse of class_picture for the symbols it produces ('?' and unknown symbols: 0).
inline void fill_classes(ClassRaster& tab, const Picture& picture)
{
    for (int i = 0; i < static_cast<int>(picture.size()) && i < tab.nb_lig(); ++i) {
        const std::string& row = picture[static_cast<std::size_t>(i)];
        for (int j = 0; j < static_cast<int>(row.size()) && j < tab.nb_col(); ++j) {
            const char c = row[static_cast<std::size_t>(j)];
            int value = 0;
            if (c == '.') {
                value = background_class;
            } else if (c >= '1' && c <= '9') {
                value = c - '0';
            } else if (c >= 'a' && c <= 'z') {
                value = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'Z') {
                value = c - 'A' + 36;
            }
            tab[i][j] = static_cast<unsigned char>(value);
        }
    }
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

// The raster cells of dtab that are not empty, in row-major order.
inline std::vector<Cell> drawn_cells(const AltitudeGrid& dtab)
{
    std::vector<Cell> cells;
    for (int i = 0; i < dtab.nb_lig(); ++i) {
        for (int j = 0; j < dtab.nb_col(); ++j) {
            if (dtab[i][j] != empty_cell) {
                cells.emplace_back(i, j);
            }
        }
    }
    return cells;
}

// Cells of the margin (everything of dtab outside the raster) that no longer hold their start
// value: the empty-cell value in row nb_lig and column nb_col, 0 beyond.
inline std::vector<Cell> changed_margin_cells(const AltitudeGrid& dtab)
{
    std::vector<Cell> cells;
    for (int i = 0; i < dtab.nb_lig() + grid_margin; ++i) {
        for (int j = 0; j < dtab.nb_col() + grid_margin; ++j) {
            if (i < dtab.nb_lig() && j < dtab.nb_col()) {
                continue;
            }
            const double start = (i <= dtab.nb_lig() && j <= dtab.nb_col()) ? empty_cell : 0.0;
            if (dtab[i][j] != start) {
                cells.emplace_back(i, j);
            }
        }
    }
    return cells;
}

} // namespace isoline::test_support
