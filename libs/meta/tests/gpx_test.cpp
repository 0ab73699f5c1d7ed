#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <meta/extract.hpp>
#include <meta/gpx.hpp>
#include <string>

#include "sample_support.hpp"

namespace vm::meta {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace gpx_test {
namespace {

Tracklog parse_ok(const std::string& text) {
    auto r = parse_gpx(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? std::move(*r) : Tracklog{};
}

std::string parse_error(const std::string& text) {
    auto r = parse_gpx(text);
    return r ? "(parsed)" : r.error().message();
}

std::string gpx(const std::string& segments) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk>" +
           segments + "</trk></gpx>";
}

std::string pt(const std::string& lat, const std::string& lon, const std::string& time,
               const std::string& ele = "") {
    std::string s = "<trkpt lat=\"" + lat + "\" lon=\"" + lon + "\">";
    if (!ele.empty()) s += "<ele>" + ele + "</ele>";
    if (!time.empty()) s += "<time>" + time + "</time>";
    return s + "</trkpt>";
}

std::string nested(int depth) {
    std::string s = "<gpx>";
    for (int i = 1; i < depth; ++i) s += "<e>";
    for (int i = 1; i < depth; ++i) s += "</e>";
    return s + "</gpx>";
}

TEST(Gpx, Errors) {
    EXPECT_EQ(parse_error(""), "not a GPX file (no <gpx> element)");
    EXPECT_EQ(parse_error("<?xml version=\"1.0\"?><kml><Document/></kml>"),
              "not a GPX file (no <gpx> element)");
    EXPECT_EQ(parse_error("<a><gpx/></a>"), "not a GPX file (no <gpx> element)");  // gpx must be the root
    EXPECT_EQ(parse_error(nested(65)), "GPX file too large or too deeply nested");
    EXPECT_TRUE(parse_gpx(nested(64)));
    EXPECT_EQ(parse_error("<gpx><trk"), "malformed GPX: unclosed tag starting at byte 5");
    EXPECT_EQ(parse_error("<gpx>a & b</gpx>"), "malformed GPX: unescaped '&' in text at byte 7");
    EXPECT_EQ(
        parse_error(
            "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"1\"><time>\xFF</time></trkpt></trkseg></trk></gpx>"),
        "malformed GPX: invalid UTF-8 in text at byte 47");
}

TEST(Gpx, PointsKeptSkippedAndCounted) {
    Tracklog log =
        parse_ok(gpx("<trkseg>" + pt("91", "10", "2024-05-01T10:00:00Z") +            // bad latitude
                     "<trkpt lat=\"10\"><time>2024-05-01T10:00:01Z</time></trkpt>" +  // no longitude
                     pt("10", "abc", "2024-05-01T10:00:02Z") +                        // unreadable
                     pt("10", "20", "") +                                             // untimed
                     pt("10", "20", "2024-05-01") +                                   // date alone
                     "<trkpt lat=\"10\" lon=\"20\"/>" +                               // empty, untimed
                     pt(" 45.5 ", "-120.25", "2024-05-01T10:00:00+02:00", "x") +      // ele unreadable
                     pt("45", "-120", "2024-05-01T10:00:00.5Z", " 12.5 ") + "</trkseg>"));
    EXPECT_EQ(log.tracks, 1u);
    EXPECT_EQ(log.untimed, 3u);
    ASSERT_EQ(log.points.size(), 2u);
    const double t0 = 1714557600;  // 2024-05-01T10:00:00Z
    EXPECT_EQ(log.points[0], (TrackPoint{std::nullopt, t0 - 7200, 45.5, -120.25, 0}));
    EXPECT_EQ(log.points[1], (TrackPoint{12.5, t0 + 0.5, 45, -120, 0}));
}

TEST(Gpx, SortedSegmentedAndNamespaced) {
    std::string text =
        "<g:gpx xmlns:g=\"http://www.topografix.com/GPX/1/1\"><g:trk><g:trkseg/>"
        "<g:trkseg>"
        "<g:trkpt lat=\"1\" lon=\"1\"><g:time>2024-05-01T10:00:30Z</g:time></g:trkpt>"
        "<g:trkpt lat=\"2\" lon=\"2\"><g:time>2024-05-01T10:00:10Z</g:time></g:trkpt>"
        "<g:trkpt lat=\"3\" lon=\"3\"><g:time>2024-05-01T10:00:10Z</g:time></g:trkpt>"
        "</g:trkseg><g:trkseg></g:trkseg><g:trkseg>"
        "<g:trkpt lat=\"4\" lon=\"4\"><g:time>2024-05-01T10:00:20Z</g:time></g:trkpt>"
        "</g:trkseg></g:trk><g:trk/><g:rte><g:rtept lat=\"5\" lon=\"5\"><g:time>2024-05-01T10:00:00Z</g:time>"
        "</g:rtept></g:rte></g:gpx>";
    Tracklog log = parse_ok(text);
    EXPECT_EQ(log.tracks, 2u);
    ASSERT_EQ(log.points.size(), 4u);
    EXPECT_EQ(log.points[0].lat, 2);  // equal times keep document order
    EXPECT_EQ(log.points[1].lat, 3);
    EXPECT_EQ(log.points[2].lat, 4);
    EXPECT_EQ(log.points[3].lat, 1);
    EXPECT_EQ(log.points[0].segment, 0u);  // the empty first segment took no number
    EXPECT_EQ(log.points[2].segment, 1u);  // nor did the empty third one
}

// The time of one point whose <time> element holds the given XML, or nothing for an untimed point.
std::optional<double> time_of(const std::string& time_xml, const std::string& prolog = "") {
    Tracklog log = parse_ok(
        prolog + gpx("<trkseg><trkpt lat=\"1\" lon=\"2\"><time>" + time_xml + "</time></trkpt></trkseg>"));
    if (log.points.empty()) return std::nullopt;
    return log.points.front().time;
}

TEST(Gpx, TimeTextInEveryXmlForm) {
    const double t0 = 1714557600;  // 2024-05-01T10:00:00Z
    struct Case {
        const char* xml;
        std::optional<double> time;
    };
    const Case cases[] = {
        {"2024-05-01T10:00:00Z", t0},
        {"<![CDATA[2024-05-01T10:00:00Z]]>", t0},
        {"<![CDATA[2024-05-01T10:00]]>:00.250Z", t0 + 0.25},
        {"2024-05-01T10:<!-- split -->00:00Z", t0},
        {"2024-05-01T10:00:00<?pi x?>Z", t0},
        {"2024-05-01T10:00:00&#x5A;", t0},
        {"2024&#45;05-01T10:00:00&#43;02:00", t0 - 7200},
        {" \n 2024-05-01T12:30:00+02:30 \t", t0},
        {"\xC2\xA0"
         "2024-05-01T10:00:00Z\xE3\x80\x80",
         t0},                                       // U+00A0, U+3000
        {"2024-05-01T10:00:00", t0},                // no zone: UTC
        {"2024-05-01T10:00:00.", t0},               // a fraction without digits
        {"2024-05-01T10:00:00.9999Z", t0 + 0.999},  // milliseconds only
        {"2024-05-01T10:00:00-00:00", t0},
        {"2024-05-01T10:00:00+1", t0 - 3600},
        {"2024-05-01T10:00:00+18:60", std::nullopt},
        {"2024-05-01T10:00:00+02:00:00", std::nullopt},
        {"2024-05-01T10:00:00z", std::nullopt},
        {"2024-05-01T10:00:00ZZ", std::nullopt},
        {"2024-13-01T10:00:00Z", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(time_of(c.xml), c.time) << c.xml;
    // Markup before the root element: a declaration, a document type with an internal subset and a
    // '>' in a quoted value, a comment and a processing instruction.
    EXPECT_EQ(
        time_of("2024-05-01T10:00:00Z", "<!DOCTYPE gpx [<!ENTITY x \"a>b\">]><!-- before --><?style x?>"),
        t0);
}

// Decimal texts read as the nearest double, as strtod reads them, on both sides of the digit count
// a double holds exactly.
TEST(Gpx, NumbersReadAsTheNearestDouble) {
    const char* texts[] = {"0.1",
                           "-0.0",
                           "1.",
                           ".5",
                           "+7.25",
                           "-120.1234567",
                           "123456789012345",
                           "1234567890123456",
                           "9007199254740993",
                           "0.000000000000001",
                           "0.0000000000000001",
                           "45.123456789012345678",
                           "89.99999999999999",
                           "8848.860000000000001",
                           "1e3",
                           "-2.5E-3"};
    for (const char* text : texts) {
        Tracklog log = parse_ok(gpx("<trkseg>" + pt("1", "2", "2024-05-01T10:00:00Z", text) + "</trkseg>"));
        ASSERT_EQ(log.points.size(), 1u) << text;
        ASSERT_TRUE(log.points[0].ele) << text;
        const double want = std::strtod(text, nullptr);
        EXPECT_EQ(*log.points[0].ele, want) << text;
        EXPECT_EQ(std::signbit(*log.points[0].ele), std::signbit(want)) << text;
    }
}

Tracklog two_points(double lon0, double lon1, std::uint32_t seg1, std::optional<double> ele0,
                    std::optional<double> ele1) {
    Tracklog log;
    log.points = {{ele0, 1000, 10, lon0, 0}, {ele1, 1060, 20, lon1, seg1}};
    return log;
}

TEST(Gpx, Locate) {
    Tracklog log = two_points(100, 110, 0, 5.0, std::nullopt);
    EXPECT_EQ(log.locate(1030, 60), (TrackFix{5.0, 15, 105, false}));
    EXPECT_EQ(log.locate(1030, 30), (TrackFix{5.0, 10, 100, true}));  // both 30 s away: the earlier
    EXPECT_EQ(log.locate(1045, 30), (TrackFix{std::nullopt, 20, 110, true}));
    EXPECT_EQ(log.locate(1030, 29), std::nullopt);
    EXPECT_EQ(log.locate(1060, 0), (TrackFix{std::nullopt, 20, 110, false}));  // exact
    EXPECT_EQ(log.locate(990, 10), (TrackFix{5.0, 10, 100, true}));            // before the first point
    EXPECT_EQ(log.locate(989, 10), std::nullopt);
    EXPECT_EQ(log.locate(1070, 10), (TrackFix{std::nullopt, 20, 110, true}));  // after the last point
    EXPECT_EQ(log.locate(std::nan(""), 1e9), std::nullopt);
    EXPECT_EQ(Tracklog{}.locate(0, 1e9), std::nullopt);

    // The short way over the antimeridian.
    auto fix = two_points(179, -179, 0, 1.0, 3.0).locate(1030, 60);
    ASSERT_TRUE(fix);
    EXPECT_EQ(std::fabs(fix->lon), 180);
    EXPECT_EQ(fix->ele, 2.0);
    fix = two_points(179, -179, 0, std::nullopt, std::nullopt).locate(1015, 60);
    EXPECT_EQ(fix->lon, 179.5);
    EXPECT_EQ(fix->ele, std::nullopt);

    // Points of two segments are never interpolated.
    Tracklog split = two_points(100, 110, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(split.locate(1020, 600), (TrackFix{std::nullopt, 10, 100, true}));
    EXPECT_EQ(split.locate(1040, 600), (TrackFix{std::nullopt, 20, 110, true}));
}

TEST(Gpx, ExiftoolTrackListedNewestFirst) {
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    auto bytes = testing::read_file(*dir / "gpx/exiftool_Geotag.gpx");
    if (bytes.empty()) GTEST_SKIP() << "gpx/exiftool_Geotag.gpx not found";
    auto log = parse_gpx(bytes);
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_EQ(log->tracks, 1u);
    ASSERT_EQ(log->points.size(), 9u);
    EXPECT_TRUE(std::is_sorted(log->points.begin(), log->points.end(),
                               [](const auto& a, const auto& b) { return a.time < b.time; }));
    EXPECT_EQ(log->points.front().lat, 43.642824);  // 17:09:04Z, the file's last point
    EXPECT_EQ(log->points.front().ele, 1507.003906);
}

// The photo's capture time from its EXIF (camera clock on UTC-8), located in the track log of the
// same trip.
TEST(Gpx, FurnaceCreekPhotoLocated) {
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    auto track = testing::read_file(*dir / "gpx/FurnaceCreekInn.gpx");
    auto photo = testing::read_file(*dir / "gpx/FurnaceCreekInn.jpg");
    if (track.empty() || photo.empty()) GTEST_SKIP() << "gpx/FurnaceCreekInn pair not found";
    auto log = parse_gpx(track);
    ASSERT_TRUE(log) << log.error().message();
    EXPECT_EQ(log->tracks, 1u);
    EXPECT_EQ(log->points.size(), 42u);
    EXPECT_EQ(log->untimed, 0u);

    Metadata md = extract(photo);
    ASSERT_TRUE(md.captured);
    EXPECT_EQ(md.captured->to_iso(), "2008-05-08T09:54:28");
    DateTime clock = *md.captured;
    clock.offset_minutes = -8 * 60;
    const double t = static_cast<double>(clock.unix_seconds());
    EXPECT_EQ(t, 1210269268);  // 2008-05-08T17:54:28Z

    // Between the points of 17:54:25Z and 17:54:36Z, 3 s after the first.
    const double f = 3.0 / 11.0;
    auto fix = log->locate(t, 60);
    ASSERT_TRUE(fix);
    EXPECT_FALSE(fix->nearest);
    EXPECT_EQ(fix->lat, 36.448572837 + f * (36.448581973 - 36.448572837));
    EXPECT_EQ(fix->lon, -116.855238480 + f * (-116.855262034 - -116.855238480));
    EXPECT_EQ(fix->ele, -14.282471 + f * (-14.763062 - -14.282471));
    // The photo's own GPS tags, within about 25 m.
    ASSERT_TRUE(md.gps);
    EXPECT_NEAR(fix->lat, md.gps->lat, 0.0003);
    EXPECT_NEAR(fix->lon, md.gps->lon, 0.0003);

    // With a gap shorter than the 11 s span: the nearer point, 3 s away.
    EXPECT_EQ(log->locate(t, 5), (TrackFix{-14.282471, 36.448572837, -116.855238480, true}));
    // Without the clock offset the photo is 7.9 hours off the track and stays untagged; the
    // 20-day gap before the track's first recorded day is not bridged.
    EXPECT_EQ(log->locate(static_cast<double>(md.captured->unix_seconds()), 3600), std::nullopt);
}

}  // namespace
}  // namespace gpx_test
}  // namespace vm::meta
