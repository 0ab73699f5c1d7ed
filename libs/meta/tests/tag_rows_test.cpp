/*
 * Checks how TIFF entries become display rows of group, tag number, name and text. The first tests
 * push single handmade entries through rows_of by way of value_of and name_of. The later ones take
 * a block from write_exif or whole sample files through tag_rows and file_tag_rows. Rows of JPEG
 * samples are also compared with the tag numbers exiftool lists, if it is installed. Tests on
 * samples are skipped when the folder or the files are absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <meta/exif_write.hpp>
#include <meta/tag_rows.hpp>
#include <set>
#include <sstream>
#include <tiff/tiff.hpp>

#include "sample_support.hpp"

namespace vm::meta {
namespace {

using tiff::Value;

// Sends one entry through rows_of and returns its text. "(no row)" marks a skipped tag, which
// keeps it distinct from a row whose text is empty.
std::string value_of(std::string_view group, std::uint16_t tag, Value v) {
    std::vector<TagRow> rows;
    rows_of(group, {tiff::Entry{tag, std::move(v), 0}}, rows);
    return rows.size() == 1 ? rows[0].value : "(no row)";
}

std::string name_of(std::string_view group, std::uint16_t tag) {
    std::vector<TagRow> rows;
    // The value 1 is a mere filler, since only the name is looked at.
    rows_of(group, {tiff::Entry{tag, Value::make_short({1}), 0}}, rows);
    return rows.size() == 1 ? rows[0].name : "(no row)";
}

TEST(TagRows, RationalAndListTexts) {
    // A zero denominator gives a dash instead of a division. Rounding comes before trailing zeros
    // are dropped: 199999/100000 is 1.99999 and prints as "2", while 1/3 prints as 0.3333.
    const std::tuple<double, double, const char*> cases[] = {
        {1, 0, "—"}, {28, 10, "2.8"},       {1, 3, "0.3333"},     {2, 1, "2"},   {-3, 1, "-3"},
        {0, 5, "0"}, {199999, 100000, "2"}, {2376, 100, "23.76"}, {5, 2, "2.5"},
    };
    for (auto [n, d, text] : cases) EXPECT_EQ(tags::rational(n, d), text) << n << "/" << d;

    // Of the twenty values 0 to 19 the first sixteen are printed, then the total count.
    std::vector<std::uint16_t> twenty(20);
    for (std::uint16_t i = 0; i < 20; ++i) twenty[i] = i;
    EXPECT_EQ(tags::list(std::span<const std::uint16_t>(twenty)),
              "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 … (20 values)");
    // 0.1f has to be printed with float precision. Widened to double first, it would show as
    // 0.10000000149 and so on.
    std::vector<float> floats{0.1f, 2.0f, -1.5f, std::nanf(""), std::numeric_limits<float>::infinity()};
    EXPECT_EQ(tags::list(std::span<const float>(floats)), "0.1, 2, -1.5, NaN, inf");
    // Very large and very small doubles are written out in plain digits, without an exponent.
    std::vector<double> doubles{1e20, -std::numeric_limits<double>::infinity(), 0.000001};
    EXPECT_EQ(tags::list(std::span<const double>(doubles)), "100000000000000000000, -inf, 0.000001");
    std::vector<std::int64_t> negatives{-5, 7};
    EXPECT_EQ(tags::list(std::span<const std::int64_t>(negatives)), "-5, 7");
}

TEST(TagRows, ValueTexts) {
    using R = tiff::Rational;
    EXPECT_EQ(value_of("EXIF", 33434, Value::make_rational({R{1, 250}})), "1/250 s");
    // Times below one second are reduced to 1/n, so 10/30 reads as 1/3. From one second up the
    // number stands alone, as in the next check, and zero must not end up as a fraction.
    EXPECT_EQ(value_of("EXIF", 33434, Value::make_rational({R{10, 30}})), "1/3 s");
    EXPECT_EQ(value_of("EXIF", 33434, Value::make_rational({R{2, 1}})), "2 s");
    EXPECT_EQ(value_of("EXIF", 33434, Value::make_rational({R{0, 1}})), "0 s");
    EXPECT_EQ(value_of("EXIF", 33434, Value::make_rational({R{1, 0}})), "—");
    EXPECT_EQ(value_of("EXIF", 33437, Value::make_rational({R{28, 10}})), "f/2.8");
    EXPECT_EQ(value_of("EXIF", 37386, Value::make_rational({R{50, 1}})), "50 mm");
    EXPECT_EQ(value_of("GPS", 2, Value::make_rational({R{48, 1}, R{51, 1}, R{2376, 100}})), "48, 51, 23.76");
    EXPECT_EQ(value_of("EXIF", 37380, Value::make_srational({tiff::SRational{-7, 10}})), "-0.7");
    EXPECT_EQ(value_of("TIFF", 274, Value::make_short({6})), "Rotated 90° CW");
    // Orientation 6 has a text, but 5 is shown as the bare number, and an entry with two values is
    // shown as a list.
    EXPECT_EQ(value_of("TIFF", 274, Value::make_short({5})), "5");
    EXPECT_EQ(value_of("TIFF", 274, Value::make_short({5, 7})), "5, 7");
    EXPECT_EQ(value_of("EXIF", 37385, Value::make_long({16})), "Off, did not fire");
    EXPECT_EQ(value_of("GPS", 259, Value::make_short({7})), "7");  // no labels in the GPS group
    // How undefined bytes are shown depends on the tag: characters for 36864, numbers for 37121,
    // and just the size for the 20 bytes of 37500.
    EXPECT_EQ(value_of("EXIF", 36864, Value::make_undefined({'0', '2', '3', '0'})), "0230");
    EXPECT_EQ(value_of("EXIF", 37121, Value::make_undefined({1, 2, 3, 0})), "1, 2, 3, 0");
    EXPECT_EQ(value_of("EXIF", 37500, Value::make_undefined(std::vector<std::uint8_t>(20, 1))), "(20 bytes)");
    EXPECT_EQ(value_of("EXIF", 37510, Value::make_undefined(std::vector<std::uint8_t>(100, 'a'))),
              "(100 bytes)");
    // Short text in tag 37510 is shown without its blanks and NULs, while the 100 bytes above give
    // only their size. Empty data still makes a row, with empty text.
    EXPECT_EQ(value_of("EXIF", 37510, Value::make_undefined({' ', 'h', 'i', ' ', 0, 0})), "hi");
    EXPECT_EQ(value_of("EXIF", 37510, Value::make_undefined({})), "");
    EXPECT_EQ(value_of("TIFF", 271, Value::make_ascii("  Canon ")), "Canon");
    EXPECT_EQ(value_of("TIFF", 330, Value::make_long({8})), "(no row)");
    EXPECT_EQ(value_of("EXIF", 1, Value::make_ifd({1234})), "(IFD at 1234)");
    EXPECT_EQ(value_of("TIFF", 50341, Value::make_sshort({-1, 2})), "-1, 2");
}

TEST(TagRows, NamesAndSkippedTags) {
    EXPECT_EQ(name_of("Interop", 1), "Tag 0x0001");  // the only row numbered 1 is a GPS row
    EXPECT_EQ(name_of("GPS", 1), "GPS Latitude Ref");
    EXPECT_EQ(name_of("GPS", 700), "Tag 0x02BC");  // nothing is skipped in the GPS group
    // A number from outside the GPS tags keeps its ordinary name in the GPS group.
    EXPECT_EQ(name_of("GPS", 33434), "Exposure Time");
    EXPECT_EQ(name_of("TIFF", 0), "Tag 0x0000");
    EXPECT_EQ(name_of("TIFF", 41730), "CFA Pattern");
    EXPECT_EQ(name_of("TIFF", 33422), "CFA Pattern");
    // The same numbers are listed as structural in check_jpeg_rows, so a change to the skipped
    // tags has to be made in both places.
    for (std::uint16_t t : {273, 279, 324, 325, 330, 513, 514, 700, 33723, 34665, 34675, 34853, 40965})
        EXPECT_EQ(name_of("TIFF", t), "(no row)") << t;
}

TEST(TagRows, RowsOfOurOwnExifBlock) {
    Metadata m;
    m.make = "Canon";
    m.shutter = 0.004;
    // Degrees are split into whole degrees, whole minutes and seconds, with the sign moved to the
    // reference: 0.8568 × 60 is 51.408 minutes and 0.408 × 60 is 24.48 seconds, so -33.8568 gives
    // S and "33, 51, 24.48".
    m.gps = Gps{-33.8568, 151.2153, std::nullopt};
    auto block = write_exif(m);
    auto t = tiff::Tiff::parse(block);
    ASSERT_TRUE(t);
    std::vector<TagRow> rows = tag_rows(*t);
    // The two version rows were not set in m; write_exif adds them. Comparing whole vectors checks
    // the order of the rows too.
    std::vector<TagRow> expected = {
        {"TIFF", 271, "Make", "Canon"},          {"EXIF", 33434, "Exposure Time", "1/250 s"},
        {"EXIF", 36864, "Exif Version", "0232"}, {"GPS", 0, "GPS Version", "2, 3, 0, 0"},
        {"GPS", 1, "GPS Latitude Ref", "S"},     {"GPS", 2, "GPS Latitude", "33, 51, 24.48"},
        {"GPS", 3, "GPS Longitude Ref", "E"},    {"GPS", 4, "GPS Longitude", "151, 12, 55.08"},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(file_tag_rows(block), expected);  // a TIFF stream is read directly
}

// (group, tag) pairs exiftool lists for the file, in its groups IFD0, ExifIFD, InteropIFD and GPS.
std::set<std::pair<std::string, int>> exiftool_ids(const std::filesystem::path& p) {
    std::set<std::pair<std::string, int>> out;
    auto text = testing::run({"exiftool", "-a", "-u", "-D", "-G1", "-s", "-s", "-IFD0:all", "-ExifIFD:all",
                              "-InteropIFD:all", "-GPS:all", p.string()});
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // "[IFD0]          271 Make : Canon"
        auto close = line.find(']');
        if (line.empty() || line[0] != '[' || close == std::string::npos) continue;
        std::string group = line.substr(1, close - 1);
        std::istringstream rest(line.substr(close + 1));
        int id = -1;
        rest >> id;
        if (id < 0) continue;
        // Translates exiftool's group names into those of TagRow. Lines of other groups are
        // dropped by the lookup.
        static const std::map<std::string, std::string> names{
            {"IFD0", "TIFF"}, {"ExifIFD", "EXIF"}, {"InteropIFD", "Interop"}, {"GPS", "GPS"}};
        if (auto it = names.find(group); it != names.end()) out.emplace(it->second, id);
    }
    return out;
}

// Groups in order TIFF, EXIF, Interop, GPS, ascending tags within a group, and the same entries
// as exiftool lists (structural tags left out).
void check_jpeg_rows(const std::filesystem::path& path, const std::vector<TagRow>& rows) {
    SCOPED_TRACE(path.filename().string());
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> order{"TIFF", "EXIF", "Interop", "GPS"};
    // g only moves forward. If a group came back after another one, as in TIFF, EXIF, TIFF, g
    // would run to the end of the list and the assertion would fail.
    std::size_t g = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        while (g < order.size() && rows[i].group != order[g]) ++g;
        ASSERT_LT(g, order.size()) << "group out of order at row " << i;
        if (i > 0 && rows[i - 1].group == rows[i].group) {
            // The strict comparison also rules out the same tag twice in a row within a group.
            EXPECT_LT(rows[i - 1].tag, rows[i].tag);
        }
    }
    // A plain return and not a skip, as the order of the rows has been checked by now.
    if (!testing::tool_present("exiftool", "-ver")) return;
    // Left out of exiftool's list because rows_of skips them, except in the GPS group, where
    // nothing is skipped.
    const std::set<int> structural{273, 279, 324, 325, 330, 513, 514, 700, 33723, 34665, 34675, 34853, 40965};
    std::set<std::pair<std::string, int>> ours;
    for (const auto& r : rows) ours.emplace(r.group, r.tag);
    std::set<std::pair<std::string, int>> theirs;
    for (const auto& [group, tag] : exiftool_ids(path))
        if (group == "GPS" || !structural.contains(tag)) theirs.emplace(group, tag);
    // exiftool leaves out the maker note's own directory entry when it decodes it.
    ours.erase({"EXIF", 37500});
    theirs.erase({"EXIF", 37500});
    EXPECT_EQ(ours, theirs);
}

// Returns the first match or null, so callers assert before they dereference. The pointer leads
// into the vector and is invalid once the rows are replaced.
const TagRow* find_row(const std::vector<TagRow>& rows, const std::string& group, std::uint16_t tag) {
    for (const auto& r : rows)
        if (r.group == group && r.tag == tag) return &r;
    return nullptr;
}

TEST(TagRows, JpegRowsMatchExiftool) {
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    auto furnace = *dir / "gpx/FurnaceCreekInn.jpg";
    auto iptc = *dir / "jpeg/iptc-agency-photographer-example.jpg";
    auto a = testing::read_file(furnace);
    auto b = testing::read_file(iptc);
    // read_file gives an empty vector for a missing file, which leads to a skip here and not to a
    // failure.
    if (a.empty() || b.empty()) GTEST_SKIP() << "JPEG samples not found";

    std::vector<TagRow> rows = file_tag_rows(a);
    check_jpeg_rows(furnace, rows);
    ASSERT_TRUE(find_row(rows, "TIFF", 271));
    EXPECT_EQ(find_row(rows, "TIFF", 271)->value, "Canon");
    ASSERT_TRUE(find_row(rows, "EXIF", 36867));
    EXPECT_EQ(find_row(rows, "EXIF", 36867)->value, "2008:05:08 09:54:28");
    ASSERT_TRUE(find_row(rows, "GPS", 1));
    EXPECT_EQ(find_row(rows, "GPS", 1)->value, "N");
    // The entries that point to the EXIF and GPS directories must not show up as rows, although
    // the contents of both directories do.
    EXPECT_FALSE(find_row(rows, "TIFF", 34665));
    EXPECT_FALSE(find_row(rows, "TIFF", 34853));

    rows = file_tag_rows(b);
    check_jpeg_rows(iptc, rows);
    std::set<std::string> groups;
    for (const auto& r : rows) groups.insert(r.group);
    // Confirms that this sample has all four groups, so the order check above has really covered
    // each of them.
    EXPECT_EQ(groups, (std::set<std::string>{"TIFF", "EXIF", "Interop", "GPS"}));
}

TEST(TagRows, RawFileReadDirectlyAndFilesWithoutExif) {
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    auto cr2 = testing::read_file(*dir / "raw/cr2/exiftool_CanonRaw_350d_stripped.cr2");
    auto gpx = testing::read_file(*dir / "gpx/exiftool_Geotag.gpx");
    if (cr2.empty() || gpx.empty()) GTEST_SKIP() << "samples not found";
    std::vector<TagRow> rows = file_tag_rows(cr2);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().group, "TIFF");
    bool model = false;
    for (const auto& r : rows) model = model || (r.tag == 272 && r.value == "Canon EOS 350D DIGITAL");
    EXPECT_TRUE(model);
    // A file without EXIF and an empty input both give an empty list.
    EXPECT_TRUE(file_tag_rows(gpx).empty());
    EXPECT_TRUE(file_tag_rows({}).empty());
}

}  // namespace
}  // namespace vm::meta
