// Organising commands end to end: the built program without a window, driven over its control
// channel on a library of copied sample photos; after a SIGKILL the reopened library, the files and
// "prefs.json" hold every acknowledged change.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <raw/probe.hpp>
#include <same_bytes.hpp>
#include <string>
#include <variant>
#include <vector>

#include "driven_library.hpp"
#include "maker_raws.hpp"
#include "peer.hpp"

namespace vm::app::organise_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;
using testing::slurp;

// Ids follow the order of the paths that build adds, so the three JPEGs become 1 to 3 and the raw
// 4, and the first id free for the virtual copy in the test is 5.
struct PhotoLibrary : testing::DrivenLibrary {
    // Initialised from the base's `home`, which exists by then because bases are constructed
    // before a derived struct's members.
    fs::path photos = home.path / "photos";

    // Photos 1-3: copies of the geotagging sample without its GPS tags; 4: the tinydng raw.
    void build() {
        fs::create_directories(photos);
        const fs::path jpeg = testing::sample_dir() / "gpx" / "FurnaceCreekInn.jpg";
        std::string paths;
        for (int i = 1; i <= 3; ++i) {
            const fs::path to = photos / fmt::format("IMG_{}.jpg", i);
            // With -o, exiftool writes a new file and leaves the shared sample as it was. With the
            // GPS tags gone, the position checked after the reopen has to come from the track log.
            const std::string strip =
                fmt::format("exiftool -q -gps:all= -o '{}' '{}'", to.string(), jpeg.string());
            // ASSERT macros return from the enclosing function without a value, so build has to
            // return void.
            ASSERT_EQ(std::system(strip.c_str()), 0) << strip;
            // The trailing comma is right for each JPEG because the raw's path is appended last,
            // without one.
            paths += fmt::format("\"{}\",", to.string());
        }
        const fs::path raw = photos / "IMG_7.dng";
        fs::copy_file(testing::sample_dir() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                      raw);
        paths += fmt::format("\"{}\"", raw.string());
        // fmt turns the doubled braces into single ones, giving one newline-terminated step such
        // as {"step":"addFiles","paths":["…/IMG_1.jpg",…]}.
        const std::string out = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
};

// The names of the files in `folder`, sorted.
std::vector<std::string> files_in(const fs::path& folder) {
    // Directory iteration has no specified order, so the names are sorted before they are compared
    // with a fixed list.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Both lists must stay in byte order to match files_in. They name the folder's whole content, so a
// leftover or additional file fails the comparison too.
const std::vector<std::string> kOriginalNames{"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_7.dng"};
const std::vector<std::string> kNewNames{"IMG_7.dng", "Trip_01.jpg", "Trip_02.jpg", "Trip_03.jpg"};

TEST(OrganiseProgram, CommandsOfEveryGroupSurviveAKill) {
    PhotoLibrary lib;
    lib.build();
    std::string snapshot;
    {
        Remote remote(lib);
        remote.ok("library.select", R"({"ids":[1]})");
        // Stacks and virtual copies.
        EXPECT_EQ(json::to_string(remote.ok("photo.virtualCopy", R"({"ids":[1]})")), R"({"ids":[5]})");
        // Photo 2 ends up on top of this stack, which is why splitting at it is refused next.
        EXPECT_EQ(json::to_string(remote.ok("stack.group", R"({"ids":[2,3],"collapsed":false})")),
                  R"({"count":2,"stack":2})");
        EXPECT_EQ(remote.error("stack.split", R"({"id":2})"),
                  "invalid parameters for `stack.split`: pick a photo below the top of a stack");
        // Capture times (the files' own, as the camera wrote them) and GPS from the track log (the
        // camera clock ran at UTC-8).
        remote.ok("photo.setCaptureTime", R"({"ids":[1,2,3],"time":"2008-05-08T09:54:28","each":true})");
        // `hours` may be a fraction and `shift` counts seconds: 09:54:28 less 1 h 30 min is
        // 08:24:28, and 30 s more is 08:24:58. The time set just before is the starting point, so
        // the two calls can't be swapped.
        EXPECT_EQ(
            json::to_string(remote.ok("photo.setCaptureTime", R"({"ids":[3],"hours":-1.5,"shift":30})")),
            R"({"captured":["2008-05-08T08:24:58"],"changed":1})");
        // Photos 1 and 2 still read 09:54:28 here; at offset -8 that is 17:54:28 UTC, the time to
        // look up in the track.
        const json::Value tagged =
            remote.ok("photo.autoTagTracklog",
                      fmt::format(R"({{"ids":[1,2],"path":"{}","offset":-8}})",
                                  (testing::sample_dir() / "gpx" / "FurnaceCreekInn.gpx").string()));
        EXPECT_EQ(tagged.find("tagged")->as_u64(), 2u) << json::to_string(tagged);
        EXPECT_EQ(remote.error("photo.autoTagTracklog", R"({"ids":[1],"gpx":"<gpx/>","offset":"+20:00"})"),
                  "invalid parameters for `photo.autoTagTracklog`: the track log has no timed track points");
        // Renames: the preview's plan is the one applied; undo moves the files back, redo moves them again.
        const std::string rename = R"({"ids":[1,2,3],"template":"Trip_{seq:2}"})";
        // `{seq:2}` pads the counter to two digits, so ids 1, 2, 3 give Trip_01, Trip_02, Trip_03.
        // The next check shows that the preview moved nothing.
        const json::Value plan = remote.ok("photo.renamePreview", rename);
        EXPECT_EQ(files_in(lib.photos), kOriginalNames);
        const json::Value renamed = remote.ok("photo.rename", rename);
        EXPECT_EQ(json::to_string(*renamed.find("renamed")), "4");  // photo 1's virtual copy follows its file
        EXPECT_EQ(*renamed.find("plan"), plan);
        EXPECT_EQ(files_in(lib.photos), kNewNames);
        // The label counts catalog photos, the virtual copy included, so it says 4 although three
        // files move. One undo takes back the whole batch.
        EXPECT_EQ(json::to_string(remote.ok("edit.undo")), R"({"undone":"Rename 4 Photos"})");
        EXPECT_EQ(files_in(lib.photos), kOriginalNames);
        // The redo leaves the new names in place, and the checks after the reopen expect them.
        remote.ok("edit.redo");
        EXPECT_EQ(files_in(lib.photos), kNewNames);
        // Label names and sets.
        EXPECT_EQ(json::to_string(remote.ok("label.applySet", R"({"name":"review"})")), R"({"changed":5})");
        remote.ok("label.saveSet", R"({"name":"Mine"})");
        // Keywords and keyword sets.
        remote.ok("photo.setMeta", R"({"ids":[1,2],"addKeywords":["Places|Death Valley"]})");
        // Set before the keyword rename on purpose: the rename has to carry the active filter
        // along, from `Places|Death Valley` to `Trips|Death Valley`.
        remote.ok("library.filter", R"({"keyword":"Places|Death Valley"})");
        // Renaming the parent rewrites the paths below it. The count of 2 is photos 1 and 2, which
        // were given the keyword.
        EXPECT_EQ(json::to_string(remote.ok("keyword.rename", R"({"from":"Places","to":"Trips"})")),
                  R"({"changed":2})");
        remote.ok("keyword.saveSet", R"({"name":"Desert","keywords":["Trips|Death Valley","Sand"]})");
        // Metadata and filter presets.
        remote.ok("metadata.savePreset", R"({"name":"Me","fields":{"creator":"A. Photographer"}})");
        // Saved as "Me" and applied as "me", so the lookup has to ignore case.
        EXPECT_EQ(json::to_string(remote.ok("metadata.applyPreset", R"({"name":"me","ids":[3]})")),
                  R"({"changed":1})");
        // No filter is passed, so the preset takes the current one; the reopened preferences must
        // show it with the renamed keyword.
        remote.ok("filter.savePreset", R"({"name":"Desert"})");
        // The refused preset must not be stored either: a single metadata preset is expected after
        // the reopen.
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

    // The program has been killed and waited for, so this session in the test's own process sees
    // just what had reached the disk.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(5))->copy_name, "Copy 1");
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(3))->captured, "2008-05-08T08:24:58");
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(3))->meta.creator, "A. Photographer");
    EXPECT_EQ(s.catalog().photo(catalog::PhotoId(1))->meta.keywords,
              (std::vector<std::string>{"Trips|Death Valley"}));
    EXPECT_EQ(s.catalog().label_name(catalog::ColorLabel::Green), "Approved");
    const auto gps = s.catalog().photo(catalog::PhotoId(2))->meta.gps;
    ASSERT_TRUE(gps);
    // 0.0003 degrees is about 33 m of latitude and, this far north, about 27 m of longitude.
    EXPECT_NEAR(gps->first, 36.44833, 0.0003);
    EXPECT_NEAR(gps->second, -116.855, 0.0003);
    // The sizes are asserted, not just expected, because indexing an empty list below would be
    // undefined.
    ASSERT_EQ(s.prefs().keyword_sets.size(), 1u);
    EXPECT_EQ(s.prefs().keyword_sets[0].name, "Desert");
    ASSERT_EQ(s.prefs().label_sets.size(), 1u);
    ASSERT_EQ(s.prefs().metadata_presets.size(), 1u);
    ASSERT_EQ(s.prefs().filter_presets.size(), 1u);
    EXPECT_EQ(s.prefs().filter_presets[0].filter.keyword, "Trips|Death Valley");
    for (std::uint64_t id = 1; id <= 3; ++id)
        EXPECT_EQ(*s.catalog().photo(catalog::PhotoId(id))->source.path(),
                  (lib.photos / fmt::format("Trip_0{}.jpg", id)).string());
    // The virtual copy has no file of its own and must point at photo 1's renamed one.
    EXPECT_EQ(*s.catalog().photo(catalog::PhotoId(5))->source.path(), (lib.photos / "Trip_01.jpg").string());
    EXPECT_EQ(files_in(lib.photos), kNewNames);
    EXPECT_TRUE(fs::exists(lib.photos / "IMG_7.dng"));
    // A needless conversion would have had to take a numbered name like this one, since IMG_7.dng
    // is occupied.
    EXPECT_FALSE(fs::exists(lib.photos / "IMG_7-2.dng"));
}

