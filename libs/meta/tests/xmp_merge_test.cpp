/*
 * Checks that merging a freshly written packet into an existing XMP text replaces the properties
 * this program owns and leaves other applications' markup alone. The synthetic cases build an old
 * text with wrap, merge it with a packet from write_xmp_vm, and compare the result byte for byte
 * with the expected text. Successful merges go through merge_ok, which merges a second time and
 * requires the same text again. Sidecars from the samples folder, exiftool and exiv2 have no fixed
 * expected text, so check_real_merge parses the old, new and merged packets and compares their
 * property maps, then compares the raw bytes at both ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <meta/xmp.hpp>
#include <meta/xmp_merge.hpp>
#include <meta/xmp_write.hpp>
#include <set>
#include <string>

#include "sample_support.hpp"

namespace vm::meta {
namespace {

// These strings are built at start-up from one another, and initialisation follows the order of
// definition within a source file. kMergeRdf and kNsLines must therefore stay above kNewDesc, and
// kNewDesc above kFreshDesc, or the later ones would be joined from strings not yet constructed.
const std::string kMergeRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
// Order, line breaks and indentation are part of the expected output, since the tests compare
// whole texts. The full list is declared even when the inserted properties use only a few of the
// prefixes: kFreshDesc needs just xmp, vm and dc.
const std::string kNsLines =
    "\n    xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    "\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
    "\n    xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\""
    "\n    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""
    "\n    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    "\n    xmlns:exifEX=\"http://cipa.jp/exif/1.0/\""
    "\n    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
    "\n    xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\""
    "\n    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\""
    "\n    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\""
    "\n    xmlns:vm=\"http://ns.velmora.app/vm/1.0/\""
    "\n    xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\""
    "\n    xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\""
    "\n    xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\"";
// The start of the description the merge inserts.
const std::string kNewDesc =
    "\n  <rdf:Description rdf:about=\"\"\n    xmlns:rdf=\"" + kMergeRdf + "\"" + kNsLines + ">";

// Every merge in these tests uses the same ownership rules, so a change to sidecar_owned_props can
// alter the expected texts throughout.
base::expected<std::string, XmpError> merge(const std::string& existing, const std::string& fresh) {
    return merge_xmp(existing, fresh, sidecar_owned_props());
}

// Merging the same packet into its own result has to find the description inserted the first time
// and put back an identical one; otherwise repeated saves would pile up copies or shift
// whitespace. On failure this records the error and returns an empty string. It uses EXPECT
// because ASSERT macros can't be used in a function that returns a value.
std::string merge_ok(const std::string& existing, const std::string& fresh) {
    auto r = merge(existing, fresh);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) return {};
    auto again = merge(*r, fresh);
    EXPECT_TRUE(again) << (again ? "" : again.error().message());
    if (again) {
        EXPECT_EQ(*again, *r) << "a second merge changed the text";
    }
    return *r;
}

// A merge that unexpectedly succeeds gives "(merged)", which matches none of the expected
// messages, so the comparison fails with a readable value.
std::string merge_error(const std::string& existing, const std::string& fresh) {
    auto r = merge(existing, fresh);
    return r ? "(merged)" : r.error().message();
}

// A record whose packet has owned properties (rating, title, settings) and unowned ones (make).
std::string fresh_packet() {
    Metadata m;
    m.make = "Canon";
    m.rating = 3;
    m.title = "T";
    // The settings entry comes out as vm:settings. The make is there to show that a property
    // outside the owned set is not carried into the merged text, which is why kFreshDesc has no
    // tiff:Make.
    return write_xmp_vm(m, {{"settings", "{}"}});
}
// The exact text a merge inserts for fresh_packet, including the leading line break and
// indentation, so it can be appended directly to the descriptions passed to wrap. The order is
// rating, settings, title, whatever order the record was filled in.
const std::string kFreshDesc =
    kNewDesc +
    "\n   <xmp:Rating>3</xmp:Rating>"
    "\n   <vm:settings>{}</vm:settings>"
    "\n   <dc:title>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">T</rdf:li>\n"
    "    </rdf:Alt>\n   </dc:title>"
    "\n  </rdf:Description>";

// Each description brings its own leading line break, so an empty argument gives a well-formed
// rdf:RDF with no description. The padding sits between the closing x:xmpmeta tag and the packet
// trailer. The head before the descriptions is 157 bytes long, counting the byte order mark as
// three, and the byte positions in the Errors test depend on that.
std::string wrap(const std::string& descriptions, const std::string& padding = "\n") {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF xmlns:rdf=\"" +
           kMergeRdf + "\">" + descriptions + "\n </rdf:RDF>\n</x:xmpmeta>" + padding +
           "<?xpacket end=\"w\"?>";
}

TEST(XmpMerge, ForeignDescriptionKeptNewOneInsertedAfterIt) {
    const std::string foreign =
        "\n  <rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/\">\n"
        "   <!-- kept -->\n   <foo:bar>1</foo:bar>\n  </rdf:Description>";
    // The padding must come through at full length although the text before it grows; the merge
    // doesn't use it up to keep the packet size.
    const std::string padding = "\n" + std::string(200, ' ') + "\n";
    EXPECT_EQ(merge_ok(wrap(foreign, padding), fresh_packet()), wrap(foreign + kFreshDesc, padding));
}

TEST(XmpMerge, EarlierOwnDescriptionReplacedWhole) {
    // Everything here is owned, including the label and flag that the new packet lacks, so both
    // vanish instead of surviving as stale values. Once nothing foreign is left, the whole element
    // goes together with the whitespace before it.
    const std::string own =
        "\n  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:vm=\"http://ns.velmora.app/vm/1.0/\" xmp:Label=\"Blue\">\n"
        "   <xmp:Rating>1</xmp:Rating>\n   <vm:flag>rejected</vm:flag>\n  </rdf:Description>";
    const std::string foreign =
        "\n  <rdf:Description rdf:about=\"\" xmlns:foo=\"http://example.com/foo/\" foo:a=\"1\"/>";
    EXPECT_EQ(merge_ok(wrap(own), fresh_packet()), wrap(kFreshDesc));
    // The new description is placed after the last remaining one, not where the old one stood, so
    // the foreign element moves to the front.
    EXPECT_EQ(merge_ok(wrap(own + foreign), fresh_packet()), wrap(foreign + kFreshDesc));
}

TEST(XmpMerge, OwnedAttributeRemovedFromRewrittenStartTag) {
    // Covers both forms in one element: xmp:Rating is an owned attribute and dc:title an owned
    // child that declares its own prefix. The child is dropped with its leading whitespace,
    // leaving no blank line.
    const std::string before =
        "\n  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "      xmlns:foo=\"http://example.com/foo/\" xmp:Rating=\"2\" foo:q='say \"hi\"'>\n"
        "   <foo:child>x</foo:child>\n   <dc:title "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">old</dc:title>\n"
        "  </rdf:Description>";
    // Removing an attribute causes the start tag to be written again, one attribute per line in
    // the original order. Values are then put in double quotes, so the quotes inside the
    // single-quoted foo:q must become &quot; to keep the tag well formed. The content after the
    // tag keeps its bytes.
    const std::string after =
        "\n  <rdf:Description\n    rdf:about=\"\"\n    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:foo=\"http://example.com/foo/\"\n    foo:q=\"say &quot;hi&quot;\">\n"
        "   <foo:child>x</foo:child>\n  </rdf:Description>";
    EXPECT_EQ(merge_ok(wrap(before), fresh_packet()), wrap(after + kFreshDesc));
}

TEST(XmpMerge, WhenNewPropertiesAndAlwaysOwned) {
    // Two ownership rules meet here. A title is removed whether or not the new packet has one,
    // while a capture date is removed only when the new packet supplies a replacement, so a record
    // without a date can't erase the one in the file.
    const std::string existing = wrap(
        "\n  <rdf:Description rdf:about=\"\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:foo=\"http://example.com/foo/\">\n"
        "   <exif:DateTimeOriginal>2001-02-03T04:05:06</exif:DateTimeOriginal>\n"
        "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Old</rdf:li></rdf:Alt></dc:title>\n"
        "   <foo:x>1</foo:x>\n  </rdf:Description>");
    // No capture date and no title in the new packet: the date stays, the title goes, nothing is inserted.
    Metadata m;
    m.make = "Canon";
    auto data = parse_xmp(merge_ok(existing, write_xmp_vm(m, {})));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->props["exif:DateTimeOriginal"], std::vector<std::string>{"2001-02-03T04:05:06"});
    EXPECT_FALSE(data->props.contains("dc:title"));
    // The new packet does contain the make, but it isn't an owned property, so the merge must not
    // bring it in.
    EXPECT_FALSE(data->props.contains("tiff:Make"));
    EXPECT_EQ(data->props["foo:x"], std::vector<std::string>{"1"});
    // With a capture date the new one replaces it.
    m.captured = DateTime{2024, 5, 1, 10, 0, 0, 0, std::nullopt};
    data = parse_xmp(merge_ok(existing, write_xmp_vm(m, {})));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->props["exif:DateTimeOriginal"], std::vector<std::string>{"2024-05-01T10:00:00"});
    // One capture date in the record is written to two properties, and both have to arrive in the
    // merged text.
    EXPECT_EQ(data->props["photoshop:DateCreated"], std::vector<std::string>{"2024-05-01T10:00:00"});
}

TEST(XmpMerge, ByteOrderMarkKept) {
    // This mark stands before the whole text, in addition to the one inside the begin attribute of
    // the packet header. The empty foreign description is kept too, since it holds nothing owned.
    std::string existing = "\xEF\xBB\xBF" + wrap("\n  <rdf:Description rdf:about=\"\"/>");
    std::string out = merge_ok(existing, fresh_packet());
    EXPECT_EQ(out, "\xEF\xBB\xBF" + wrap("\n  <rdf:Description rdf:about=\"\"/>" + kFreshDesc));
}

TEST(XmpMerge, Errors) {
    const std::string fresh = fresh_packet();
    // Positions count bytes from zero in the existing text. The description's tag starts at 160,
    // after the 157-byte head, a line break and two spaces. Its 30 bytes put <a> at 190, x at 193
    // and the wrong end tag at 194.
    EXPECT_EQ(merge_error(wrap("\n  <rdf:Description rdf:about=\"\"><a>x</b></rdf:Description>"), fresh),
              "XMP is not well-formed XML: end tag </b> at byte 194 does not close <a>");
    EXPECT_EQ(merge_error(wrap("\n  <rdf:Description rdf:about=\"\" a=\"1\" a=\"2\"/>"), fresh),
              "XMP is not well-formed XML: malformed or repeated attribute a in the tag at byte 160");
    EXPECT_EQ(merge_error("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", fresh),
              "XMP is not well-formed XML: no rdf:RDF element");
    // Here the existing text is acceptable and the new packet is at fault; the message says so, to
    // keep the two inputs apart.
    EXPECT_EQ(merge_error(wrap(""), wrap("")),
              "XMP is not well-formed XML: the new packet has no rdf:Description");
    // Comparing with the parser's own message pins the merge to reporting the same error as
    // parse_xmp, whatever its wording.
    EXPECT_EQ(merge_error("<a>&bad</a>", fresh), parse_xmp("<a>&bad</a>").error().message());
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "<a>";
    // The 70 open elements exceed the nesting limit of 64 that the parse_tree tests establish. The
    // limit applies to the new packet as well as to the old text.
    EXPECT_EQ(merge_error(wrap(""), deep), "XMP packet too deeply nested or too large");
}

TEST(XmpMerge, NothingOwnedInTheNewPacket) {
    Metadata m;
    m.make = "Canon";
    const std::string desc =
        "\n  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:foo=\"http://example.com/foo/\">\n   <xmp:Rating>5</xmp:Rating>\n   <foo:x>1</foo:x>\n"
        "  </rdf:Description>";
    const std::string kept =
        "\n  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
        " xmlns:foo=\"http://example.com/foo/\">\n   <foo:x>1</foo:x>\n  </rdf:Description>";
    // The old rating goes although nothing replaces it. No empty description is inserted, and
    // because only a child was removed, the start tag keeps its original layout on one line.
    EXPECT_EQ(merge_ok(wrap(desc), write_xmp_vm(m, {})), wrap(kept));
}

// Checks a merge into a real sidecar: every property of other applications keeps its texts, every
// owned property of the old text is gone unless the new packet has it, the new packet's owned
// properties are there, the bytes before the first owned property and after the insertion point
// are unchanged, and a second merge changes nothing.
void check_real_merge(const std::string& name, const std::string& existing, const std::string& fresh) {
    SCOPED_TRACE(name);
    OwnedProps owned = sidecar_owned_props();
    std::string out = merge_ok(existing, fresh);
    // An ASSERT leaves only this helper, not the calling test, so a loop over several sidecars
    // goes on to the next one. The empty check stops here when merge_ok has already reported a
    // failure.
    ASSERT_FALSE(out.empty());
    auto before = parse_xmp(existing);
    auto after = parse_xmp(out);
    auto mine = parse_xmp(fresh);
    ASSERT_TRUE(before && after && mine);
    // Ownership is decided by the top-level property. A path such as exif:Flash/exif:Fired is cut
    // to exif:Flash; a path without a slash is returned whole, because substr accepts npos as a
    // length.
    auto top = [](const std::string& path) { return path.substr(0, path.find('/')); };
    // A pattern ending in * matches by prefix, any other must match exactly. Patterns must not be
    // empty, since back() needs a last character.
    auto is_pattern = [](const std::vector<std::string>& pats, const std::string& n) {
        for (const auto& p : pats)
            if (p.back() == '*' ? n.starts_with(p.substr(0, p.size() - 1)) : p == n) return true;
        return false;
    };
    std::set<std::string> fresh_top;
    for (const auto& [path, texts] : mine->props) fresh_top.insert(top(path));
    auto is_owned = [&](const std::string& n) {
        // Mirrors the merge's rule: a when_new property counts as owned only if the new packet has
        // it. Otherwise the old value is foreign for this merge and must survive.
        return is_pattern(owned.always, n) || (is_pattern(owned.when_new, n) && fresh_top.contains(n));
    };
    // Counts the foreign properties so that the check below can reject a sidecar without any, for
    // which the comparison in this loop would prove nothing.
    std::size_t foreign = 0;
    for (const auto& [path, texts] : before->props) {
        if (is_owned(top(path))) continue;
        ++foreign;
        auto it = after->props.find(path);
        if (it == after->props.end())
            ADD_FAILURE() << path << " lost";
        else
            EXPECT_EQ(it->second, texts) << path;
    }
    // The reverse direction: nothing may be in the result that came from neither input. Owned
    // entries must equal the new packet's texts, so a leftover old value fails even when its path
    // exists in both.
    for (const auto& [path, texts] : after->props) {
        if (is_owned(top(path))) {
            auto it = mine->props.find(path);
            EXPECT_TRUE(it != mine->props.end() && it->second == texts) << path << " is not the new packet's";
        } else {
            EXPECT_TRUE(before->props.contains(path)) << path << " appeared";
        }
    }
    for (const auto& [path, texts] : mine->props)
        if (is_owned(top(path))) {
            EXPECT_TRUE(after->props.contains(path)) << path << " missing";
        }
    EXPECT_GT(foreign, 0u);
    // Unchanged bytes at both ends: up to the first difference, and from the inserted description on.
    auto ins = out.find(kNewDesc);
    ASSERT_NE(ins, std::string::npos);
    // The first end tag after the insertion point closes the inserted description, which holds as
    // long as that description has no rdf:Description nested in it.
    auto ins_end = out.find("</rdf:Description>", ins) + std::string_view("</rdf:Description>").size();
    std::string tail = out.substr(ins_end);
    EXPECT_TRUE(existing.ends_with(tail));
    EXPECT_TRUE(existing.substr(existing.size() - tail.size()).starts_with(tail));
    auto rdf = out.find("<rdf:RDF");
    ASSERT_NE(rdf, std::string::npos);
    // Compares the head through the closing > of the rdf:RDF start tag, so the packet header and
    // namespace declarations there must be untouched.
    EXPECT_TRUE(existing.starts_with(out.substr(0, out.find('>', rdf) + 1)));
}

Metadata new_record() {
    Metadata m;
    m.make = "Canon";
    m.model = "EOS R5";
    m.rating = 4;
    m.label = "Green";
    m.title = "New <title> & more";
    // Title and keywords contain characters that need escaping in XML, among them the sequence
    // ]]>, which may not appear literally in character data. The readers must get them back
    // unchanged.
    m.keywords = {"alpha", "b<c", "x]]>y"};
    m.creator = "Ann";
    m.captured = DateTime{2024, 5, 1, 10, 0, 0, 0, std::nullopt};
    m.gps = Gps{48.8566, 2.3522, 35.0};
    m.city = "Paris";
    return m;
}

TEST(XmpMerge, RealSidecars) {
    auto dir = testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    std::string fresh = write_xmp_vm(new_record(), {{"settings", "{\"exposure\":0.5}"}, {"flag", "picked"}});
    std::size_t merged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*dir / "xmp")) {
        auto bytes = testing::read_file(entry.path());
        std::string existing(bytes.begin(), bytes.end());
        check_real_merge(entry.path().filename().string(), existing, fresh);
        ++merged;
    }
    // Guards against a partly filled samples folder, where the loop would pass after checking few
    // files or none.
    EXPECT_EQ(merged, 9u);
}

void write_text(const std::filesystem::path& p, const std::string& s) {
    // The temporary stream is closed at the end of this statement, so a tool started afterwards
    // sees the complete file. Binary mode keeps line endings as they are, which the byte
    // comparisons rely on.
    std::ofstream(p, std::ios::binary) << s;
}

std::string read_text(const std::filesystem::path& p) {
    auto b = testing::read_file(p);
    return {b.begin(), b.end()};
}

TEST(XmpMerge, IntoExiftoolSidecar) {
    if (!testing::tool_present("exiftool", "-ver")) GTEST_SKIP() << "exiftool not installed";
    testing::TempDir tmp;
    auto path = tmp.path / "exiftool.xmp";
    // Seeds the file with owned values that must be replaced and two foreign ones, the headline
    // and the nickname, that must stay.
    ASSERT_TRUE(testing::run({"exiftool", "-q", "-o", path.string(), "-XMP-dc:Title=Old title",
                              "-XMP-xmp:Rating=2", "-XMP-photoshop:Headline=Foreign headline",
                              "-XMP-dc:Subject=old1", "-XMP-dc:Subject=old2",
                              "-XMP-exif:DateTimeOriginal=2001:02:03 04:05:06", "-XMP-xmp:Nickname=nick"}));
    std::string existing = read_text(path);
    ASSERT_FALSE(existing.empty());
    std::string fresh = write_xmp_vm(new_record(), {{"settings", "{}"}});
    check_real_merge("exiftool", existing, fresh);
    // exiftool reads the merged file: its own headline and ours side by side.
    write_text(path, merge_ok(existing, fresh));
    // The -a option makes exiftool print duplicate tags too, -n turns off value conversion, and
    // -sep joins list items with ## so the keywords can be compared on one line.
    auto out = testing::run(
        {"exiftool", "-args", "-a", "-n", "-G1", "-sep", "##", "-XMP:all", "-warning", path.string()});
    ASSERT_TRUE(out);
    // Each expected line is searched for with its line break, so a value with extra text at its
    // end doesn't match.
    for (const char* line : {"-XMP-photoshop:Headline=Foreign headline", "-XMP-xmp:Nickname=nick",
                             "-XMP-dc:Title=New <title> & more", "-XMP-dc:Subject=alpha##b<c##x]]>y",
                             "-XMP-xmp:Rating=4", "-XMP-exif:DateTimeOriginal=2024:05:01 10:00:00"})
        EXPECT_NE(out->find(std::string(line) + "\n"), std::string::npos) << line << "\n" << *out;
    EXPECT_EQ(out->find("Warning"), std::string::npos) << *out;
}

TEST(XmpMerge, IntoExiv2Sidecar) {
    if (!testing::tool_present("exiv2", "--version")) GTEST_SKIP() << "exiv2 not installed";
    testing::TempDir tmp;
    auto path = tmp.path / "exiv2.xmp";
    // The modify command works on an existing file, so a packet without descriptions is written
    // first for exiv2 to fill.
    write_text(path, wrap(""));
    ASSERT_TRUE(testing::run({"exiv2", "-M", "set Xmp.dc.title lang=x-default Old title", "-M",
                              "set Xmp.xmp.Rating 2", "-M", "set Xmp.photoshop.Headline Foreign headline",
                              "-M", "set Xmp.dc.subject old1", "-M",
                              "set Xmp.exif.DateTimeOriginal 2001-02-03T04:05:06", "modify", path.string()}));
    std::string existing = read_text(path);
    // This test is meant to cover owned values stored as attributes. If exiv2 wrote elements
    // instead, it would no longer exercise that path, so it stops here.
    ASSERT_NE(existing.find("xmp:Rating=\"2\""), std::string::npos) << existing;  // the attribute form
    std::string fresh = write_xmp_vm(new_record(), {{"settings", "{}"}});
    check_real_merge("exiv2", existing, fresh);
    write_text(path, merge_ok(existing, fresh));
    auto out = testing::run({"exiv2", "-PXkv", path.string()});
    ASSERT_TRUE(out);
    for (const char* key : {"Xmp.photoshop.Headline", "Xmp.dc.title", "Xmp.xmp.Rating", "Xmp.vm.settings"})
        EXPECT_NE(out->find(key), std::string::npos) << key << "\n" << *out;
    EXPECT_NE(out->find("Foreign headline"), std::string::npos) << *out;
    EXPECT_NE(out->find("New <title> & more"), std::string::npos) << *out;
    EXPECT_EQ(out->find("Old title"), std::string::npos) << *out;
}

}  // namespace
}  // namespace vm::meta
