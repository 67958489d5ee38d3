// The contour text that the conversion draws when the altitudes are counted in the units of an
// interval with a fraction. Each record is read with the program's reader and written again on
// the line it came from, so that every message names the source's own lines.
#pragma once

#include "common/byte_source.h"
#include "read/contour_reader.h"

#include <cstdint>
#include <string>

namespace isoline {

class RewrittenContours final : public ByteSource {
public:
    // Altitudes (those of the header's third record and of the altitude records) times `scale`.
    RewrittenContours(ByteSource& source, const std::string& path, double scale);
    std::size_t read(char* buffer, std::size_t size) override;

private:
    bool refill();
    // A record on its line.
    void append(const Record& record);

    ContourReader reader_;
    double scale_;
    int header_ = 0;
    long line_ = 1;
    std::string pending_;
    std::size_t taken_ = 0;
};

} // namespace isoline
