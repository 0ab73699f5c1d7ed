/*
 * Pins the exact bytes that the XMP writer produces for a metadata record, then checks that those
 * bytes can be read back. One fully populated record and one list of extra vm properties feed the
 * byte-for-byte test, the round trip through parse_xmp, and the runs of exiftool and exiv2 on a
 * packet file. Smaller tests cover single rules: fractions, signs, absent fields and XML escaping.
 * The expected texts are written out by hand in three notations (raw XML, exiftool arguments,
 * exiv2 keys), so a change to the shared record or to the writer's element order has to be carried
 * into each of them. The tests for the external tools are skipped where the tool is not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <meta/xmp.hpp>
#include <meta/xmp_write.hpp>
#include <sstream>
#include <string>
#include <tuple>

#include "sample_support.hpp"

namespace vm::meta {
namespace {

// The frame is fixed: every namespace is declared even when no property uses it, so the head does
// not depend on the record. The begin attribute holds the three UTF-8 bytes of the byte order
// mark. A property with a new prefix needs its xmlns declaration here too, in the writer's order,
// since the comparison is on bytes.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Kestrane Ruzidav\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"\n"
    "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "    xmlns:exifEX=\"http://cipa.jp/exif/1.0/\"\n"
    "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
    "    xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\"\n"
    "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
    "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
    "    xmlns:vm=\"http://ns.velmora.app/vm/1.0/\"\n"
    "    xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\"\n"
    "    xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\"\n"
    "    xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\">\n";
// Closes the elements that kHead leaves open, in reverse order. There is no newline after the
// closing xpacket line and no padding before it; either would break the byte comparisons. In XMP,
// end="w" marks a packet that may be edited in place.
const std::string kTail =
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// A record with every field the packet carries; texts that need escaping included.
Metadata full_record() {
    Metadata m;
    m.make = "Canon";
    m.model = "EOS R5";
    // Written as the EXIF orientation number, here 6.
    m.orientation = Orientation::Rotate90;
    m.width = 8192;
    m.height = 5464;
    m.software = "Velmora 1.0";
    m.rating = 4;
    m.label = "Red";
    // The last two values are milliseconds and the offset from UTC in minutes: 250 becomes ".250"
    // and 120 becomes "+02:00". This one field yields two elements, exif:DateTimeOriginal and
    // photoshop:DateCreated, with the same text.
    m.captured = DateTime{2024, 5, 1, 10, 0, 0, 250, std::int16_t{120}};
    m.shutter = 0.004;
    m.aperture = 2.8;
    m.focal_mm = 50;
    // Not a whole number on purpose of the check: FocalLengthIn35mmFilm is written as an integer,
    // so 50.4 must come out as 50, while focal_mm above is written as the fraction 50/1.
    m.focal_35mm = 50.4;
    // The sign has to survive as -7/10. fraction_text gives 0/1 for a negative number, so a bias
    // cannot simply be passed through it.
    m.exposure_bias = -0.7;
    m.exposure_program = 3;
    m.metering_mode = 5;
    m.white_balance = 0;
    m.serial_number = "12345";
    m.lens_make = "Canon";
    m.lens = "RF50mm F1.2 L USM";
    m.lens_serial = "0001";
    m.location = "Quai d'Orsay";
    m.city = "Paris";
    m.state = "Île-de-France";
    m.country = "France";
    m.copyright_status = true;
    // The ampersand must become &amp; in the packet and a plain & again in each reader.
    m.copyright_url = "https://example.org/?a=1&b=2";
    m.gps = Gps{48.8566, 2.3522, 35.0};
    m.title = "A & B <c>";
    m.caption = "Line \"one\"";
    m.alt_text = "alt";
    m.extended_description = "";
    m.copyright = "© 2024 Ann";
    m.usage_terms = "CC BY";
    // A semicolon does not split the creator: the whole text is one rdf:li in the Seq.
    m.creator = "Ann; Bob";
    // The second and third keywords need escaping. XML does not allow the sequence "]]>" in
    // character data, so its > has to be written as &gt;.
    m.keywords = {"tree", "a<b", "x]]>y"};
    m.hierarchical_keywords = {"Places|Paris"};
    // Above 65535, so a 16-bit value anywhere on the way would show: 102400 would wrap to 36864.
    m.iso = 102400;
    // Written in array order as a Seq of fractions: 24/1, 70/1, 28/10, 28/10. The order carries
    // the meaning, two focal lengths and then two apertures, which is why it is a Seq and not a
    // Bag.
    m.lens_spec = std::array<double, 4>{24, 70, 2.8, 2.8};
    // 0x41 has bits 0 and 6 set. In the EXIF flash value bit 0 is "fired" and bit 6 is red-eye
    // reduction, so the packet has Fired and RedEyeMode True, while Return (bits 1-2), Mode (bits
    // 3-4) and Function (bit 5) stay 0 or False.
    m.flash = Flash{0x41, true};
    return m;
}

// Properties for the vm namespace, written in list order. The names "my-key" and "é" leave no
// element in the pinned packet, while "flag_2" does: a name that is not accepted is dropped
// without failing the write. The settings entry must stay first, because the round-trip test
// compares against kOwn[0].
const OwnProps kOwn = {{"settings", "{\"exposure\":0.5,\"name\":\"a\\\"b<c>&'\"}"},
                       {"flag", "picked"},
                       {"my-key", "x"},
                       {"é", "x"},
                       {"", "x"},
                       {"flag_2", "1"}};

TEST(XmpWrite, EmptyRecordIsTheFrameOnly) {
    std::string p = write_xmp_vm(Metadata{}, {});
    EXPECT_EQ(p, kHead + kTail);
    EXPECT_EQ(p.find('\n'), 53u);  // the 54-byte packet-begin line
    // Without settings, write_xmp must give the same bytes as write_xmp_vm without properties.
    EXPECT_EQ(write_xmp(Metadata{}, std::nullopt), p);
}

TEST(XmpWrite, FullRecordPinnedByteForByte) {
    // The order is the writer's and not that of full_record: one-line properties first, then the
    // vm properties, the language alternatives, the Seq and Bag lists, and the Flash structure
    // last. Latitude 48.8566 is written as degrees and minutes: 0.8566 * 60 = 51.396, so
    // "48,51.396000N". Quotes are escaped in ordinary properties but stay as they are in
    // vm:settings, where only <, > and & are replaced.
    const std::string body =
        "   <tiff:Make>Canon</tiff:Make>\n"
        "   <tiff:Model>EOS R5</tiff:Model>\n"
        "   <tiff:Orientation>6</tiff:Orientation>\n"
        "   <tiff:ImageWidth>8192</tiff:ImageWidth>\n"
        "   <tiff:ImageLength>5464</tiff:ImageLength>\n"
        "   <xmp:CreatorTool>Velmora 1.0</xmp:CreatorTool>\n"
        "   <xmp:Rating>4</xmp:Rating>\n"
        "   <xmp:Label>Red</xmp:Label>\n"
        "   <exif:DateTimeOriginal>2024-05-01T10:00:00.250+02:00</exif:DateTimeOriginal>\n"
        "   <photoshop:DateCreated>2024-05-01T10:00:00.250+02:00</photoshop:DateCreated>\n"
        "   <exif:ExposureTime>1/250</exif:ExposureTime>\n"
        "   <exif:FNumber>28/10</exif:FNumber>\n"
        "   <exif:FocalLength>50/1</exif:FocalLength>\n"
        "   <exif:FocalLengthIn35mmFilm>50</exif:FocalLengthIn35mmFilm>\n"
        "   <exif:ExposureBiasValue>-7/10</exif:ExposureBiasValue>\n"
        "   <exif:ExposureProgram>3</exif:ExposureProgram>\n"
        "   <exif:MeteringMode>5</exif:MeteringMode>\n"
        "   <exif:WhiteBalance>0</exif:WhiteBalance>\n"
        "   <exifEX:BodySerialNumber>12345</exifEX:BodySerialNumber>\n"
        "   <exifEX:LensMake>Canon</exifEX:LensMake>\n"
        "   <exifEX:LensModel>RF50mm F1.2 L USM</exifEX:LensModel>\n"
        "   <exifEX:LensSerialNumber>0001</exifEX:LensSerialNumber>\n"
        "   <Iptc4xmpCore:Location>Quai d&apos;Orsay</Iptc4xmpCore:Location>\n"
        "   <photoshop:City>Paris</photoshop:City>\n"
        "   <photoshop:State>Île-de-France</photoshop:State>\n"
        "   <photoshop:Country>France</photoshop:Country>\n"
        "   <xmpRights:Marked>True</xmpRights:Marked>\n"
        "   <xmpRights:WebStatement>https://example.org/?a=1&amp;b=2</xmpRights:WebStatement>\n"
        "   <exif:GPSLatitude>48,51.396000N</exif:GPSLatitude>\n"
        "   <exif:GPSLongitude>2,21.132000E</exif:GPSLongitude>\n"
        "   <exif:GPSAltitude>35/1</exif:GPSAltitude>\n"
        "   <exif:GPSAltitudeRef>0</exif:GPSAltitudeRef>\n"
        "   <vm:settings>{\"exposure\":0.5,\"name\":\"a\\\"b&lt;c&gt;&amp;'\"}</vm:settings>\n"
        "   <vm:flag>picked</vm:flag>\n"
        "   <vm:flag_2>1</vm:flag_2>\n"
        "   <dc:title>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">A &amp; B &lt;c&gt;</rdf:li>\n"
        "    </rdf:Alt>\n   </dc:title>\n"
        "   <dc:description>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Line "
        "&quot;one&quot;</rdf:li>\n"
        "    </rdf:Alt>\n   </dc:description>\n"
        "   <Iptc4xmpCore:AltTextAccessibility>\n    <rdf:Alt>\n     <rdf:li "
        "xml:lang=\"x-default\">alt</rdf:li>\n"
        "    </rdf:Alt>\n   </Iptc4xmpCore:AltTextAccessibility>\n"
        "   <Iptc4xmpCore:ExtDescrAccessibility>\n    <rdf:Alt>\n     <rdf:li "
        "xml:lang=\"x-default\"></rdf:li>\n"
        "    </rdf:Alt>\n   </Iptc4xmpCore:ExtDescrAccessibility>\n"
        "   <dc:rights>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">© 2024 Ann</rdf:li>\n"
        "    </rdf:Alt>\n   </dc:rights>\n"
        "   <xmpRights:UsageTerms>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">CC BY</rdf:li>\n"
        "    </rdf:Alt>\n   </xmpRights:UsageTerms>\n"
        "   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>Ann; Bob</rdf:li>\n    </rdf:Seq>\n   </dc:creator>\n"
        "   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>tree</rdf:li>\n     <rdf:li>a&lt;b</rdf:li>\n"
        "     <rdf:li>x]]&gt;y</rdf:li>\n    </rdf:Bag>\n   </dc:subject>\n"
        "   <lr:hierarchicalSubject>\n    <rdf:Bag>\n     <rdf:li>Places|Paris</rdf:li>\n    </rdf:Bag>\n"
        "   </lr:hierarchicalSubject>\n"
        "   <exif:ISOSpeedRatings>\n    <rdf:Seq>\n     <rdf:li>102400</rdf:li>\n    </rdf:Seq>\n"
        "   </exif:ISOSpeedRatings>\n"
        "   <exifEX:LensSpecification>\n    <rdf:Seq>\n     <rdf:li>24/1</rdf:li>\n     "
        "<rdf:li>70/1</rdf:li>\n"
        "     <rdf:li>28/10</rdf:li>\n     <rdf:li>28/10</rdf:li>\n    </rdf:Seq>\n   "
        "</exifEX:LensSpecification>\n"
        "   <exif:Flash rdf:parseType=\"Resource\">\n"
        "    <exif:Fired>True</exif:Fired>\n"
        "    <exif:Return>0</exif:Return>\n"
        "    <exif:Mode>0</exif:Mode>\n"
        "    <exif:Function>False</exif:Function>\n"
        "    <exif:RedEyeMode>True</exif:RedEyeMode>\n"
        "   </exif:Flash>\n";
    std::string p = write_xmp_vm(full_record(), kOwn);
    EXPECT_EQ(p, kHead + body + kTail);
    // Guards against anything that varies between calls, such as a time stamp or a generated id,
    // getting into the packet.
    EXPECT_EQ(write_xmp_vm(full_record(), kOwn), p);  // same record, same bytes
}

TEST(XmpWrite, FractionText) {
    // A number whose reciprocal is whole becomes 1/n: 1 / 0.004 = 250. Others get a power of ten
    // below, unreduced, so 2.8 is 28/10 and not 14/5. Zero, negative numbers and NaN all give 0/1,
    // which keeps the text a valid fraction.
    const std::pair<double, const char*> cases[] = {
        {0.004, "1/250"}, {1.0 / 3, "1/3"}, {0.3, "3/10"}, {2.8, "28/10"},        {50, "50/1"},
        {0, "0/1"},       {1.0, "1/1"},     {-2, "0/1"},   {std::nan(""), "0/1"},
    };
    for (auto [x, text] : cases) EXPECT_EQ(fraction_text(x), text) << x;
    // 1/x beyond the unsigned 64-bit range saturates.
    EXPECT_EQ(fraction_text(1e-300), "1/18446744073709551615");
}

// The one-line simple property of a packet, or "" when it is absent.
std::string simple(const std::string& packet, const std::string& name) {
    // The three blanks are the indentation the writer gives a property, so this helper depends on
    // the packet's layout. The name includes its prefix, as in "xmp:Rating".
    auto open = "   <" + name + ">";
    auto at = packet.find(open);
    if (at == std::string::npos) return "";
    auto end = packet.find("</" + name + ">", at);
    // Returns the raw text between the tags, with entities such as &amp; still escaped. An empty
    // element and an absent one both give "".
    return packet.substr(at + open.size(), end - at - open.size());
}

TEST(XmpWrite, SimpleValueForms) {
    Metadata m;
    m.rating = -1;
    m.copyright_status = false;
    // South, west and below sea level. The sign moves into the letter or the reference: -33.5
    // becomes "33,30.000000S" (0.5 * 60 = 30), and -12.5 m becomes 125/10 with GPSAltitudeRef 1.
    m.gps = Gps{-33.5, -2.5, -12.5};
    m.shutter = 0.3;
    // Halfway between two integers; the expected 28 shows that the value is rounded and not cut
    // off to 27.
    m.focal_35mm = 27.5;
    m.exposure_bias = 1;
    m.keywords = {"k"};
    std::string p = write_xmp_vm(m, {});
    EXPECT_EQ(simple(p, "xmp:Rating"), "-1");
    EXPECT_EQ(simple(p, "xmpRights:Marked"), "False");
    EXPECT_EQ(simple(p, "exif:GPSLatitude"), "33,30.000000S");
    EXPECT_EQ(simple(p, "exif:GPSLongitude"), "2,30.000000W");
    EXPECT_EQ(simple(p, "exif:GPSAltitude"), "125/10");
    EXPECT_EQ(simple(p, "exif:GPSAltitudeRef"), "1");
    EXPECT_EQ(simple(p, "exif:ExposureTime"), "3/10");
    EXPECT_EQ(simple(p, "exif:FocalLengthIn35mmFilm"), "28");
    EXPECT_EQ(simple(p, "exif:ExposureBiasValue"), "1/1");
    EXPECT_NE(p.find("<dc:subject>"), std::string::npos);
    // Only flat keywords are set, and an empty list must leave out its element altogether, not
    // write an empty Bag.
    EXPECT_EQ(p.find("lr:hierarchicalSubject>"), std::string::npos);

    // Negative zero compares equal to zero and must give N. A test of the sign bit instead of
    // "less than zero" would give S. The altitude 0 is likewise a present value, written as 0/1
    // with reference 0.
    m.gps = Gps{-0.0, 0.0, 0.0};
    p = write_xmp_vm(m, {});
    EXPECT_EQ(simple(p, "exif:GPSLatitude"), "0,0.000000N");
    EXPECT_EQ(simple(p, "exif:GPSAltitude"), "0/1");
    EXPECT_EQ(simple(p, "exif:GPSAltitudeRef"), "0");
    m.gps = Gps{10, 20, std::nullopt};
    p = write_xmp_vm(m, {});
    // The search text is also the beginning of GPSAltitudeRef, so this one check covers both
    // elements: without an altitude neither may appear.
    EXPECT_EQ(p.find("GPSAltitude"), std::string::npos);
}

TEST(XmpWrite, SettingsVariant) {
    std::string p = write_xmp(Metadata{}, std::string_view("{\"a\":\"<&>\"}"));
    // The JSON quotes stay unescaped inside the element; only <, & and > are replaced.
    EXPECT_EQ(p, kHead + "   <vm:settings>{\"a\":\"&lt;&amp;&gt;\"}</vm:settings>\n" + kTail);
    auto parsed = parse_xmp(p);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->settings, "{\"a\":\"<&>\"}");
}

TEST(XmpWrite, OwnReaderReadsBackEveryField) {
    Metadata m = full_record();
    auto parsed = parse_xmp(write_xmp_vm(m, kOwn));
    // The message is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(parsed) << parsed.error().message();
    // Refers into parsed, which therefore has to outlive the comparisons below.
    const Metadata& r = parsed->metadata;
    EXPECT_EQ(r.title, m.title);
    EXPECT_EQ(r.caption, m.caption);
    EXPECT_EQ(r.keywords, m.keywords);
    EXPECT_EQ(r.hierarchical_keywords, m.hierarchical_keywords);
    EXPECT_EQ(r.location, m.location);
    EXPECT_EQ(r.copyright_url, m.copyright_url);
    EXPECT_EQ(r.captured, m.captured);
    EXPECT_EQ(r.orientation, m.orientation);
    EXPECT_EQ(r.rating, m.rating);
    EXPECT_EQ(r.iso, m.iso);
    EXPECT_EQ(r.flash, m.flash);
    // Stops the test here when the position is missing; the next lines dereference it.
    ASSERT_TRUE(r.gps);
    // The packet holds minutes with six decimals, a step of about 1.7e-8 degrees. The tolerance of
    // 1e-9 is finer than that and holds only because 51.396 and 21.132 minutes fit in six
    // decimals. A coordinate with more digits could be off by about 8e-9.
    EXPECT_NEAR(r.gps->lat, 48.8566, 1e-9);
    EXPECT_NEAR(r.gps->lon, 2.3522, 1e-9);
    EXPECT_EQ(parsed->settings, kOwn[0].second);
}

TEST(XmpWrite, Escaping) {
    // Each case is the input, the text from xml_escape_full and the text from xml_escape_partial.
    // They differ only for quotes, which the partial form leaves alone. The control-character
    // input is split after \x01 because the following b is a hex digit and would join the escape,
    // and its length 5 is given so that the final NUL is kept. In "bad \xC3(" the lone lead byte
    // gives one U+FFFD and the parenthesis survives.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"A & B <c>", "A &amp; B &lt;c&gt;", "A &amp; B &lt;c&gt;"},
        {"it's \"q\"", "it&apos;s &quot;q&quot;", "it's \"q\""},
        {"x]]>y", "x]]&gt;y", "x]]&gt;y"},
        {"tab\tlf\ncr\r", "tab\tlf\ncr\r", "tab\tlf\ncr\r"},
        // Characters XML 1.0 forbids, and ill-formed UTF-8, become U+FFFD.
        {std::string("a\x01"
                     "b\x1B"
                     "\0",
                     5),
         "a\uFFFDb\uFFFD\uFFFD", "a\uFFFDb\uFFFD\uFFFD"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"bad \xC3(", "bad \uFFFD(", "bad \uFFFD("},
        {"é ✓", "é ✓", "é ✓"},
    };
    for (const auto& [in, full, partial] : cases) {
        EXPECT_EQ(xml_escape_full(in), full) << in;
        EXPECT_EQ(xml_escape_partial(in), partial) << in;
    }
}

// Writes the packet of the full record to a file and returns the path.
std::filesystem::path write_packet(const testing::TempDir& dir) {
    auto path = dir.path / "full.xmp";
    // Binary mode keeps the newlines as the writer made them. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement, before a tool opens it.
    std::ofstream(path, std::ios::binary) << write_xmp_vm(full_record(), kOwn);
    return path;
}

bool contains_line(const std::string& out, const std::string& line) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

TEST(XmpWrite, ExiftoolReadsEveryField) {
    if (!testing::tool_present("exiftool", "-ver")) GTEST_SKIP() << "exiftool not installed";
    testing::TempDir dir;
    auto path = write_packet(dir);
    // The -args option prints each tag as "-GROUP:TAG=VALUE", -a keeps duplicate tags, -n gives
    // numbers instead of descriptions (Orientation=6), -G1 names the specific XMP group, and -sep
    // joins list items with "##", which occurs in none of the keywords.
    auto out = testing::run({"exiftool", "-args", "-a", "-n", "-G1", "-sep", "##", path.string()});
    ASSERT_TRUE(out);
    // The tag names are exiftool's own and partly differ from the packet's: tiff:ImageLength is
    // ImageHeight, exif:ISOSpeedRatings is ISO, and exifEX:LensSpecification is LensInfo.
    // Fractions arrive as decimals, so 1/250 is 0.004.
    const char* expected[] = {
        "-XMP-tiff:Make=Canon",
        "-XMP-tiff:Model=EOS R5",
        "-XMP-tiff:Orientation=6",
        "-XMP-tiff:ImageWidth=8192",
        "-XMP-tiff:ImageHeight=5464",
        "-XMP-xmp:CreatorTool=Velmora 1.0",
        "-XMP-xmp:Rating=4",
        "-XMP-xmp:Label=Red",
        "-XMP-exif:DateTimeOriginal=2024:05:01 10:00:00.250+02:00",
        "-XMP-photoshop:DateCreated=2024:05:01 10:00:00.250+02:00",
        "-XMP-exif:ExposureTime=0.004",
        "-XMP-exif:FNumber=2.8",
        "-XMP-exif:FocalLength=50",
        "-XMP-exif:FocalLengthIn35mmFormat=50",
        "-XMP-exif:ExposureCompensation=-0.7",
        "-XMP-exif:ExposureProgram=3",
        "-XMP-exif:MeteringMode=5",
        "-XMP-exif:WhiteBalance=0",
        "-XMP-exifEX:SerialNumber=12345",
        "-XMP-exifEX:LensMake=Canon",
        "-XMP-exifEX:LensModel=RF50mm F1.2 L USM",
        "-XMP-exifEX:LensSerialNumber=0001",
        "-XMP-iptcCore:Location=Quai d'Orsay",
        "-XMP-photoshop:City=Paris",
        "-XMP-photoshop:State=Île-de-France",
        "-XMP-photoshop:Country=France",
        "-XMP-xmpRights:Marked=True",
        "-XMP-xmpRights:WebStatement=https://example.org/?a=1&b=2",
        "-XMP-exif:GPSLatitude=48.8566",
        "-XMP-exif:GPSLongitude=2.3522",
        "-XMP-exif:GPSAltitude=35",
        "-XMP-exif:GPSAltitudeRef=0",
        "-XMP-vm:Settings={\"exposure\":0.5,\"name\":\"a\\\"b<c>&'\"}",
        "-XMP-vm:Flag=picked",
        "-XMP-vm:Flag_2=1",
        "-XMP-dc:Title=A & B <c>",
        "-XMP-dc:Description=Line \"one\"",
        "-XMP-iptcCore:AltTextAccessibility=alt",
        "-XMP-dc:Rights=© 2024 Ann",
        "-XMP-xmpRights:UsageTerms=CC BY",
        "-XMP-dc:Creator=Ann; Bob",
        "-XMP-dc:Subject=tree##a<b##x]]>y",
        "-XMP-lr:HierarchicalSubject=Places|Paris",
        "-XMP-exif:ISO=102400",
        "-XMP-exifEX:LensInfo=24 70 2.8 2.8",
        "-XMP-exif:FlashFired=True",
        "-XMP-exif:FlashReturn=0",
        "-XMP-exif:FlashMode=0",
        "-XMP-exif:FlashFunction=False",
        "-XMP-exif:FlashRedEyeMode=True",
    };
    for (const char* line : expected) EXPECT_TRUE(contains_line(*out, line)) << line << "\n" << *out;
}

// A control character in a keyword would make strict readers refuse the whole packet.
TEST(XmpWrite, Exiv2ReadsPacketWithControlCharacters) {
    if (!testing::tool_present("exiv2", "--version")) GTEST_SKIP() << "exiv2 not installed";
    testing::TempDir dir;
    auto path = dir.path / "ctl.xmp";
    Metadata m;
    m.keywords = {"esc\x1B", "a<b", "x]]>y"};
    m.title = "bell\x07";
    // A control character sits in a list item, a title and the settings, so both ways of escaping
    // must replace it for the packet to stay well-formed.
    std::ofstream(path, std::ios::binary) << write_xmp_vm(m, {{"settings", "{\"n\":\"\x01\"}"}});
    auto out = testing::run({"exiv2", "-PXkv", path.string()});
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("Xmp.dc.subject"), std::string::npos) << *out;
    // exiv2 joins the items of a Bag with ", " and prints them unescaped.
    EXPECT_NE(out->find("esc\uFFFD, a<b, x]]>y"), std::string::npos) << *out;
    EXPECT_NE(out->find("bell\uFFFD"), std::string::npos) << *out;
}

TEST(XmpWrite, Exiv2ReadsEveryField) {
    if (!testing::tool_present("exiv2", "--version")) GTEST_SKIP() << "exiv2 not installed";
    testing::TempDir dir;
    auto path = write_packet(dir);
    // Of the print flags, X selects XMP data, k the key and v the plain value.
    auto out = testing::run({"exiv2", "-PXkv", path.string()});
    ASSERT_TRUE(out);
    // Key and value per line, the key padded with blanks.
    std::map<std::string, std::string> got;
    std::istringstream in(*out);
    for (std::string l; std::getline(in, l);) {
        auto sp = l.find(' ');
        if (sp == std::string::npos) continue;
        // Skips the padding after the key. Blanks inside the value are kept, and a key followed
        // only by blanks gets an empty value.
        auto v = l.find_first_not_of(' ', sp);
        got[l.substr(0, sp)] = v == std::string::npos ? "" : l.substr(v);
    }
    // Here fractions and coordinates keep the packet's own text, a language alternative gains a
    // lang="x-default" prefix, and members of the Flash structure are addressed by a path such as
    // "Flash/exif:Fired". The Iptc4xmpCore prefix appears as iptc.
    const std::pair<const char*, const char*> expected[] = {
        {"Xmp.tiff.Make", "Canon"},
        {"Xmp.tiff.Model", "EOS R5"},
        {"Xmp.tiff.Orientation", "6"},
        {"Xmp.tiff.ImageWidth", "8192"},
        {"Xmp.tiff.ImageLength", "5464"},
        {"Xmp.xmp.CreatorTool", "Velmora 1.0"},
        {"Xmp.xmp.Rating", "4"},
        {"Xmp.xmp.Label", "Red"},
        {"Xmp.exif.DateTimeOriginal", "2024-05-01T10:00:00.250+02:00"},
        {"Xmp.photoshop.DateCreated", "2024-05-01T10:00:00.250+02:00"},
        {"Xmp.exif.ExposureTime", "1/250"},
        {"Xmp.exif.FNumber", "28/10"},
        {"Xmp.exif.FocalLength", "50/1"},
        {"Xmp.exif.FocalLengthIn35mmFilm", "50"},
        {"Xmp.exif.ExposureBiasValue", "-7/10"},
        {"Xmp.exif.ExposureProgram", "3"},
        {"Xmp.exif.MeteringMode", "5"},
        {"Xmp.exif.WhiteBalance", "0"},
        {"Xmp.exifEX.BodySerialNumber", "12345"},
        {"Xmp.exifEX.LensMake", "Canon"},
        {"Xmp.exifEX.LensModel", "RF50mm F1.2 L USM"},
        {"Xmp.exifEX.LensSerialNumber", "0001"},
        {"Xmp.iptc.Location", "Quai d'Orsay"},
        {"Xmp.photoshop.City", "Paris"},
        {"Xmp.photoshop.State", "Île-de-France"},
        {"Xmp.photoshop.Country", "France"},
        {"Xmp.xmpRights.Marked", "True"},
        {"Xmp.xmpRights.WebStatement", "https://example.org/?a=1&b=2"},
        {"Xmp.exif.GPSLatitude", "48,51.396000N"},
        {"Xmp.exif.GPSLongitude", "2,21.132000E"},
        {"Xmp.exif.GPSAltitude", "35/1"},
        {"Xmp.exif.GPSAltitudeRef", "0"},
        {"Xmp.vm.settings", "{\"exposure\":0.5,\"name\":\"a\\\"b<c>&'\"}"},
        {"Xmp.vm.flag", "picked"},
        {"Xmp.vm.flag_2", "1"},
        {"Xmp.dc.title", "lang=\"x-default\" A & B <c>"},
        {"Xmp.dc.description", "lang=\"x-default\" Line \"one\""},
        {"Xmp.iptc.AltTextAccessibility", "lang=\"x-default\" alt"},
        {"Xmp.dc.rights", "lang=\"x-default\" © 2024 Ann"},
        {"Xmp.xmpRights.UsageTerms", "lang=\"x-default\" CC BY"},
        {"Xmp.dc.creator", "Ann; Bob"},
        {"Xmp.dc.subject", "tree, a<b, x]]>y"},
        {"Xmp.lr.hierarchicalSubject", "Places|Paris"},
        {"Xmp.exif.ISOSpeedRatings", "102400"},
        {"Xmp.exifEX.LensSpecification", "24/1, 70/1, 28/10, 28/10"},
        {"Xmp.exif.Flash/exif:Fired", "True"},
        {"Xmp.exif.Flash/exif:Return", "0"},
        {"Xmp.exif.Flash/exif:Mode", "0"},
        {"Xmp.exif.Flash/exif:Function", "False"},
        {"Xmp.exif.Flash/exif:RedEyeMode", "True"},
    };
    for (auto [key, value] : expected) {
        // Uses find because operator[] would insert an empty value and hide the difference between
        // a missing key and an empty one. The loop goes on after a missing key, so one run reports
        // every mismatch.
        auto it = got.find(key);
        if (it == got.end()) {
            ADD_FAILURE() << key << " missing\n" << *out;
            continue;
        }
        EXPECT_EQ(it->second, value) << key;
    }
}

}  // namespace
}  // namespace vm::meta