// The mosaic our reader finds in a raw or DNG file.
std::vector<std::uint16_t> mosaic_of(const fs::path& file) {
    // An unreadable file, a failed decode and samples that aren't 16-bit integers each give an
    // empty vector, which can't equal a non-empty mosaic.
    const auto bytes = raw::test::read_file(file.string());
    if (!bytes) return {};
    auto image = raw::decode(*bytes);
    if (!image || !std::holds_alternative<raster::PixelBuffer<std::uint16_t>>(image->data)) return {};
    const auto& b = std::get<raster::PixelBuffer<std::uint16_t>>(image->data);
    // Copies the samples out, as `b` refers into `image`, which ends with this function.
    return {b.data(), b.data() + b.size()};
}

// Real sensor data in CR2, NEF and RAF files of one name become DNGs beside them over the control
// channel; undo and redo point the photos back and forth; after a SIGKILL the library points at the
// DNGs, which hold the raws' samples, and the raws are as they were.
TEST(OrganiseProgram, MakerRawsBecomeDngsBesideThem) {
    const auto raws = engine::test_files::maker_raws();
    ASSERT_EQ(raws.size(), 3u) << "the tinydng sample did not decode";
    testing::DrivenLibrary lib;
    const fs::path photos = lib.home.path / "photos";
    fs::create_directories(photos);
    std::string paths;
    for (const auto& r : raws) {
        // The shared stem makes the three conversions compete for one DNG name.
        const fs::path path = photos / ("IMG_8." + r.ext);
        // Built from a pair of iterators, the string keeps zero bytes that a C string would stop
        // at.
        testing::spit(path, std::string(r.bytes.begin(), r.bytes.end()));
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", path.string());
    }
    const std::string out = lib.drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
    ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    // In id order: the first conversion takes the plain name and later ones count up from -2.
    const std::vector<std::string> dngs{"IMG_8.dng", "IMG_8-2.dng", "IMG_8-3.dng"};
    {
        Remote remote(lib);
        remote.ok("library.select", R"({"ids":[1]})");
        const json::Value converted = remote.ok("photo.convertToDng", R"({"ids":[1,2,3]})");
        ASSERT_EQ(converted.find("converted")->as_array().size(), 3u) << json::to_string(converted);
        EXPECT_EQ(json::to_string(*converted.find("skipped")), "[]");
        for (std::size_t i = 0; i < 3; ++i) {
            const json::Value& entry = converted.find("converted")->as_array()[i];
            EXPECT_EQ(entry.find("path")->as_string(), (photos / dngs[i]).string());
            EXPECT_EQ(entry.find("original")->as_string(), (photos / ("IMG_8." + raws[i].ext)).string());
        }
        EXPECT_EQ(json::to_string(remote.ok("edit.undo")), R"({"undone":"Convert 3 Photos to DNG"})");
        // Without this redo the photos would still point at the raws when the process dies.
        remote.ok("edit.redo");
        ::kill(remote.program->pid(), SIGKILL);
        (void)remote.program->wait();
    }
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(raws[i].ext);
        const auto photo = s.catalog().photo(catalog::PhotoId(i + 1));
        ASSERT_TRUE(photo);
        EXPECT_EQ(*photo->source.path(), (photos / dngs[i]).string());
        EXPECT_EQ(photo->format, "DNG");
        // Equality sample for sample, so a conversion that lost or rescaled values would fail.
        EXPECT_EQ(mosaic_of(photos / dngs[i]), raws[i].samples);
        EXPECT_TRUE(test_support::same_bytes(
            raw::test::read_file((photos / ("IMG_8." + raws[i].ext)).string()), raws[i].bytes));
    }
}

}  // namespace
}  // namespace vm::app::organise_program_test
