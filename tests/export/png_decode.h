// A small PNG reader for the exporter's tests, written on zlib alone so that it checks the
// file's structure independently of the library that wrote it: 8-bit palette images only.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace isoline::test {

// Reads a palette PNG in one pass over its chunks, checking each CRC, and gathers the compressed
// data, which is inflated and unfiltered only after the last chunk. Anything that does not fit
// raises std::runtime_error, so a returned DecodedPng has passed the format, size and filter
// checks. Its indices are palette positions, not colours: the pixel at row r, column c is
// indices[r * width + c].
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    std::vector<std::array<unsigned char, 3>> palette;
    bool has_transparency = false;
    std::string indices; // height x width bytes, row by row
};

// The cast to unsigned char matters where char is signed: a byte of 0x80 or more would otherwise
// set all the higher bits. The bytes 00 00 01 2C give 300.
inline std::uint32_t big_endian(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Picks whichever of left, above and upper left is nearest to a + b - c. With a = 10, b = 20, c =
// 12, p is 18 and the distances are 8, 2 and 6, so b is returned. Ties go to a, then b, an order
// the encoder shares.
inline int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

inline DecodedPng decode_png(std::string_view file)
{
    constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    if (file.substr(0, 8) != signature) {
        throw std::runtime_error("no PNG signature");
    }
    DecodedPng png;
    std::string compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = big_endian(file, at);
        const std::string_view type = file.substr(at + 4, 4);
        const std::string_view data = file.substr(at + 8, length);
        const std::uint32_t crc = big_endian(file, at + 8 + length);
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the count length + 4.
        const auto* typed = reinterpret_cast<const Bytef*>(file.data() + at + 4);
        if (crc32(0L, typed, static_cast<uInt>(length + 4)) != crc) {
            throw std::runtime_error("bad CRC in " + std::string(type));
        }
        if (type == "IHDR") {
            png.width = big_endian(data, 0);
            png.height = big_endian(data, 4);
            png.bit_depth = static_cast<unsigned char>(data[8]);
            png.colour_type = static_cast<unsigned char>(data[9]);
        } else if (type == "PLTE") {
            for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
                png.palette.push_back({static_cast<unsigned char>(data[i]),
                                       static_cast<unsigned char>(data[i + 1]),
                                       static_cast<unsigned char>(data[i + 2])});
            }
        } else if (type == "tRNS") {
            png.has_transparency = true;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            compressed += data;
        }
        at += 12 + length;
    }
    if (png.bit_depth != 8 || png.colour_type != 3) {
        throw std::runtime_error("not an 8-bit palette PNG");
    }
    // At 8 bits a pixel is one byte, and each row has its filter byte in front. A 3 x 2 image
    // inflates to 8 bytes, its second row starting at 4.
    const std::size_t stride = png.width;
    std::string filtered((stride + 1) * png.height, '\0');
    uLongf size = static_cast<uLongf>(filtered.size());
    if (uncompress(reinterpret_cast<Bytef*>(filtered.data()), &size,
                   reinterpret_cast<const Bytef*>(compressed.data()),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        size != filtered.size()) {
        throw std::runtime_error("IDAT does not inflate to the image size");
    }
    // Undo the row filters; one byte per pixel, so the left neighbour is one byte back.
    png.indices.assign(stride * png.height, '\0');
    for (std::size_t row = 0; row < png.height; ++row) {
        const auto filter = static_cast<unsigned char>(filtered[row * (stride + 1)]);
        for (std::size_t x = 0; x < stride; ++x) {
            const int raw = static_cast<unsigned char>(filtered[row * (stride + 1) + 1 + x]);
            // Neighbours come from the bytes already restored, so rows and columns must be worked
            // through in ascending order.
            const auto at = [&](std::size_t r, std::size_t c) {
                return static_cast<int>(static_cast<unsigned char>(png.indices[r * stride + c]));
            };
            const int a = x > 0 ? at(row, x - 1) : 0;
            const int b = row > 0 ? at(row - 1, x) : 0;
            const int c = x > 0 && row > 0 ? at(row - 1, x - 1) : 0;
            int value = raw;
            switch (filter) {
            case 0:
                break;
            case 1:
                value += a;
                break;
            case 2:
                value += b;
                break;
            case 3:
                value += (a + b) / 2;
                break;
            case 4:
                value += paeth(a, b, c);
                break;
            default:
                throw std::runtime_error("unknown row filter");
            }
            // Filter sums wrap modulo 256: raw 250 plus a left neighbour of 10 gives 4.
            png.indices[row * stride + x] = static_cast<char>(value & 0xff);
        }
    }
    return png;
}

} // namespace isoline::test
