// Metadata that goes out and comes back: a position read from another program's sidecar, exported,
// read by exiftool and imported again by the program.
#include <gtest/gtest.h>

#include <fstream>

#include "roundtrip_support.hpp"

namespace vm::engine::test_roundtrip {
namespace {

// An XMP sidecar holding only a position.
void write_sidecar(const fs::path& path, std::string_view lat, std::string_view lon) {
    std::ofstream(path) << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                           "<rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                           "exif:GPSLatitude=\""
                        << lat << "\" exif:GPSLongitude=\"" << lon << "\"/></rdf:RDF></x:xmpmeta>";
}

// exiftool's numeric reading of a file's position ("lat lon"), empty without one.
std::string exiftool_position(const fs::path& file) {
    return run_tool("exiftool -n -s3 -GPSLatitude -GPSLongitude '" + file.string() + "' | paste -sd ' '")
        .second;
}

// Positions in sidecars as other programs write them: signed decimal degrees come in, go out into the
// export's EXIF and XMP, read by exiftool, and come back through the program's import; a position off
// the Earth is not read, so nothing of it goes out.
TEST(ExportMetadata, SidecarPositionsRoundTripAndImpossibleOnesStayOut) {
    Library lib;
    struct Row {
        const char* name;
        const char* lat;
        const char* lon;
        std::optional<std::pair<double, double>> gps;
    };
    const Row rows[] = {
        {"decimal", "-33.8568", "151.2153", std::pair{-33.8568, 151.2153}},
        {"hemisphere", "33,51.408S", "151,12.918E", std::pair{-33.8568, 151.2153}},
        {"off-earth", "95,0.0N", "200,0.0E", std::nullopt},
    };
    constexpr double kExifPrecision = 1e-6;  // EXIF stores milliseconds of arc
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        files.push_back(lib.root / fmt::format("{}.png", rows[i].name));
        ASSERT_TRUE(write_png(files.back(), random_picture(32, 24, static_cast<std::uint32_t>(i + 1))));
        write_sidecar(lib.root / fmt::format("{}.xmp", rows[i].name), rows[i].lat, rows[i].lon);
    }
    const auto ids = lib.import(files);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const auto imported = lib.session->catalog().photo(ids[i])->meta.gps;
        EXPECT_EQ(imported.has_value(), row.gps.has_value());
        if (imported.has_value() != row.gps.has_value()) continue;
        if (row.gps) {
            EXPECT_NEAR(imported->first, row.gps->first, 1e-9);
            EXPECT_NEAR(imported->second, row.gps->second, 1e-9);
        }
        auto out = lib.export_photos({ids[i]}, lib.root / "out", R"({"format":"jpeg"})");
        ASSERT_TRUE(out) << out.error();
        if (have_tool("exiftool")) {
            const std::string read = exiftool_position(out->front());
            if (!row.gps) {
                EXPECT_EQ(read.find_first_not_of(" \n"), std::string::npos) << read;
            } else {
                double lat = 0, lon = 0;
                ASSERT_EQ(std::sscanf(read.c_str(), "%lf %lf", &lat, &lon), 2) << read;
                EXPECT_NEAR(lat, row.gps->first, kExifPrecision);
                EXPECT_NEAR(lon, row.gps->second, kExifPrecision);
            }
        }
        const auto again = lib.import({out->front()});
        const auto back = lib.session->catalog().photo(again.front())->meta.gps;
        ASSERT_EQ(back.has_value(), row.gps.has_value());
        if (row.gps) {
            EXPECT_NEAR(back->first, row.gps->first, kExifPrecision);
            EXPECT_NEAR(back->second, row.gps->second, kExifPrecision);
        }
    }
}

}  // namespace
}  // namespace vm::engine::test_roundtrip
