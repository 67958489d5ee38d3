// Vector data made in a test: features given as WKT with an altitude, in a memory layer or a
// GeoPackage file; and the records of a contour file, read back with the program's reader.
#pragma once

#include "common/numbers.h"
#include "gdal_support.h"
#include "read/contour_reader.h"

#include <gtest/gtest.h>
#include <ogrsf_frmts.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace isoline::test {

struct TestFeature {
    std::string wkt; // empty: no geometry
    std::optional<double> elev;
};

// A layer `name` of `type` with a real field ELEV and a text field NAME, in a new dataset of
// the driver ("Memory", or "GPKG" at `path`).
inline OGRLayer& add_layer(GDALDataset& dataset, const std::string& name, OGRwkbGeometryType type,
                           const std::vector<TestFeature>& features,
                           const OGRSpatialReference* srs = nullptr)
{
    std::optional<OGRSpatialReference> copy;
    if (srs != nullptr) {
        copy = *srs;
    }
    OGRLayer* layer = dataset.CreateLayer(name.c_str(), copy ? &*copy : nullptr, type, nullptr);
    EXPECT_NE(layer, nullptr);
    OGRFieldDefn elev("ELEV", OFTReal);
    OGRFieldDefn label("NAME", OFTString);
    EXPECT_EQ(layer->CreateField(&elev), OGRERR_NONE);
    EXPECT_EQ(layer->CreateField(&label), OGRERR_NONE);
    for (const TestFeature& f : features) {
        OGRFeature feature(layer->GetLayerDefn());
        if (f.elev) {
            feature.SetField("ELEV", *f.elev);
        }
        feature.SetField("NAME", "a line");
        if (!f.wkt.empty()) {
            OGRGeometry* geometry = nullptr;
            EXPECT_EQ(OGRGeometryFactory::createFromWkt(f.wkt.c_str(), nullptr, &geometry),
                      OGRERR_NONE)
                << f.wkt;
            feature.SetGeometryDirectly(geometry);
        }
        EXPECT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
    }
    return *layer;
}

inline gis::DatasetPtr new_dataset(const std::string& driver_name, const std::string& path = "")
{
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(driver_name.c_str());
    EXPECT_NE(driver, nullptr) << driver_name;
    gis::DatasetPtr dataset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    EXPECT_TRUE(dataset) << CPLGetLastErrorMsg();
    return dataset;
}

// A GeoPackage at `path` with one layer "contours" of these features.
inline void write_gpkg(const std::string& path, const std::vector<TestFeature>& features,
                       OGRwkbGeometryType type = wkbLineString,
                       const OGRSpatialReference* srs = nullptr)
{
    gis::DatasetPtr dataset = new_dataset("GPKG", path);
    add_layer(*dataset, "contours", type, features, srs);
}

// The coded records of contour file text, after its header, and the header.
struct ReadBack {
    Header header;
    std::vector<Record> records;
};
inline ReadBack read_back(const std::string& text)
{
    MemorySource source(text);
    ContourReader reader(source, "text.cvl");
    ReadBack back;
    back.header = read_header(reader);
    Record record;
    while (reader.next(record)) {
        back.records.push_back(record);
    }
    return back;
}

// The records of a contour file as lines for a GeoPackage: one feature per line-start record,
// its altitude the last altitude record's.
inline std::vector<TestFeature> features_of(const ReadBack& back)
{
    std::vector<TestFeature> features;
    double altitude = 0.0;
    std::string wkt;
    const auto flush = [&] {
        if (!wkt.empty()) {
            features.push_back({wkt + ")", altitude});
            wkt.clear();
        }
    };
    for (const Record& r : back.records) {
        if (r.val == 7) {
            flush();
            altitude = r.dval2;
        } else if (r.val == 1) {
            flush();
            wkt = "LINESTRING (" + shortest(r.dval1) + " " + shortest(r.dval2);
        } else if (r.val == 0) {
            wkt += ", " + shortest(r.dval1) + " " + shortest(r.dval2);
        }
    }
    flush();
    return features;
}

// The message of what `call` throws, or "no error".
inline std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace isoline::test
