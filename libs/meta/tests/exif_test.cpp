/*
 * Builds small TIFF files in memory and checks the Metadata record read back from them. A test
 * fills the builders in Blocks, write links them and serialises the bytes, and read passes those
 * bytes to read_exif, so the real parser runs on each table row. The cases mostly pin down
 * precedence: which tag wins when several carry the same fact, and when a bad value falls through
 * to the next source or leaves the field empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <meta/exif.hpp>
#include <meta/extract.hpp>
#include <tiff/writer.hpp>

namespace vm::meta {
namespace {

using tiff::IfdBuilder;
using tiff::Rational;
using tiff::SRational;
using tiff::Value;

// The three directories stay separate until write links them, so a test may fill them in any
// order. The EXIF directory is linked by default, even when empty; GPS tags reach the file only if
// with_gps is set.
struct Blocks {
    IfdBuilder ifd0, exif, gps;
    bool with_exif = true, with_gps = false;
};

std::vector<std::uint8_t> write(const Blocks& b, tiff::ByteOrder order = tiff::ByteOrder::Little) {
    // Linking happens on a copy, so the same Blocks can be written more than once.
    IfdBuilder ifd0 = b.ifd0;
    if (b.with_exif) ifd0.set_child(34665, b.exif);
    if (b.with_gps) ifd0.set_child(34853, b.gps);
    tiff::TiffWriter w;
    w.order = order;
    auto out = w.write({ifd0});
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed write the
    // caller therefore goes on with an empty buffer.
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? std::move(*out) : std::vector<std::uint8_t>{};
}

Value rat(std::vector<Rational> v) {
    return Value::make_rational(std::move(v));
}
Value srat(std::int32_t n, std::int32_t d) {
    return Value::make_srational({SRational{n, d}});
}
Value ascii(std::string s) {
    return Value::make_ascii(std::move(s));
}
Value shorts(std::vector<std::uint16_t> v) {
    return Value::make_short(std::move(v));
}
Value longs(std::vector<std::uint32_t> v) {
    return Value::make_long(std::move(v));
}

Metadata read(const Blocks& b) {
    return read_exif(write(b));
}

TEST(MetaExif, ApexIsoAndNumbersTable) {
    // build fills a fresh Blocks and check inspects the record parsed from it, so a row can set
    // tags in several directories and test several fields.
    struct Case {
        const char* what;
        std::function<void(Blocks&)> build;
        std::function<void(const Metadata&)> check;
    };
    const Case cases[] = {
        {"zero exposure time falls back to ShutterSpeedValue",
         [](Blocks& b) {
             // A zero exposure time means unknown, so the APEX value is used: 2^-7 = 1/128 s.
             b.exif.set(33434, rat({{0, 1}}));
             b.exif.set(37377, srat(7, 1));
         },
         [](const Metadata& m) { EXPECT_EQ(m.shutter, 1.0 / 128.0); }},
        {"zero exposure time and f-number with zero APEX values are unknown",
         [](Blocks& b) {
             b.exif.set(33434, rat({{0, 1000000}}));
             b.exif.set(33437, rat({{0, 10}}));
             // An APEX value of 0 would normally mean 1 s or f/1.0, as the next row shows. Beside
             // a direct tag that is present but zero, it is taken as unset too.
             b.exif.set(37377, srat(0, 96));
             b.exif.set(37378, rat({{0, 96}}));
         },
         [](const Metadata& m) {
             EXPECT_FALSE(m.shutter);
             EXPECT_FALSE(m.aperture);
         }},
        {"APEX 0 alone is 1 s at f/1.0",
         [](Blocks& b) {
             b.exif.set(37377, srat(0, 1));
             b.exif.set(37378, rat({{0, 1}}));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.shutter, 1.0);
             EXPECT_EQ(m.aperture, 1.0);
         }},
        {"ApertureValue 4 gives f/4, 70 gives nothing",
         [](Blocks& b) {
             // The f-number is 2^(4/2) = 4.
             b.exif.set(37378, rat({{4, 1}}));
         },
         [](const Metadata& m) { EXPECT_EQ(m.aperture, 4.0); }},
        {"ApertureValue out of range",
         [](Blocks& b) {
             b.exif.set(37378, rat({{70, 1}}));
         },
         [](const Metadata& m) { EXPECT_FALSE(m.aperture); }},
        {"exposure time read from IFD0 when the EXIF IFD lacks it",
         [](Blocks& b) {
             b.ifd0.set(33434, rat({{1, 250}}));
         },
         [](const Metadata& m) { EXPECT_EQ(m.shutter, 0.004); }},
        {"ISO 65535 with RecommendedExposureIndex",
         [](Blocks& b) {
             // 65535 is the largest SHORT, so it cannot express a higher speed and the LONG tag
             // takes over. With no other tag, 65535 itself is reported, as a later row checks.
             b.exif.set(34855, shorts({65535}));
             b.exif.set(34866, longs({102400}));
         },
         [](const Metadata& m) { EXPECT_EQ(m.iso, 102400u); }},
        {"ISO 0 with ISOSpeed",
         [](Blocks& b) {
             b.exif.set(34855, shorts({0}));
             b.exif.set(34867, longs({800}));
         },
         [](const Metadata& m) { EXPECT_EQ(m.iso, 800u); }},
        {"ISO 65535 alone", [](Blocks& b) { b.exif.set(34855, shorts({65535})); },
         [](const Metadata& m) { EXPECT_EQ(m.iso, 65535u); }},
        {"texts trimmed, blank and NUL-only texts absent",
         [](Blocks& b) {
             b.ifd0.set(271, ascii(" Canon "));
             b.ifd0.set(272, ascii("   "));
             b.ifd0.set(50708, ascii("Unique"));
             // Three NUL bytes leave no text after trimming, so the field is absent rather than an
             // empty string.
             b.ifd0.set(305, Value::make_undefined({0, 0, 0}));
             b.exif.set(42036, ascii("  "));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.make, "Canon");
             EXPECT_EQ(m.model, "Unique");  // blank Model falls back to UniqueCameraModel
             EXPECT_FALSE(m.software);
             EXPECT_FALSE(m.lens);
         }},
        {"orientation 9 and rating clamps",
         [](Blocks& b) {
             // An orientation outside the valid codes is dropped, but a rating is clamped: -5
             // becomes -1 here, and 9 becomes 5 in the next row.
             b.ifd0.set(274, shorts({9}));
             b.ifd0.set(18246, Value::make_sshort({-5}));
         },
         [](const Metadata& m) {
             EXPECT_FALSE(m.orientation);
             EXPECT_EQ(m.rating, -1);
         }},
        {"rating 9 and orientation 6",
         [](Blocks& b) {
             b.ifd0.set(274, shorts({6}));
             b.ifd0.set(18246, shorts({9}));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.orientation, Orientation::Rotate90);
             EXPECT_EQ(m.rating, 5);
         }},
        {"LensSpecification with three values blocks LensInfo",
         [](Blocks& b) {
             // A LensSpecification that is present but incomplete still ends the search, so the
             // complete LensInfo in IFD0 is not used.
             b.exif.set(42034, rat({{24, 1}, {70, 1}, {28, 10}}));
             b.ifd0.set(50736, rat({{24, 1}, {70, 1}, {28, 10}, {28, 10}}));
         },
         [](const Metadata& m) { EXPECT_FALSE(m.lens_spec); }},
        {"LensInfo used without a LensSpecification",
         [](Blocks& b) {
             b.ifd0.set(50736, rat({{24, 1}, {70, 1}, {28, 10}, {4, 1}}));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.lens_spec, (std::array<double, 4>{24, 70, 2.8, 4}));
         }},
        {"PixelXDimension 0 falls back to ImageWidth",
         [](Blocks& b) {
             // Width and height fall back separately: the zero width is replaced by 4000 from
             // IFD0, while the height keeps 3000 from the EXIF directory.
             b.exif.set(40962, longs({0}));
             b.exif.set(40963, longs({3000}));
             b.ifd0.set(256, longs({4000}));
             b.ifd0.set(257, longs({2000}));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.width, 4000u);
             EXPECT_EQ(m.height, 3000u);
         }},
        {"flash, bias bounds and codes",
         [](Blocks& b) {
             // 0x19 has its lowest bit set, which in EXIF means the flash fired. The raw code is
             // kept beside that flag.
             b.exif.set(37385, shorts({0x19}));
             // A bias of -200 is out of range and leaves the field empty instead of being clamped.
             b.exif.set(37380, srat(-200, 1));
             b.exif.set(34850, shorts({3}));
             b.exif.set(41989, shorts({50}));
         },
         [](const Metadata& m) {
             EXPECT_EQ(m.flash, (Flash{0x19, true}));
             EXPECT_FALSE(m.exposure_bias);
             EXPECT_EQ(m.exposure_program, 3);
             EXPECT_EQ(m.focal_35mm, 50.0);
         }},
    };
    for (const auto& c : cases) {
        // The checks run inside lambdas that do not know their row, so the trace supplies its name
        // on failure.
        SCOPED_TRACE(c.what);
        Blocks b;
        c.build(b);
        c.check(read(b));
    }
}

TEST(MetaExif, CaptureDateFallsThroughAndTakesSubsecAndOffset) {
    Blocks b;
    // The all-zero date does not parse, so the next date tag is used. Sub-seconds and offset must
    // come from the tags paired with the date chosen: "5" gives .500, and the "9" must not appear.
    b.exif.set(36867, ascii("0000:00:00 00:00:00"));
    b.exif.set(36868, ascii("2024:01:05 10:30:00"));
    b.exif.set(37522, ascii("5"));
    b.exif.set(36882, ascii("+02:00"));
    b.exif.set(37521, ascii("9"));  // belongs to the unreadable original date
    Metadata m = read(b);
    ASSERT_TRUE(m.captured);
    EXPECT_EQ(m.captured->to_iso(), "2024-01-05T10:30:00.500+02:00");

    Blocks c;
    c.exif.set(36867, ascii("bad"));
    c.ifd0.set(306, ascii("2023:12:31 23:59:59"));
    // An unreadable offset is ignored without losing the date, which then prints with no zone.
    c.exif.set(36880, ascii("nonsense"));
    EXPECT_EQ(read(c).captured->to_iso(), "2023-12-31T23:59:59");
}

TEST(MetaExif, GpsTable) {
    struct Case {
        const char* lat_ref;
        std::vector<Rational> lat;
        const char* lon_ref;
        std::optional<double> expect_lat;
    };
    // Missing minutes and seconds count as zero, so {48/1} alone is 48 degrees. 514/10 minutes
    // adds 51.4 / 60. Latitude 91 is out of range, and an empty list means that the tag is not
    // written; in both rows the whole position is absent, although the longitude is good.
    const Case cases[] = {
        {"N", {{48, 1}, {514, 10}, {0, 1}}, "E", 48.0 + 51.4 / 60.0},
        {"S", {{48, 1}, {514, 10}, {0, 1}}, "E", -(48.0 + 51.4 / 60.0)},
        {"s", {{48, 1}}, "E", 48.0},  // only an upper-case S negates
        {"N", {{91, 1}}, "E", std::nullopt},
        {"N", {}, "E", std::nullopt},
    };
    for (const auto& c : cases) {
        Blocks b;
        b.with_gps = true;
        b.gps.set(1, ascii(c.lat_ref));
        if (!c.lat.empty()) b.gps.set(2, rat(c.lat));
        b.gps.set(3, ascii("W"));
        // Two rationals are enough: 2 + 21 / 60 = 2.35, negated for a west reference.
        b.gps.set(4, rat({{2, 1}, {21, 1}}));
        // Altitude reference 1 means below sea level, so 35 m is read as -35.
        b.gps.set(5, Value::make_byte({1}));
        b.gps.set(6, rat({{35, 1}}));
        Metadata m = read(b);
        if (!c.expect_lat) {
            EXPECT_FALSE(m.gps) << c.lat_ref;
            continue;
        }
        ASSERT_TRUE(m.gps);
        EXPECT_DOUBLE_EQ(m.gps->lat, *c.expect_lat);
        EXPECT_DOUBLE_EQ(m.gps->lon, -(2.0 + 21.0 / 60.0));
        EXPECT_EQ(m.gps->alt, -35.0);
    }
}

TEST(MetaExif, HeaderErrorsAndByteOrders) {
    Blocks b;
    b.ifd0.set(271, ascii("Canon"));
    auto bare = write(b, tiff::ByteOrder::Big);
    // The six-byte EXIF prefix must be skipped before parsing, because offsets in the TIFF data
    // count from the byte after it.
    std::vector<std::uint8_t> with_header{'E', 'x', 'i', 'f', 0, 0};
    with_header.insert(with_header.end(), bare.begin(), bare.end());
    EXPECT_EQ(read_exif(with_header), read_exif(bare));
    // The comparison above would also hold if both reads came back empty, so one known value is
    // checked.
    EXPECT_EQ(read_exif(bare).make, "Canon");
    std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'};
    auto r = try_read_exif(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a TIFF stream (bad header)");
    // read_exif turns the error that try_read_exif reports into an empty record.
    EXPECT_EQ(read_exif(junk), Metadata{});
}

TEST(MetaExif, EmbeddedIptcAndXmpInIfd0) {
    // IPTC: caption "y", keywords; XMP: creator "B", rating 5, city. EXIF: Artist "A", caption "x", rating 3.
    std::vector<std::uint8_t> iptc{0x1C, 2,    120, 0, 1, 'y', 0x1C, 2, 25, 0, 2, 'k',
                                   'w',  0x1C, 2,   5, 0, 1,   'T',  0, 0,  0, 0, 0};  // 24 bytes
    std::string xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
        " xmp:Rating=\"5\" photoshop:City=\"Oslo\" "
        "tiff:Make=\"Other\"><dc:creator><rdf:Seq><rdf:li>B</rdf:li></rdf:Seq>"
        "</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The same IPTC bytes are stored once as 24 UNDEFINED bytes and once as six LONG words; both
    // must be read alike.
    for (bool as_long : {false, true}) {
        Blocks b;
        b.ifd0.set(315, ascii("A"));
        b.ifd0.set(270, ascii("x"));
        b.ifd0.set(271, ascii("Canon"));
        b.ifd0.set(18246, shorts({3}));
        if (as_long) {
            // The block length must stay a multiple of 4, or the copy below would write past the
            // end of words.
            std::vector<std::uint32_t> words(iptc.size() / 4);
            std::memcpy(words.data(), iptc.data(), iptc.size());  // little-endian file: the same bytes
            b.ifd0.set(33723, longs(words));
        } else {
            b.ifd0.set(33723, Value::make_undefined(iptc));
        }
        b.ifd0.set(700, Value::make_byte(std::vector<std::uint8_t>(xmp.begin(), xmp.end())));
        Metadata m = read(b);
        SCOPED_TRACE(as_long ? "IPTC typed LONG" : "IPTC typed UNDEFINED");
        // XMP wins over EXIF for creator and rating, but EXIF keeps its caption against IPTC and
        // its make against XMP. Title and keywords come from IPTC and city from XMP, their sole
        // sources here.
        EXPECT_EQ(m.creator, "B");
        EXPECT_EQ(m.rating, 5);
        EXPECT_EQ(m.caption, "x");
        EXPECT_EQ(m.title, "T");
        EXPECT_EQ(m.keywords, std::vector<std::string>{"kw"});
        EXPECT_EQ(m.city, "Oslo");
        EXPECT_EQ(m.make, "Canon");
        // A TIFF file carrying these blocks gives the same record through extract.
        EXPECT_EQ(extract(write(b)), m);
    }
}

}  // namespace
}  // namespace vm::meta
