// Organising commands end to end: the built program without a window, driven over its control
// channel on a library of copied sample photos; after a SIGKILL the reopened library, the files and
// "prefs.json" hold every acknowledged change.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <engine/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <string>

#include "driven_library.hpp"

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using testing::Remote;
using testing::slurp;

struct PhotoLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";

    // Photos 1-3: copies of the geotagging sample without its GPS tags; 4: the tinydng raw.
    void build() {
        fs::create_directories(photos);
        const fs::path jpeg = testing::sample_dir() / "gpx" / "FurnaceCreekInn.jpg";
        std::string paths;
        for (int i = 1; i <= 3; ++i) {
            const fs::path to = photos / fmt::format("IMG_{}.jpg", i);
            const std::string strip =
                fmt::format("exiftool -q -gps:all= -o '{}' '{}'", to.string(), jpeg.string());
            ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
            paths += fmt::format("\"{}\",", to.string());
        }
        const fs::path raw = photos / "IMG_7.dng";
        fs::copy_file(testing::sample_dir() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                      raw);
        paths += fmt::format("\"{}\"", raw.string());
        const std::string out = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
};

TEST(OrganiseProgram, CommandsOfEveryGroupSurviveAKill) {
    PhotoLibrary lib;
    lib.build();
    std::string snapshot;
    {
        Remote remote(lib);
        remote.ok("library.select", R"({"ids":[1]})");
        // Stacks and virtual copies.
        EXPECT_EQ(json::to_string(remote.ok("photo.virtualCopy", R"({"ids":[1]})")), R"({"ids":[5]})");
        EXPECT_EQ(json::to_string(remote.ok("stack.group", R"({"ids":[2,3],"collapsed":false})")),
                  R"({"count":2,"stack":2})");
        EXPECT_EQ(remote.error("stack.split", R"({"id":2})"),
                  "invalid parameters for `stack.split`: pick a photo below the top of a stack");
        // Capture times (the files' own, as the camera wrote them) and GPS from the track log (the
        // camera clock ran at UTC-8).
        remote.ok("photo.setCaptureTime", R"({"ids":[1,2,3],"time":"2008-05-08T09:54:28","each":true})");
        EXPECT_EQ(
            json::to_string(remote.ok("photo.setCaptureTime", R"({"ids":[3],"hours":-1.5,"shift":30})")),
            R"({"captured":["2008-05-08T08:24:58"],"changed":1})");
        const json::Value tagged =
            remote.ok("photo.autoTagTracklog",
                      fmt::format(R"({{"ids":[1,2],"path":"{}","offset":-8}})",
                                  (testing::sample_dir() / "gpx" / "FurnaceCreekInn.gpx").string()));
        EXPECT_EQ(tagged.find("tagged")->as_u64(), 2u) << json::to_string(tagged);
        EXPECT_EQ(remote.error("photo.autoTagTracklog", R"({"ids":[1],"gpx":"<gpx/>","offset":"+20:00"})"),
                  "invalid parameters for `photo.autoTagTracklog`: the track log has no timed track points");
        // Label names and sets.
        EXPECT_EQ(json::to_string(remote.ok("label.applySet", R"({"name":"review"})")), R"({"changed":5})");
        remote.ok("label.saveSet", R"({"name":"Mine"})");
        // Keywords and keyword sets.
        remote.ok("photo.setMeta", R"({"ids":[1,2],"addKeywords":["Places|Death Valley"]})");
        remote.ok("library.filter", R"({"keyword":"Places|Death Valley"})");
        EXPECT_EQ(json::to_string(remote.ok("keyword.rename", R"({"from":"Places","to":"Trips"})")),
                  R"({"changed":2})");
        remote.ok("keyword.saveSet", R"({"name":"Desert","keywords":["Trips|Death Valley","Sand"]})");
        // Metadata and filter presets.
        remote.ok("metadata.savePreset", R"({"name":"Me","fields":{"creator":"A. Photographer"}})");
        EXPECT_EQ(json::to_string(remote.ok("metadata.applyPreset", R"({"name":"me","ids":[3]})")),
                  R"({"changed":1})");
        remote.ok("filter.savePreset", R"({"name":"Desert"})");
        EXPECT_EQ(
            remote.error("metadata.savePreset", R"({"name":"x","fields":{"rating":1}})"),
            "invalid parameters for `metadata.savePreset`: unknown field `rating` (title, caption, "
            "copyright, "
            "copyrightStatus, usageTerms, copyrightUrl, creator, location, city, state, country, keywords)");
        // DNG conversion: the library's raw is already a DNG.
        EXPECT_EQ(json::to_string(remote.ok("photo.convertToDng", R"({"ids":[4]})")),
                  R"({"converted":[],"skipped":[[4,"already a DNG"]]})");
        ::kill(remote.program->pid(), SIGKILL);
        (void)remote.program->wait();
    }

    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_EQ(s.catalog.photo(catalog::PhotoId(5))->copy_name, "Copy 1");
    EXPECT_EQ(s.catalog.photo(catalog::PhotoId(3))->captured, "2008-05-08T08:24:58");
    EXPECT_EQ(s.catalog.photo(catalog::PhotoId(3))->meta.creator, "A. Photographer");
    EXPECT_EQ(s.catalog.photo(catalog::PhotoId(1))->meta.keywords,
              (std::vector<std::string>{"Trips|Death Valley"}));
    EXPECT_EQ(s.catalog.label_name(catalog::ColorLabel::Green), "Approved");
    const auto gps = s.catalog.photo(catalog::PhotoId(2))->meta.gps;
    ASSERT_TRUE(gps);
    EXPECT_NEAR(gps->first, 36.44833, 0.0003);
    EXPECT_NEAR(gps->second, -116.855, 0.0003);
    ASSERT_EQ(s.prefs.keyword_sets.size(), 1u);
    EXPECT_EQ(s.prefs.keyword_sets[0].name, "Desert");
    ASSERT_EQ(s.prefs.label_sets.size(), 1u);
    ASSERT_EQ(s.prefs.metadata_presets.size(), 1u);
    ASSERT_EQ(s.prefs.filter_presets.size(), 1u);
    EXPECT_NE(json::to_string(s.prefs.filter_presets[0].filter).find("Trips|Death Valley"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(lib.photos / "IMG_7.dng"));
    EXPECT_FALSE(fs::exists(lib.photos / "IMG_7-2.dng"));
}

}  // namespace
}  // namespace vm::app
