// Test pictures of small class rasters and altitude grids. A class raster is written one string
// per row: '.' is the background class, '0'..'9' the classes 0 to 9, 'a'..'z' the classes 10 to
// 35. Comparing pictures makes a failing test print both rasters.
#pragma once

#include "formats.h"
#include "grids.h"

#include <cstddef>
#include <string>
#include <vector>

namespace isoline::class_picture {

using Picture = std::vector<std::string>;

inline unsigned char class_of_char(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned char>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned char>(c - 'a' + 10);
    }
    return background_class;
}

inline char char_of_class(unsigned char k)
{
    if (k == background_class) {
        return '.';
    }
    if (k <= 9) {
        return static_cast<char>('0' + k);
    }
    if (k <= 35) {
        return static_cast<char>('a' + (k - 10));
    }
    return '#'; // a class the pictures cannot name
}

// A raster of picture.size() rows of picture[0].size() cells.
inline ClassRaster raster_of(const Picture& picture)
{
    const int nb_lig = static_cast<int>(picture.size());
    const int nb_col = picture.empty() ? 0 : static_cast<int>(picture.front().size());
    ClassRaster tab(nb_lig, nb_col);
    for (int i = 0; i < nb_lig; ++i) {
        const std::string& row = picture[static_cast<std::size_t>(i)];
        for (int j = 0; j < nb_col; ++j) {
            tab[i][j] = class_of_char(row.at(static_cast<std::size_t>(j)));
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
            row.push_back(char_of_class(tab[i][j]));
        }
        picture.push_back(row);
    }
    return picture;
}

// An altitude grid of rows.size() rows; every cell holds the given altitude (empty_cell for a
// cell on which nothing was drawn).
inline AltitudeGrid altitudes_of(const std::vector<std::vector<double>>& rows)
{
    const int nb_lig = static_cast<int>(rows.size());
    const int nb_col = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    AltitudeGrid dtab(nb_lig, nb_col);
    for (int i = 0; i < nb_lig; ++i) {
        const auto& row = rows[static_cast<std::size_t>(i)];
        for (int j = 0; j < nb_col; ++j) {
            dtab[i][j] = row.at(static_cast<std::size_t>(j));
        }
    }
    return dtab;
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

} // namespace isoline::class_picture
