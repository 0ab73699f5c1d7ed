/*
 * Checks reading XMP at each stage: the tokenizer's events, the tolerant element tree with its
 * namespace names, the property and value maps, and the typed metadata derived from them. Most
 * cases wrap a fragment of property markup with packet and read it through parse_ok, which reports
 * a failed parse and hands back empty data. The expectations fix how tolerant each stage is:
 * damaged markup is partly accepted by the tree, while an unusable property value leaves its field
 * unset or is clamped without failing the parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <meta/xml.hpp>
#include <meta/xmp.hpp>
#include <string>

namespace vm::meta {
namespace {

const char* kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Wraps property markup in an rdf:RDF / rdf:Description with the usual prefixes declared.
std::string packet(const std::string& attrs, const std::string& body) {
    // The first literal is made a std::string because two plain character pointers can't be joined
    // with +. The attributes land inside the rdf:Description start tag and the body between its
    // tags, so one test can use either form of a property.
    return std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") + kRdf +
           "\"><rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
           " xmlns:exifEX=\"http://cipa.jp/exif/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
           " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
           "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\""
           " xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmlns:vm=\"http://ns.velmora.app/vm/1.0/\""
           " xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\""
           " xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\" "
           "xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\" " +
           attrs + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

XmpData parse_ok(const std::string& text) {
    auto r = parse_xmp(text);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    // Returning empty data after a failure lets the calling test go on, so its later checks may
    // fail as well; the first message carries the parse error.
    return r ? std::move(*r) : XmpData{};
}

// Gives exactly the requested nesting, so a limit can be tested on both sides.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

TEST(MetaXmpTree, TokenizerEventsAndOffsets) {
    // Packs one token of each kind into 69 bytes. The quoted > in the attribute must not end the
    // start tag, and the end tag has spaces around its name that must not show up in the event.
    const std::string doc = "<?xml version=\"1.0\"?><a k='>'>x&amp;<b/><!--c--><![CDATA[<d>]]></ a >";
    xml::Reader r(doc);
    // Begin and end form a half-open byte range, and each event starts where the one before it
    // ended, so the ranges cover the document without gaps. The start tag, for example, takes 9
    // bytes from 21 to 30.
    struct Want {
        xml::EventKind kind;
        std::string_view name, content;
        std::size_t begin, end;
    };
    // Attribute text is delivered raw, with its leading space and quotes. An entity reference is
    // its own event carrying only the name, and the content of a CDATA section isn't scanned for
    // markup, so <d> stays text.
    const Want want[] = {
        {xml::EventKind::Decl, "", "xml version=\"1.0\"", 0, 21},
        {xml::EventKind::Start, "a", " k='>'", 21, 30},
        {xml::EventKind::Text, "", "x", 30, 31},
        {xml::EventKind::EntityRef, "amp", "", 31, 36},
        {xml::EventKind::Empty, "b", "", 36, 40},
        {xml::EventKind::Comment, "", "c", 40, 48},
        {xml::EventKind::CData, "", "<d>", 48, 63},
        {xml::EventKind::End, "a", "", 63, 69},
        {xml::EventKind::Eof, "", "", 69, 69},
    };
    // ASSERT stops at the first failed read, since the event can't be looked at after that. The
    // begin offset in the messages tells which row went wrong.
    for (const auto& w : want) {
        auto ev = r.next();
        ASSERT_TRUE(ev) << ev.error();
        EXPECT_EQ(ev->kind, w.kind) << w.begin;
        EXPECT_EQ(ev->name, w.name) << w.begin;
        EXPECT_EQ(ev->content, w.content) << w.begin;
        EXPECT_EQ(ev->begin, w.begin);
        EXPECT_EQ(ev->end, w.end);
    }
    // The empty element must not leave the depth raised, and the end tag must bring it back to
    // zero.
    EXPECT_EQ(r.depth(), 0u);
}

TEST(MetaXmpTree, ErrorsAndLimits) {
    struct Case {
        std::string in;
        // No value means the text has to parse.
        std::optional<XmpError::Kind> err;
    };
    std::string many;
    // Gives 200,001 sibling elements in 800,004 bytes. None is nested, so this is refused for its
    // size alone, apart from the depth limit.
    for (int i = 0; i < 200'001; ++i) many += "<b/>";
    // The tree accepts a wrong end tag name and elements left open at the end, but not an end tag
    // with nothing open, nor a tag or comment cut off by the end of the text. An unknown entity
    // passes because it is complete, while the & in AT&T has no closing semicolon and is an error
    // in element text.
    const Case cases[] = {
        {nested(64), std::nullopt},
        {nested(65), XmpError::Kind::TooLarge},
        {many, XmpError::Kind::TooLarge},
        {"<a></b>", std::nullopt},
        {"<a><b>", std::nullopt},
        {"</a>", XmpError::Kind::NotWellFormed},
        {"<a>AT&T</a>", XmpError::Kind::NotWellFormed},
        {"<a>&bogus;</a>", std::nullopt},
        {"<a", XmpError::Kind::NotWellFormed},
        {"<a><!-- open", XmpError::Kind::NotWellFormed},
        {"<?xpacket begin=\"\"?><a/><?xpacket end=\"w\"?>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_tree(c.in);
        if (!c.err) {
            EXPECT_TRUE(r) << c.in.substr(0, 40) << ": " << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r) << c.in.substr(0, 40);
            EXPECT_EQ(r.error().kind, *c.err) << c.in.substr(0, 40);
        }
    }
    EXPECT_EQ(XmpError::too_large().message(), "XMP packet too deeply nested or too large");
    // Only the start of the message is fixed here; the detail after it may change without breaking
    // the test.
    auto e = parse_tree("</a>");
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with("XMP is not well-formed XML: ")) << e.error().message();
}

TEST(MetaXmpTree, StructureTextAndEntities) {
    // Both byte order marks at the start must be skipped. The bare & in AT&T is an error in
    // element text but is tolerated in an attribute value.
    auto r = parse_tree(
        "\xEF\xBB\xBF\xEF\xBB\xBF<a x=\"Tom &amp; Jerry &#233;&#x41; AT&T &bogus;\" y=bad z='1' z='2'>"
        "t1&amp;&bogus;<![CDATA[<c>]]><b>in b</a>tail</b>");
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->name, "#root");
    ASSERT_EQ(r->children.size(), 1u);
    const Node& a = r->children[0];
    EXPECT_EQ(a.name, "a");
    ASSERT_EQ(a.attrs.size(), 2u);  // the unquoted and the repeated attribute are dropped
    // Numeric references are decoded to UTF-8, so 233 becomes the bytes C3 A9 and hexadecimal 41
    // becomes A. What can't be decoded stays as written. The literal is split because the A would
    // otherwise be read as a further digit of the hexadecimal escape.
    EXPECT_EQ(a.attrs[0].second,
              "Tom & Jerry \xC3\xA9"
              "A AT&T &bogus;");
    EXPECT_EQ(a.attrs[1], (std::pair<std::string, std::string>{"z", "1"}));
    // The text on both sides of the child is joined in order, without the child's own text: t1,
    // the decoded &, the unknown reference as written, the CDATA content, then tail.
    EXPECT_EQ(a.text, "t1&&bogus;<c>tail");  // "</a>" closed b, "</b>" closed a
    ASSERT_EQ(a.children.size(), 1u);
    EXPECT_EQ(a.children[0].text, "in b");
}

TEST(MetaXmpTree, NamespaceNormalisation) {
    // A prefix is only a local alias, so names are rewritten to the usual prefix when the
    // namespace address is a known one. The prefix foo is bound to an unknown address and stays as
    // it is.
    auto r = parse_tree(
        "<r xmlns:d=\"http://purl.org/dc/elements/1.1/\" xmlns:foo=\"urn:other\">"
        "<d:title d:lang=\"x\"/><foo:bar/>"
        "<q xmlns=\"http://ns.adobe.com/xap/1.0/\" Rating=\"3\"/>"
        "<d:inner xmlns:d=\"urn:hidden\"/></r>");
    ASSERT_TRUE(r);
    const Node& root = r->children[0];
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[0].name, "dc:title");
    EXPECT_EQ(root.children[0].attrs[0].first, "dc:lang");
    EXPECT_EQ(root.children[1].name, "foo:bar");
    EXPECT_EQ(root.children[2].name, "xmp:q");
    // XML itself gives an attribute without a prefix no namespace. Here it takes the default one,
    // so that Rating is still recognised as a property.
    EXPECT_EQ(root.children[2].attrs[0].first, "xmp:Rating");
    EXPECT_EQ(root.children[3].name, "d:inner");  // an inner binding outside the table hides the outer one
    EXPECT_TRUE(root.attrs.empty());              // namespace declarations are not attributes

    // Scopes run from the outermost to the innermost, and the innermost binding wins even when its
    // address is unknown. That is why d:title stays unchanged with both scopes but becomes
    // dc:title with only the first. Rating finds its default namespace in the outer scope, because
    // the inner one doesn't declare any.
    const std::vector<NsScope> scopes{
        {{"d", "http://purl.org/dc/elements/1.1/"}, {"", "http://ns.adobe.com/xap/1.0/"}}, {{"d", "urn:x"}}};
    EXPECT_EQ(canonical("d:title", scopes), "d:title");
    EXPECT_EQ(canonical("Rating", scopes), "xmp:Rating");
    EXPECT_EQ(canonical("xml:lang", scopes), "xml:lang");
    // An unbound prefix is no error; the name is returned as given.
    EXPECT_EQ(canonical("q:x", scopes), "q:x");
    EXPECT_EQ(canonical("d:title", {scopes[0]}), "dc:title");
}

TEST(MetaXmpMaps, WrapperAndBareRdfGiveSameMaps) {
    std::string body =
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>c</rdf:li></rdf:Bag></dc:subject>";
    std::string wrapped = "\xEF\xBB\xBF<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" +
                          packet("xmp:Rating=\"2\"", body) + "<?xpacket end=\"w\"?>";
    // This form lacks the packet header, the x:xmpmeta element and the rdf:about attribute. None
    // of them may influence the maps.
    std::string bare = std::string("<rdf:RDF xmlns:rdf=\"") + kRdf +
                       "\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"2\">" +
                       body + "</rdf:Description></rdf:RDF>";
    XmpData a = parse_ok(wrapped), b = parse_ok(bare);
    EXPECT_EQ(a.props, b.props);
    EXPECT_EQ(a.values, b.values);
    // The props map flattens a list to its texts, while the values map keeps the array as a
    // structure.
    EXPECT_EQ(a.props["dc:subject"], (std::vector<std::string>{"a", "b", "c"}));
    const XmpValue& subj = a.values["dc:subject"];
    ASSERT_EQ(subj.kind, XmpValue::Kind::Array);
    ASSERT_EQ(subj.items.size(), 3u);
    EXPECT_EQ(subj.items[2], XmpValue::make_text("c"));
}

TEST(MetaXmpMaps, AltOrderAndEmptyElement) {
    // The default language is deliberately second. The flat list moves it to the front, so code
    // taking the first text gets the default title, while the structured value keeps document
    // order for anyone who needs it.
    XmpData d = parse_ok(packet("",
                                "<dc:title><rdf:Alt><rdf:li xml:lang=\"fr\">Titre</rdf:li>"
                                "<rdf:li xml:lang=\"x-default\">Title</rdf:li></rdf:Alt></dc:title>"
                                "<dc:description/>"));
    EXPECT_EQ(d.props["dc:title"], (std::vector<std::string>{"Title", "Titre"}));
    EXPECT_EQ(d.values["dc:title"].items[0], XmpValue::make_text("Titre"));  // document order kept
    EXPECT_EQ(d.metadata.title, "Title");
    // An empty element still counts as present in the property map, with one empty text, but sets
    // no caption in the metadata.
    EXPECT_EQ(d.props["dc:description"], std::vector<std::string>{""});
    EXPECT_FALSE(d.metadata.caption);
}

TEST(MetaXmpMaps, FlashStructInThreeForms) {
    // RDF can write one structure as attributes, as child elements with parseType Resource, or
    // through a nested rdf:Description. All three must yield the same paths and fields. The mixed
    // spelling of True and true checks that case doesn't matter.
    const std::string forms[] = {
        "<exif:Flash exif:Fired=\"True\" exif:Return=\"3\" exif:Mode=\"1\" exif:Function=\"False\" "
        "exif:RedEyeMode=\"true\"/>",
        "<exif:Flash rdf:parseType=\"Resource\"><exif:Fired>True</exif:Fired><exif:Return>3</exif:Return>"
        "<exif:Mode>1</exif:Mode><exif:Function>False</exif:Function><exif:RedEyeMode>true</"
        "exif:RedEyeMode></exif:Flash>",
        "<exif:Flash><rdf:Description exif:Fired=\"True\" exif:Return=\"3\" exif:Mode=\"1\" "
        "exif:Function=\"False\""
        " exif:RedEyeMode=\"true\"/></exif:Flash>",
    };
    for (const auto& f : forms) {
        XmpData d = parse_ok(packet("", f));
        EXPECT_EQ(d.props["exif:Flash/exif:Fired"], std::vector<std::string>{"True"}) << f;
        ASSERT_TRUE(d.metadata.flash) << f;
        // The structure is packed into the Exif flash bits: fired is 1, return 3 shifted by one is
        // 6, mode 1 shifted by three is 8, and red-eye is 64. Together they make 79, or 0x4F; the
        // false function bit adds nothing.
        EXPECT_EQ(d.metadata.flash->value, 0x4F) << f;
        EXPECT_TRUE(d.metadata.flash->fired) << f;
        EXPECT_EQ(d.values["exif:Flash"].field("exif:Mode")->text(), "1") << f;
    }
    // Without the Fired field there is no flash value at all, even though a mode is given.
    EXPECT_FALSE(parse_ok(packet("", "<exif:Flash exif:Mode=\"1\"/>")).metadata.flash);
}

TEST(MetaXmpMaps, ValueText) {
    // The text of an array is that of its first item. A structure in that place gives no text, and
    // the usable second item isn't tried.
    XmpValue arr = XmpValue::make_array({XmpValue::make_struct(), XmpValue::make_text("x")});
    EXPECT_EQ(arr.text(), std::nullopt);
    EXPECT_EQ(XmpValue::make_array({}).text(), std::nullopt);
    // A blank text trims to an empty one, which is different from having no text.
    EXPECT_EQ(XmpValue::make_text("  ").text(), "");
    EXPECT_EQ(XmpValue::make_array({XmpValue::make_text(" y ")}).text(), "y");
    // Asking a non-structure for a field gives a null pointer, so callers have to check before
    // they dereference.
    EXPECT_EQ(XmpValue::make_text("a").field("b"), nullptr);
}

TEST(MetaXmpMapping, FieldsFromProperties) {
    // Several values here are bad on purpose to force a second choice. The image width is not a
    // number, so exif:PixelXDimension supplies 4000, and the original date is unreadable, so
    // photoshop:DateCreated is used.
    XmpData d = parse_ok(packet(
        "tiff:Make=\" Canon \" tiff:Orientation=\"6\" exif:ExposureTime=\"1/250\" exif:FNumber=\"28/10\" "
        "xmp:Rating=\"4.5\" xmp:Label=\"Red\" exifEX:PhotographicSensitivity=\"400\" tiff:ImageWidth=\"x\" "
        "exif:PixelXDimension=\"4000\" tiff:ImageLength=\"0\" exif:ExposureProgram=\"70000\" "
        "photoshop:City=\"Paris\" xmpRights:Marked=\"FALSE\" exif:DateTimeOriginal=\"bad\" "
        "photoshop:DateCreated=\"2024-01-05T10:30:00.5+01:00\" vm:settings=\" {} \" vm:flag=\"picked\"",
        "<dc:creator><rdf:Seq><rdf:li>Ann</rdf:li><rdf:li>Bo</rdf:li></rdf:Seq></dc:creator>"
        "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li></rdf:li><rdf:li>a</rdf:li></rdf:Bag></dc:subject>"
        "<exifEX:LensSpecification><rdf:Seq><rdf:li>24/1</rdf:li><rdf:li>70/1</rdf:li><rdf:li>28/10</rdf:li>"
        "<rdf:li>28/10</rdf:li></rdf:Seq></exifEX:LensSpecification>"
        "<exif:GPSLatitude>48,51.5N</exif:GPSLatitude><exif:GPSLongitude>2,21.0E</exif:GPSLongitude>"
        "<exif:GPSAltitude>35/1</exif:GPSAltitude><exif:GPSAltitudeRef>1</exif:GPSAltitudeRef>"));
    const Metadata& m = d.metadata;
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.orientation, Orientation::Rotate90);
    EXPECT_EQ(m.shutter, 0.004);
    EXPECT_EQ(m.aperture, 2.8);
    // The fractional rating 4.5 is rounded up to 5, not cut to 4.
    EXPECT_EQ(m.rating, 5);
    EXPECT_EQ(m.label, "Red");
    EXPECT_EQ(m.iso, 400u);
    EXPECT_EQ(m.width, 4000u);
    // A zero is a readable number and is kept, unlike the unreadable width above it.
    EXPECT_EQ(m.height, 0u);
    // The value 70000 doesn't fit in 16 bits and is clamped to 65535. Wrapping round would have
    // given 4464.
    EXPECT_EQ(m.exposure_program, 65535);
    EXPECT_EQ(m.city, "Paris");
    EXPECT_EQ(m.copyright_status, false);
    ASSERT_TRUE(m.captured);
    EXPECT_EQ(m.captured->to_iso(), "2024-01-05T10:30:00.500+01:00");
    // The record has a single creator text, so the names in the list are joined with a semicolon
    // and a space.
    EXPECT_EQ(m.creator, "Ann; Bo");
    // Empty keywords are dropped, but repeated ones are kept.
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(m.lens_spec, (std::array<double, 4>{24, 70, 2.8, 2.8}));
    ASSERT_TRUE(m.gps);
    // Degrees and minutes are combined as 48 + 51.5 / 60. The longitude works out the same way as
    // 2 + 21 / 60 = 2.35.
    EXPECT_NEAR(m.gps->lat, 48.858333333, 1e-9);
    EXPECT_DOUBLE_EQ(m.gps->lon, 2.35);
    // Altitude is stored without a sign; a reference of 1 means below sea level, so 35 becomes
    // -35.
    EXPECT_EQ(m.gps->alt, -35.0);
    // Settings keep their surrounding spaces, whereas the make was trimmed, so the stored text
    // comes back exactly.
    EXPECT_EQ(d.settings, " {} ");
    EXPECT_EQ(d.props["vm:flag"], std::vector<std::string>{"picked"});
}

TEST(MetaXmpMapping, NumberRulesTable) {
    struct Case {
        const char* attrs;
        std::optional<int> rating;
        std::optional<std::uint32_t> iso;
        bool shutter;
    };
    // Ratings are clamped to the range -1 to 5, so -3 becomes -1 and 7 becomes 5. Zero is treated
    // differently by the two ISO properties: exifEX:PhotographicSensitivity drops it, while
    // exif:ISOSpeedRatings keeps it and raises -5 to it. An exposure time needs a positive, finite
    // value, which rules out 0 and 1/0.
    const Case cases[] = {
        {"xmp:Rating=\"-3\"", -1, std::nullopt, false},
        {"xmp:Rating=\"7\"", 5, std::nullopt, false},
        {"xmp:Rating=\"x\"", std::nullopt, std::nullopt, false},
        {"exif:ISOSpeedRatings=\"-5\"", std::nullopt, 0u, false},
        {"exifEX:PhotographicSensitivity=\"0\"", std::nullopt, std::nullopt, false},
        {"exif:ExposureTime=\"0\"", std::nullopt, std::nullopt, false},
        {"exif:ExposureTime=\"1/0\"", std::nullopt, std::nullopt, false},
        {"exif:ExposureTime=\"2\"", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        XmpData d = parse_ok(packet(c.attrs, ""));
        // The rating is converted to an optional int first, so the comparison and any failure
        // message work with plain numbers.
        EXPECT_EQ(d.metadata.rating ? std::optional<int>(*d.metadata.rating) : std::nullopt, c.rating)
            << c.attrs;
        EXPECT_EQ(d.metadata.iso, c.iso) << c.attrs;
        EXPECT_EQ(d.metadata.shutter.has_value(), c.shutter) << c.attrs;
    }
    XmpData seq = parse_ok(
        packet("", "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>0</rdf:li></rdf:Seq></exif:ISOSpeedRatings>"));
    EXPECT_EQ(seq.metadata.iso, 0u);
    // A latitude alone is no position, so nothing is stored.
    XmpData gps = parse_ok(packet("exif:GPSLatitude=\"48,51.5N\"", ""));
    EXPECT_FALSE(gps.metadata.gps);
    // Orientation values run from 1 to 8, so 9 is ignored. The creator is normally a list but is
    // also accepted as a plain attribute.
    XmpData orient = parse_ok(packet("tiff:Orientation=\"9\" dc:creator=\"Ann\"", ""));
    EXPECT_FALSE(orient.metadata.orientation);
    EXPECT_EQ(orient.metadata.creator, "Ann");
}

TEST(MetaXmpMapping, TwoDescriptions) {
    std::string text = std::string("<rdf:RDF xmlns:rdf=\"") + kRdf +
                       "\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                       "<rdf:Description xmp:Rating=\"1\"/><rdf:Description xmp:Rating=\"4\"/></rdf:RDF>";
    XmpData d = parse_ok(text);
    // The three results treat a repeated property differently: props collects 1 and 4 in order,
    // the metadata takes the first, and values holds the last. Code that mixes them would see
    // different ratings for the same file.
    EXPECT_EQ(d.props["xmp:Rating"], (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(d.metadata.rating, 1);
    EXPECT_EQ(d.values["xmp:Rating"], XmpValue::make_text("4"));
    // Well-formed XML without any RDF is no error; it gives empty results.
    XmpData none = parse_ok("<a><b>text</b></a>");
    EXPECT_EQ(none.metadata, Metadata{});
    EXPECT_TRUE(none.props.empty());
    EXPECT_TRUE(none.values.empty());
    EXPECT_FALSE(none.settings);
}

TEST(MetaXmpMapping, GpsCoordTable) {
    struct Case {
        const char* in;
        std::optional<double> out;
    };
    // Results are compared exactly, so the expected values are written as sums rather than rounded
    // decimals. South and west turn the sign, for example 33 + 52.6 / 60 becomes about -33.8767.
    // Comma-separated parts need a hemisphere letter and may number at most three; a plain decimal
    // works with or without one.
    const Case cases[] = {
        {"48,51.5N", 48.0 + 51.5 / 60.0},
        {"2,21,7.5E", 2.0 + 21.0 / 60.0 + 7.5 / 3600.0},
        {"33,52.6S", -(33.0 + 52.6 / 60.0)},
        {"48.8N", 48.8},
        {"48,51.5", std::nullopt},
        {"48,51.5e", 48.0 + 51.5 / 60.0},
        {"1,2,3,4N", std::nullopt},
        {"48,N", std::nullopt},
        {"", std::nullopt},
        {"N", std::nullopt},
        {"10W", -10.0},
        // Signed decimal degrees, as exiftool reads them.
        {"-33.8568", -33.8568},
        {" 151.2153 ", 151.2153},
        {"+2.5", 2.5},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_gps_coord(c.in), c.out) << c.in;
}

// A position off the Earth is not read, in either form; a signed decimal one on it is.
TEST(MetaXmpMapping, GpsPositionsOnEarthOnly) {
    struct Case {
        const char* lat;
        const char* lon;
        std::optional<std::pair<double, double>> gps;
    };
    // The limits themselves are valid, so 90 south and 180 west are read. One coordinate out of
    // range discards the pair: a good latitude with a longitude of 181 gives no position.
    const Case cases[] = {
        {"95,0.0N", "200,0.0E", std::nullopt},  {"90,0.0S", "180,0.0W", std::pair{-90.0, -180.0}},
        {"48,51.5N", "181,0.0E", std::nullopt}, {"-33.8568", "151.2153", std::pair{-33.8568, 151.2153}},
        {"-90.5", "10", std::nullopt},
    };
    for (const Case& c : cases) {
        XmpData d = parse_ok(packet(
            std::string("exif:GPSLatitude=\"") + c.lat + "\" exif:GPSLongitude=\"" + c.lon + "\"", ""));
        const auto got = d.metadata.gps ? std::optional(std::pair{d.metadata.gps->lat, d.metadata.gps->lon})
                                        : std::nullopt;
        EXPECT_EQ(got, c.gps) << c.lat << " " << c.lon;
    }
}

// Builds a region list with a single entry. The extra markup goes beside the area within that
// entry, while the dimensions belong to the whole list, so they are written outside it.
std::string region_packet(const std::string& area, const std::string& extra, bool dims) {
    std::string list = "<mwg-rs:RegionList><rdf:Bag><rdf:li rdf:parseType=\"Resource\"><mwg-rs:Area " + area +
                       "/>" + extra + "</rdf:li></rdf:Bag></mwg-rs:RegionList>";
    std::string d =
        dims ? "<mwg-rs:AppliedToDimensions stDim:w=\"4000\" stDim:h=\"3000\" stDim:unit=\"pixel\"/>" : "";
    return packet("", "<mwg-rs:Regions rdf:parseType=\"Resource\">" + d + list + "</mwg-rs:Regions>");
}

TEST(MetaXmpMapping, RegionsTable) {
    // The x and y values are the centre of the area, not its corner. With x 0.5 and w 0.2 the
    // edges are 0.4 and 0.6; with y 0.5 and h 0.4 they are 0.3 and 0.7.
    const std::string norm =
        "stArea:x=\"0.5\" stArea:y=\"0.5\" stArea:w=\"0.2\" stArea:h=\"0.4\" stArea:unit=\"normalized\"";
    // The same area in pixels of a 4000 by 3000 image: 2000 / 4000 is 0.5 and 800 / 4000 is 0.2.
    // Without the dimensions this can't be converted, so the region is dropped.
    const std::string pix =
        "stArea:x=\"2000\" stArea:y=\"1500\" stArea:w=\"800\" stArea:h=\"1200\" stArea:unit=\"pixel\"";
    struct Case {
        std::string area, extra;
        bool dims;
        std::optional<Rect> rect;
    };
    const Case cases[] = {
        {norm, "", false, Rect{0.4, 0.3, 0.6, 0.7}},
        {pix, "", true, Rect{0.4, 0.3, 0.6, 0.7}},
        {pix, "", false, std::nullopt},
        {"stArea:x=\"0.95\" stArea:y=\"0.5\" stArea:w=\"0.2\" stArea:h=\"0.2\"", "", false,
         Rect{0.85, 0.4, 1.0, 0.6}},
        {"stArea:x=\"0.5\" stArea:y=\"0.5\" stArea:w=\"0\" stArea:h=\"0.2\"", "", false, std::nullopt},
        {"stArea:x=\"0.5\" stArea:y=\"0.5\" stArea:w=\"0.2\"", "", false, std::nullopt},
        {"stArea:x=\"2000000\" stArea:y=\"0.5\" stArea:w=\"0.2\" stArea:h=\"0.2\"", "", false, std::nullopt},
        {"stArea:x=\"0.2\" stArea:y=\"0.3\" stArea:w=\"0.1\" stArea:h=\"0.4\"",
         "<mwg-rs:Rotation>1.5708</mwg-rs:Rotation>", false,
         Rect{0.3 - 0.2, 0.8 - 0.05, 0.3 + 0.2, 0.8 + 0.05}},
    };
    for (const auto& c : cases) {
        XmpData d = parse_ok(region_packet(c.area, c.extra, c.dims));
        if (!c.rect) {
            EXPECT_TRUE(d.metadata.regions.empty()) << c.area;
            // Skips the rectangle checks, which would otherwise read a region that isn't there.
            continue;
        }
        ASSERT_EQ(d.metadata.regions.size(), 1u) << c.area;
        const Rect& r = d.metadata.regions[0].rect;
        EXPECT_NEAR(r.x0, c.rect->x0, 1e-12) << c.area;
        EXPECT_NEAR(r.y0, c.rect->y0, 1e-12) << c.area;
        EXPECT_NEAR(r.x1, c.rect->x1, 1e-12) << c.area;
        EXPECT_NEAR(r.y1, c.rect->y1, 1e-12) << c.area;
    }
}

TEST(MetaXmpMapping, RegionKindsAndTexts) {
    const std::string area = "stArea:x=\"0.5\" stArea:y=\"0.5\" stArea:w=\"0.2\" stArea:h=\"0.2\"";
    struct Case {
        std::string extra;
        RegionKind kind;
    };
    // Known types are matched without regard to case. An unknown one is kept as trimmed text with
    // its case preserved, and a missing type becomes an other kind with empty text, so the region
    // itself isn't lost.
    const Case cases[] = {
        {"<mwg-rs:Type>Face</mwg-rs:Type>", RegionKind::face()},
        {"<mwg-rs:Type>FACE</mwg-rs:Type>", RegionKind::face()},
        {"<mwg-rs:Type>barCode</mwg-rs:Type>", RegionKind::bar_code()},
        {"<mwg-rs:Type> Animal </mwg-rs:Type>", RegionKind::make_other("Animal")},
        {"", RegionKind::make_other("")},
    };
    for (const auto& c : cases) {
        XmpData d = parse_ok(
            region_packet(area, c.extra + "<mwg-rs:Name>Ann</mwg-rs:Name><mwg-rs:Description/>", false));
        ASSERT_EQ(d.metadata.regions.size(), 1u) << c.extra;
        EXPECT_EQ(d.metadata.regions[0].kind, c.kind) << c.extra;
        EXPECT_EQ(d.metadata.regions[0].name, "Ann");
        // An empty description element counts as no description.
        EXPECT_FALSE(d.metadata.regions[0].description);
    }
}

}  // namespace
}  // namespace vm::meta
