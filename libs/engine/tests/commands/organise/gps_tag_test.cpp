// "photo.autoTagTracklog": matches by time against small track logs (halfway, nearest, outside, the
// tie), the refusals in order, dry runs, and a real photo re-tagged from its own track log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>

#include "parse_json.hpp"
#include "peer.hpp"

namespace vm::engine {
namespace {

using catalog::Op;
using catalog::PhotoId;
using test_json::parse;

// Two segments: 11:59:50 and 12:00:10 at (10, 20) and (10.2, 20.4); then 13:00:00 and 13:20:00.
constexpr const char* kTrack =
    R"(<gpx><trk><trkseg><trkpt lat="10" lon="20"><time>2026-05-01T11:59:50Z</time></trkpt>)"
    R"(<trkpt lat="10.2" lon="20.4"><time>2026-05-01T12:00:10Z</time></trkpt></trkseg>)"
    R"(<trkseg><trkpt lat="1.123456789" lon="2"><time>2026-05-01T13:00:00.0Z</time></trkpt>)"
    R"(<trkpt lat="3" lon="4"><time>2026-05-01T13:20:00Z</time></trkpt></trkseg></trk></gpx>)";

// Adds a photo that exists in the catalog alone, under a made-up path such as /g/1.jpg. In a new
// session the ids count up from 1 in the order of the calls, which the id lists in the tests rely
// on. Without `captured` the photo has no capture time, only its import date.
PhotoId add_at(Session& s, std::optional<std::string> captured,
               std::optional<std::pair<double, double>> gps = {}) {
    const PhotoId id = s.new_photo_id();
    auto photo = catalog::Photo::make(id, catalog::Source::file(fmt::format("/g/{}.jpg", id.value)),
                                      fmt::format("{}.jpg", id.value), "jpeg", 60, 40, "2026-06-01T00:00:00");
    photo.captured = std::move(captured);
    photo.meta.gps = gps;
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(s.apply_system(Op{Op::AddPhoto{std::move(photo)}}));
    return id;
}

// Takes the inside of a JSON object without its braces and returns the result or the error as one
// text. The track log above is added just when the caller names neither `gpx` nor `path`, whatever
// type these have, so that rows about a bad source reach the command unchanged.
std::string tag(Session& s, std::string_view extra) {
    json::Value params = parse(fmt::format("{{{}}}", extra));
    if (!params.find("gpx") && !params.find("path")) params.set("gpx", std::string(kTrack));
    auto r = s.execute("photo.autoTagTracklog", std::move(params));
    return r ? json::to_string(*r) : "error: " + r.error().to_string();
}

// With offset +02:00, photo 1's 14:00:00 is 12:00:00Z, 10 s from both neighbours, which gives
// (10.1, 20.2). Times ending in Z ignore the offset. Photo 2 is 300 s past the last point and
// photo 4 is 600 s from both of its neighbours; both take the nearest point. Photo 3 is 660 s away
// and falls outside.
TEST(AutoTagTracklog, MatchesByTime) {
    Session s;
    add_at(s, "2026-05-01T14:00:00");                 // 1: +02:00 clock, halfway
    add_at(s, "2026-05-01T13:25:00Z");                // 2: 5 min after the last point: nearest
    add_at(s, "2026-05-01T13:31:00Z");                // 3: 11 min after: outside
    add_at(s, "2026-05-01T13:10:00Z");                // 4: between points 20 min apart: the tie
    add_at(s, std::nullopt);                          // 5: no time
    add_at(s, "2026-05-01T13:10:00Z", {{1.0, 2.0}});  // 6: has a position
    s.select(Selection::single(PhotoId(1)));
    // Used twice: the dry runs must leave the catalog equal to it, and so must the single undo at
    // the end.
    const std::string before = s.catalog().to_snapshot();
    struct Row {
        const char* params;
        const char* answer;
    };
    // One unknown id refuses the whole call, even when the other ids are good. The `maxGap` rows
    // turn on photo 4: its neighbours are 1,200 s apart, so 1200 lets it be interpolated, while
    // 599 is less than its 600 s to either point and puts it outside.
    const Row rows[] = {
        {R"("ids": [1, 2, 3, 4, 5, 6, 9], "offset": "+02:00", "dryRun": true)",
         "error: no such photo PhotoId(9)"},
        {R"("ids": [1, 2, 3, 4, 5, 6], "offset": "+02:00", "dryRun": true)",
         R"({"assumedUtc":0,"end":"2026-05-01T13:20:00Z","interpolated":1,"nearest":2,"photos":[)"
         R"({"gps":[10.1,20.2],"id":1,"match":"interpolated"},{"gps":[3.0,4.0],"id":2,"match":"nearest"},)"
         R"({"gps":[1.1234568,2.0],"id":4,"match":"nearest"}],"points":4,"skipped":{"hasGps":1,"noTime":1,)"
         R"("outside":1},"start":"2026-05-01T11:59:50Z","tagged":3})"},
        // Without an offset 14:00 is read as UTC: outside, and counted as assumed UTC.
        {R"("ids": [1], "dryRun": true)",
         R"({"assumedUtc":1,"end":"2026-05-01T13:20:00Z","interpolated":0,"nearest":0,"photos":[],"points":4,)"
         R"("skipped":{"hasGps":0,"noTime":0,"outside":1},"start":"2026-05-01T11:59:50Z","tagged":0})"},
        {R"("ids": [1], "offset": 2, "dryRun": true)", R"("interpolated":1)"},
        {R"("ids": [4], "maxGap": 1200, "dryRun": true)", R"("match":"interpolated")"},
        {R"("ids": [4], "maxGap": 599, "dryRun": true)", R"("outside":1)"},
        {R"("ids": [6], "replace": true, "dryRun": true)", R"("tagged":1)"},
        {R"("ids": [1], "offset": "  ", "dryRun": true)", R"("assumedUtc":1)"},
    };
    // An answer needs only to occur somewhere in the reply, so a row can give the full text or
    // just the part it is about.
    for (const Row& r : rows) {
        const std::string got = tag(s, r.params);
        EXPECT_NE(got.find(r.answer), std::string::npos) << r.params << "\n" << got;
    }
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    // Empty after six added photos as well as the dry runs: adding through apply_system leaves no
    // undo step either.
    EXPECT_TRUE(s.undo().empty());

    // Now without `dryRun`, and with the offset as a number of hours: 2 means the same as
    // "+02:00".
    EXPECT_EQ(tag(s, R"("ids": [1, 2, 4], "offset": 2)").find(R"("tagged":3)") != std::string::npos, true);
    EXPECT_EQ(s.undo().back().label, "Auto-Tag from Tracklog");
    // In a tie the earlier point wins, here the one at 13:00. Its latitude 1.123456789 is stored
    // rounded to seven decimals, so an exact comparison holds.
    EXPECT_EQ(s.catalog().photo(PhotoId(4))->meta.gps, (std::pair<double, double>{1.1234568, 2.0}));
    // The same again changes nothing and adds no step.
    tag(s, R"("ids": [1, 2, 4], "offset": 2, "replace": true)");
    // The photos have positions by now and would be skipped as `hasGps`; `replace` makes the
    // command match them again and arrive at the same values.
    EXPECT_EQ(s.undo().size(), 1u);
    ASSERT_TRUE(s.undo_step());
    // One step takes back all three positions.
    EXPECT_EQ(s.catalog().to_snapshot(), before);
}

TEST(AutoTagTracklog, RefusalsInOrder) {
    Session s;
    add_at(s, "2026-05-01T14:00:00");
    s.select(Selection::single(PhotoId(1)));
    // The messages come without the prefix they share. In the first row neither source is a
    // string, which counts as both missing. The third row gives both, and the refusal shows that
    // `gpx` is read in preference to `path`.
    const std::pair<std::string, std::string> rows[] = {
        {R"("path": 5, "gpx": 3)", "missing `path` (a .gpx file) or `gpx` (its text)"},
        {R"("path": "/nonexistent/t.gpx")", "can't read /nonexistent/t.gpx: No such file or directory"},
        {fmt::format(R"("gpx": "", "path": "{}/gpx/FurnaceCreekInn.gpx")", raw::test::samples_dir()),
         "not a GPX file (no <gpx> element)"},
        {R"("gpx": "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk></gpx>")",
         "the track log has no timed track points"},
        {R"("offset": 19)", "offset is at most ±18 hours"},
        {R"("offset": -18.5)", "offset is at most ±18 hours"},
        {R"("offset": "noon")", "can't read offset `noon` (e.g. +02:00 or -5)"},
        {R"("offset": true)", "offset is `+HH:MM` or a number of hours"},
        {R"("maxGap": -1)", "maxGap must be ≥ 0 seconds"},
    };
    for (const auto& [params, message] : rows)
        EXPECT_EQ(tag(s, params), "error: invalid parameters for `photo.autoTagTracklog`: " + message)
            << params;
}

// The sample photo's own GPS tags stripped by exiftool, then the photo tagged again from the track log
// it was taken with; its camera clock ran at UTC-8.
TEST(AutoTagTracklog, RealPhotoTaggedAgainFromItsTrackLog) {
    const std::string dir = raw::test::samples_dir() + "/gpx";
    raw::test::TempDir tmp;
    const std::string stripped = tmp.path() + "/stripped.jpg";
    // With `-o` exiftool writes a new file and leaves the sample photo untouched.
    ASSERT_TRUE(
        raw::test::run({"exiftool", "-q", "-gps:all=", "-o", stripped, dir + "/FurnaceCreekInn.jpg"}));
    const auto gps_left = raw::test::run({"exiftool", "-s3", "-n", "-GPSLatitude", stripped});
    ASSERT_TRUE(gps_left);
    EXPECT_TRUE(gps_left->empty()) << "the GPS tags were not stripped";
    // The date is printed without a zone, so the offset given to the command below decides which
    // UTC time it means.
    const auto when =
        raw::test::run({"exiftool", "-s3", "-d", "%Y-%m-%dT%H:%M:%S", "-DateTimeOriginal", stripped});
    // Read from the untouched sample, as the stripped copy no longer has a position.
    const auto truth = raw::test::run(
        {"exiftool", "-s3", "-n", "-GPSLatitude", "-GPSLongitude", dir + "/FurnaceCreekInn.jpg"});
    ASSERT_TRUE(when && truth);
    // Drops the line break that exiftool prints after the value.
    const std::string captured(when->begin(), when->end() - 1);
    double lat = 0, lon = 0;
    // Latitude and longitude stand on separate lines; the space in the format matches the line
    // break too.
    ASSERT_EQ(std::sscanf(std::string(truth->begin(), truth->end()).c_str(), "%lf %lf", &lat, &lon), 2);

    Session s;
    const PhotoId id = add_at(s, captured);
    s.select(Selection::single(id));
    // An offset of -8 means that a camera time of 09:00 is looked up in the track at 17:00Z.
    auto r = s.execute("photo.autoTagTracklog",
                       parse(fmt::format(R"({{"path": "{}/FurnaceCreekInn.gpx", "offset": -8}})", dir)));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("tagged")->as_u64(), 1u) << json::to_string(*r);
    const auto gps = s.catalog().photo(id)->meta.gps;
    ASSERT_TRUE(gps);
    // 0.0003 degrees of latitude is about 33 m.
    EXPECT_NEAR(gps->first, lat, 0.0003);
    EXPECT_NEAR(gps->second, lon, 0.0003);
}

}  // namespace
}  // namespace vm::engine
