// Real files: every sample reads, and the mapped fields agree with exiftool reading the same file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <meta/containers.hpp>
#include <meta/exif.hpp>
#include <meta/extract.hpp>
#include <meta/xmp.hpp>

#include "sample_support.hpp"

namespace vm::meta {
namespace {

namespace fs = std::filesystem;
using testing::ToolTags;

// The extension is lowercased before the comparison, so the list must hold lower-case extensions
// with their dot: ".HIF" on disk matches ".hif". The lambda takes unsigned char because tolower is
// undefined for negative values.
bool has_ext(const fs::path& p, std::initializer_list<const char*> exts) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* x : exts)
        if (e == x) return true;
    return false;
}

// Directory iteration has no fixed order, so the result is sorted to keep runs and failure
// messages comparable.
std::vector<fs::path> sample_files(const fs::path& dir, std::initializer_list<const char*> exts) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && has_ext(e.path(), exts)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A sidecar is bare XMP text and goes straight to parse_xmp, while other files go through extract.
// A packet that does not parse is recorded as a failure, yet an empty record is returned so that
// the caller's loop can go on to the next file.
Metadata read_any(const fs::path& p) {
    auto bytes = testing::read_file(p);
    if (has_ext(p, {".xmp"})) {
        auto x = parse_xmp(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(x) << p << ": " << (x ? "" : x.error().message());
        return x ? x->metadata : Metadata{};
    }
    return extract(bytes);
}

// Has to stand directly in a test body: it declares var there, and GTEST_SKIP returns from the
// function it is used in. As it expands to two statements, it cannot be the unbraced body of an
// if.
#define SKIP_WITHOUT_SAMPLES(var)      \
    auto var = testing::samples_dir(); \
    if (!var) GTEST_SKIP() << "shared samples folder not found (set VM_SAMPLES_DIR)"

TEST(MetaSamples, EveryFileReadsAndUnreadKindsHaveNoBlocks) {
    SKIP_WITHOUT_SAMPLES(dir);
    std::size_t with_fields = 0, files = 0;
    for (const auto& e : fs::recursive_directory_iterator(*dir)) {
        if (!e.is_regular_file()) continue;
        auto bytes = testing::read_file(e.path());
        Metadata m = extract(bytes);
        Embedded blocks = embedded(bytes);
        ++files;
        if (!(m == Metadata{})) ++with_fields;
        // AVIF and PSD are not metadata containers of this reader: no blocks at all.
        if (has_ext(e.path(), {".avif", ".psd"})) {
            // Compared with a default Embedded, so a block of one kind is enough to fail. The
            // record must be empty as well.
            EXPECT_EQ(blocks, Embedded{}) << e.path();
            EXPECT_EQ(m, Metadata{}) << e.path();
        }
        // HEIF and JPEG XL camera files: the container's EXIF item or box names the camera and the date.
        for (const char* camera : {"immich_IMG_2682_iphone.heic", "exiv2_Stonehenge.heic", "exiv2_Canon.HIF",
                                   "exiv2_Reagan.jxl"}) {
            if (e.path().filename() != camera) continue;
            EXPECT_TRUE(blocks.exif) << e.path();
            EXPECT_TRUE(m.make && m.model && m.captured) << e.path();
        }
        // A block found by the locator is read by the same rules as extract.
        if (blocks.exif && !blocks.xmp && !blocks.iptc) {
            // Limited to files whose one block is EXIF. When XMP or IPTC is there too, extract has
            // more than one source and its record need not equal the plain EXIF reading.
            EXPECT_EQ(m, read_exif(*blocks.exif)) << e.path();
        }
    }
    // The loop would also pass on a folder with next to nothing in it. These floors make sure that
    // enough files were visited and that a fair share gave at least one field.
    EXPECT_GT(files, 50u);
    EXPECT_GT(with_fields, 25u);
}

TEST(MetaSamples, MalformedRawsAreRefusedOrReadCleanly) {
    SKIP_WITHOUT_SAMPLES(dir);
    for (const auto& p : sample_files(*dir / "raw" / "malformed", {".crw", ".raf", ".rw2"})) {
        auto bytes = testing::read_file(p);
        // Both outcomes are accepted. A reading that succeeds is not examined further, but a
        // refusal must carry one of the messages below, three of them matched by prefix because an
        // offset or detail follows.
        auto r = try_read_exif(bytes);
        if (!r) {
            const std::string msg = r.error().message();
            const bool known =
                msg == "not a TIFF stream (bad header)" || msg.starts_with("data truncated at offset ") ||
                msg.starts_with("invalid TIFF structure: ") || msg.starts_with("resource limit exceeded: ");
            EXPECT_TRUE(known) << p << ": " << msg;
        }
        // Never a fault, whatever the container walk finds.
        (void)extract(bytes);
    }
}

TEST(MetaSamples, SidecarsFromOtherApplications) {
    SKIP_WITHOUT_SAMPLES(dir);
    struct Case {
        const char* file;
        const char* title;
        const char* creator;
        std::optional<int> rating;
        std::size_t keywords;
    };
    // A null title or creator and a nullopt rating mean that the field must be absent, not that it
    // goes unchecked.
    const Case cases[] = {
        {"xmp/IMG_5910.xmp", "Squirrel at berkely", "Patrik", 3, 3},
        {"xmp/acr_cs3_element_form.xmp", "Self-Portrait after Influenza", "Greg Reser", 4, 6},
        {"xmp/aphotomanager-example.xmp", "Title2", "Autohor", 2, 2},  // no x-default item: the first one
        {"xmp/digikam-example.xmp", nullptr, nullptr, std::nullopt, 3},
        {"xmp/exiftool-9.74-example.xmp", nullptr, nullptr, std::nullopt, 9},
    };
    for (const auto& c : cases) {
        Metadata m = read_any(*dir / c.file);
        // The null pointer is turned into nullopt first, because building a std::string from null
        // is undefined.
        EXPECT_EQ(m.title, c.title ? std::optional<std::string>(c.title) : std::nullopt) << c.file;
        EXPECT_EQ(m.creator, c.creator ? std::optional<std::string>(c.creator) : std::nullopt) << c.file;
        EXPECT_EQ(m.rating ? std::optional<int>(*m.rating) : std::nullopt, c.rating) << c.file;
        EXPECT_EQ(m.keywords.size(), c.keywords) << c.file;
    }
    Metadata img = read_any(*dir / "xmp/IMG_5910.xmp");
    EXPECT_EQ(img.city, "Berkeley");
    // ASSERT and not EXPECT, because regions[0] is read next.
    ASSERT_EQ(img.regions.size(), 1u);
    EXPECT_EQ(img.regions[0].name, "Alvin the Squirrel");
    auto crs = parse_xmp(std::string_view([&] {
        // The vector is static so that the bytes outlive the lambda. With a plain local, the
        // returned string_view would point into freed memory by the time parse_xmp reads it.
        static std::vector<std::uint8_t> b = testing::read_file(*dir / "xmp/lr69_crs_full.xmp");
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    }()));
    ASSERT_TRUE(crs);
    EXPECT_TRUE(crs->values.contains("crs:Exposure2012") || crs->values.contains("crs:Version"))
        << "camera-raw values";
}

// ---- Agreement with exiftool ----

std::optional<double> as_number(const std::string& s) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The whole string has to be a number: "50 mm" stops at the blank and gives nothing, and so
    // does an empty string. Trailing blanks are refused too, which is why same() trims exiftool's
    // text before calling this.
    if (end == s.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// Removes white space and NUL bytes from both ends, and text made of nothing else becomes empty.
// The cast to unsigned char is needed because isspace is undefined for negative values.
std::string trimmed(std::string s) {
    auto ws = [](unsigned char c) { return std::isspace(c) || c == 0; };
    while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && ws(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// One row of the comparison. The name must be one that ours() knows: an unknown name yields
// nullopt there, so the field would not be compared at all.
struct Field {
    const char* name;
    std::vector<const char*> tags;  // exiftool tags that may carry the value
    bool require_when_tool_has;     // our field must be present when exiftool shows one of the tags
};

// Our value as text in exiftool's -n form, or nothing.
std::optional<std::string> ours(const Metadata& m, std::string_view f) {
    // "{}" prints the shortest text that reads back as the same double, so as_number in same()
    // recovers the exact value.
    auto num = [](double v) { return fmt::format("{}", v); };
    if (f == "make") return m.make;
    if (f == "model") return m.model;
    if (f == "lens") return m.lens;
    // Numeric fields test the value together with the name. An absent one falls through the
    // remaining conditions to the final nullopt.
    if (f == "shutter" && m.shutter) return num(*m.shutter);
    if (f == "aperture" && m.aperture) return num(*m.aperture);
    if (f == "iso" && m.iso) return num(*m.iso);
    if (f == "focal" && m.focal_mm) return num(*m.focal_mm);
    if (f == "bias" && m.exposure_bias) return num(*m.exposure_bias);
    if (f == "flash" && m.flash) return num(m.flash->value);
    // The enum counts from 0 and the EXIF orientation from 1, so the enum value 5 is written as 6.
    if (f == "orientation" && m.orientation) return num(static_cast<int>(*m.orientation) + 1);
    if (f == "lat" && m.gps) return num(m.gps->lat);
    if (f == "lon" && m.gps) return num(m.gps->lon);
    if (f == "width" && m.width) return num(*m.width);
    if (f == "height" && m.height) return num(*m.height);
    if (f == "rating" && m.rating) return num(*m.rating);
    if (f == "title") return m.title;
    if (f == "caption") return m.caption;
    if (f == "copyright") return m.copyright;
    if (f == "creator" && m.creator) {
        std::string s = *m.creator;
        // The record joins several creators with "; ", while exiftool_tags asks for "##" between
        // list items. "Ann; Bob" becomes "Ann##Bob". Each pass removes one semicolon, so the loop
        // ends.
        for (std::size_t p; (p = s.find("; ")) != std::string::npos;) s.replace(p, 2, "##");
        return s;
    }
    if (f == "keywords" && !m.keywords.empty()) {
        std::string s;
        for (std::size_t i = 0; i < m.keywords.size(); ++i) s += (i ? "##" : "") + m.keywords[i];
        return s;
    }
    if (f == "date" && m.captured) {
        // The first 19 characters leave out fraction and zone, and the separators are changed to
        // EXIF's: "2021-05-12T12:21:21.920+02:00" becomes "2021:05:12 12:21:21".
        std::string s = m.captured->to_iso().substr(0, 19);
        s[4] = ':';
        s[7] = ':';
        s[10] = ' ';
        return s;
    }
    return std::nullopt;
}

bool same(std::string_view field, const std::string& mine, const std::string& theirs) {
    if (field == "date") {
        // Their text may hold just a date, so the comparison covers only as many characters as
        // they give: "2024:01:05" agrees with any time on that day. Empty text is refused, because
        // an empty prefix would match everything.
        std::string t = trimmed(theirs).substr(0, 19);
        return !t.empty() && mine.substr(0, t.size()) == t;
    }
    auto a = as_number(mine), b = as_number(trimmed(theirs));
    // The tolerance is relative above 1 and absolute below it: 4000 may differ by 0.004, and 0.004
    // by 0.000001. If either side is not a number, the trimmed texts are compared instead.
    if (a && b) return std::fabs(*a - *b) <= 1e-6 * std::max(1.0, std::fabs(*b));
    return trimmed(mine) == trimmed(theirs);
}

const std::vector<Field>& fields() {
    // The order of tags within a row has no effect, since one agreeing tag is enough. With false
    // in the last column, a value missing on our side passes silently; with true it is a failure.
    static const std::vector<Field> f = {
        {"make", {"IFD0:Make", "XMP-tiff:Make"}, true},
        {"model", {"IFD0:Model", "IFD0:UniqueCameraModel", "XMP-tiff:Model"}, true},
        {"lens", {"ExifIFD:LensModel", "XMP-aux:Lens", "XMP-exifEX:LensModel"}, true},
        {"shutter",
         {"ExifIFD:ExposureTime", "IFD0:ExposureTime", "ExifIFD:ShutterSpeedValue", "XMP-exif:ExposureTime"},
         false},
        {"aperture", {"ExifIFD:FNumber", "IFD0:FNumber", "ExifIFD:ApertureValue", "XMP-exif:FNumber"}, false},
        {"iso",
         {"ExifIFD:ISO", "IFD0:ISO", "ExifIFD:RecommendedExposureIndex", "ExifIFD:ISOSpeed", "XMP-exif:ISO",
          "XMP-exifEX:PhotographicSensitivity"},
         false},
        {"focal", {"ExifIFD:FocalLength", "IFD0:FocalLength", "XMP-exif:FocalLength"}, false},
        {"bias", {"ExifIFD:ExposureCompensation", "XMP-exif:ExposureCompensation"}, false},
        {"flash", {"ExifIFD:Flash", "Composite:Flash"}, true},
        {"orientation", {"IFD0:Orientation", "XMP-tiff:Orientation"}, false},
        {"lat", {"Composite:GPSLatitude", "XMP-exif:GPSLatitude"}, false},
        {"lon", {"Composite:GPSLongitude", "XMP-exif:GPSLongitude"}, false},
        {"width",
         {"ExifIFD:ExifImageWidth", "IFD0:ImageWidth", "XMP-tiff:ImageWidth", "XMP-exif:ExifImageWidth"},
         false},
        {"height",
         {"ExifIFD:ExifImageHeight", "IFD0:ImageHeight", "XMP-tiff:ImageHeight", "XMP-exif:ExifImageHeight"},
         false},
        {"rating", {"IFD0:Rating", "XMP-xmp:Rating"}, true},
        {"date",
         {"ExifIFD:DateTimeOriginal", "ExifIFD:CreateDate", "IFD0:ModifyDate", "XMP-exif:DateTimeOriginal",
          "XMP-photoshop:DateCreated", "XMP-xmp:CreateDate", "IPTC:DateCreated"},
         false},
        {"title", {"XMP-dc:Title", "IPTC:ObjectName"}, true},
        {"caption", {"XMP-dc:Description", "IFD0:ImageDescription", "IPTC:Caption-Abstract"}, true},
        {"creator", {"XMP-dc:Creator", "IFD0:Artist", "IPTC:By-line"}, true},
        {"copyright", {"XMP-dc:Rights", "IFD0:Copyright", "IPTC:CopyrightNotice"}, true},
        {"keywords", {"XMP-dc:Subject", "IPTC:Keywords"}, true},
    };
    return f;
}

// Compares our record of each file with exiftool's reading; returns the number of values compared.
std::size_t compare_with_exiftool(const std::vector<fs::path>& files) {
    // One exiftool run covers the whole list. The lookup below works because the map's keys are
    // spelled like p.string().
    auto tool = testing::exiftool_tags(files);
    std::size_t compared = 0;
    for (const auto& p : files) {
        auto it = tool.find(p.string());
        if (it == tool.end()) {
            ADD_FAILURE() << "exiftool gave nothing for " << p;
            continue;
        }
        ToolTags& tags = it->second;
        // Known difference: this packet is UTF-16, which exiftool decodes and this reader (UTF-8 only)
        // ignores.
        if (p.filename() == "exiftool_XMP.jpg")
            std::erase_if(tags, [](const auto& kv) { return kv.first.starts_with("XMP-"); });
        Metadata m = read_any(p);
        for (const Field& f : fields()) {
            auto mine = ours(m, f.name);
            std::vector<std::string> theirs;
            for (const char* t : f.tags) {
                // The tag itself, and its language variants ("XMP-dc:Title-fr").
                const std::string key = t, variant = key + "-";
                // '-' sorts before letters and digits, so in the ordered multimap the variants
                // come directly after the plain key: "XMP-dc:Title", then "XMP-dc:Title-fr", and
                // only later a longer name such as "XMP-dc:TitleX". The walk can therefore stop at
                // the first key that fits neither form.
                for (auto v = tags.lower_bound(key);
                     v != tags.end() && (v->first == key || v->first.starts_with(variant)); ++v)
                    if (!trimmed(v->second).empty()) theirs.push_back(v->second);
            }
            if (mine) {
                // A file may carry different values in EXIF, XMP and IPTC, so agreement with one
                // of them is enough. With no value from exiftool the result is false, so a field
                // that we alone report counts as a failure.
                bool ok = std::any_of(theirs.begin(), theirs.end(),
                                      [&](const std::string& t) { return same(f.name, *mine, t); });
                EXPECT_TRUE(ok) << p.filename() << " " << f.name << ": ours \"" << *mine << "\", exiftool \""
                                << (theirs.empty() ? "(none)"
                                                   : fmt::format("{}", fmt::join(theirs, "\" | \"")))
                                << "\"";
                // Counts values that disagree as well. The callers use the total to check that the
                // comparison had enough to work on.
                ++compared;
            } else if (f.require_when_tool_has && !theirs.empty()) {
                ADD_FAILURE() << p.filename() << " " << f.name << ": ours absent, exiftool \""
                              << theirs.front() << "\"";
            }
        }
    }
    return compared;
}

TEST(MetaSamples, FieldsAgreeWithExiftool) {
    SKIP_WITHOUT_SAMPLES(dir);
    if (!testing::tool_present("exiftool", "-ver")) GTEST_SKIP() << "exiftool not installed";
    auto files = sample_files(
        *dir, {".jpg", ".png", ".webp", ".tif", ".dng", ".cr2", ".cr3", ".nef", ".raf", ".rw2", ".xmp"});
    // The search covers the whole path, so everything below a folder with "malformed" in its name
    // is left out.
    files.erase(
        std::remove_if(files.begin(), files.end(),
                       [](const fs::path& p) { return p.string().find("malformed") != std::string::npos; }),
        files.end());
    ASSERT_GT(files.size(), 30u);
    // A run in which hardly any field was read on our side would show few mismatches. The floor on
    // compared values catches that.
    EXPECT_GT(compare_with_exiftool(files), 300u);
}

TEST(MetaSamples, PacketsWrittenByExiftoolAndExiv2) {
    SKIP_WITHOUT_SAMPLES(dir);
    if (!testing::tool_present("exiftool", "-ver")) GTEST_SKIP() << "exiftool not installed";
    // exiv2 is optional: without it the test still runs on exiftool's packets, whereas a missing
    // exiftool skips the test.
    const bool exiv2 = testing::tool_present("exiv2", "--version");
    testing::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    // Lightroom-edited JPEG, IPTC-heavy JPEG, MWG face regions, CR3 and a DNG with GPS.
    const char* sources[] = {"jpeg/IMG_5910.jpg", "jpeg/exiftool_ExifTool.jpg",
                             "jpeg/immich_portrait_mwg_faces.jpg", "raw/cr3/exiv2_Canon-R6-pruned.cr3",
                             "raw/dng/exiv2_IMG_1361_iphone12pro_stripped.dng"};
    // exiftool replaces %f with the source's base name. The ".exiftool.xmp" ending keeps these
    // packets apart from those exiv2 puts in the same folder, and has_ext still sees ".xmp" as the
    // extension.
    std::vector<std::string> et{"exiftool", "-q", "-q", "-o", (tmp.path / "%f.exiftool.xmp").string()};
    std::vector<std::string> ex{"exiv2", "-q", "-eX", "-l", tmp.path.string()};
    for (const char* s : sources) {
        et.push_back((*dir / s).string());
        ex.push_back((*dir / s).string());
    }
    ASSERT_TRUE(testing::run(et));
    // The result is not checked. Whatever packets exiv2 wrote are picked up by the listing below.
    if (exiv2) testing::run(ex);
    auto packets = sample_files(tmp.path, {".xmp"});
    // run also accepts exit status 1, so its success does not prove that every source gave a
    // packet. The count is checked for that reason.
    ASSERT_GE(packets.size(), std::size(sources)) << "exiftool wrote too few packets";
    if (!exiv2) std::fprintf(stderr, "exiv2 not installed: only exiftool packets checked\n");
    EXPECT_GT(compare_with_exiftool(packets), 40u);
}

}  // namespace
}  // namespace vm::meta
