// Property lists and Luminar looks: the reader's edge cases, looks written by Python's plistlib,
// a collection zipped by Info-ZIP, and the program's own preset files.
#include <gtest/gtest.h>

#include <formats/plist.hpp>
#include <formats/preset_file.hpp>
#include <formats/preset_luminar.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "foreign_support.hpp"
#include "parse_json.hpp"

namespace vm::formats {
namespace {

using foreign_test::at;
using foreign_test::bytes_of;
using preset_luminar::parse_plist;
using preset_luminar::Plist;

// A compact form of a tree: d{k=v,...} a[...] t"..." n123 b1 data.
std::string show(const Plist& p) {
    switch (p.kind) {
        case Plist::Kind::Dict: {
            std::string out = "d{";
            // Entries are written in the order the dictionary yields them and repeats are not
            // merged, so {a=b1,a=b0,...} in a row proves that the reader keeps both. The comma
            // follows every entry, the last included.
            for (const auto& [k, v] : p.dict) out += k + "=" + show(v) + ",";
            return out + "}";
        }
        case Plist::Kind::Array: {
            std::string out = "a[";
            for (const auto& v : p.array) out += show(v) + ",";
            return out + "]";
        }
        case Plist::Kind::Text:
            return "t\"" + p.text + "\"";
        case Plist::Kind::Number:
            return "n" + json::to_string(json::Value(p.number));
        case Plist::Kind::Bool:
            return p.flag ? "b1" : "b0";
        case Plist::Kind::Data:
            return "data";
    }
    return "";
}

TEST(Plist, EdgeCases) {
    // Sixty-three arrays inside <plist> are the deepest accepted form. The text also stops without
    // </plist>, which the reader must tolerate once the root value is complete.
    const std::string deep_ok = "<plist>" + [] {
        std::string s;
        for (int i = 0; i < 63; ++i) s += "<array>";
        for (int i = 0; i < 63; ++i) s += "</array>";
        return s;
    }();
    // Each tag is 7 bytes, so the 64th <array> starts at 7 + 63 * 7 = 448, the offset in the
    // expected error. The arrays are never closed because reading must stop before that matters.
    const std::string deep_bad = "<plist>" + [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "<array>";
        return s;
    }();
    // Entities are decoded once: "&amp;lt;" gives "&lt;", not "<". Unknown names and surrogate
    // code points stay as written. Offsets differ by error: an unterminated tag is reported at its
    // start, an unknown element just after its tag. Leading byte order marks are not counted, so
    // "<foo>" after two of them still fails at byte 5. Text after the root value is ignored.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"(<?xml version="1.0"?><!DOCTYPE plist PUBLIC "x" "y"><!-- c --><plist version="1.0"><dict/></plist>)",
         "d{}"},
        {"<plist></plist>", "property list: unexpected </plist> at byte 15"},
        {"<integer>42</integer>", "n42.0"},
        {"<integer>0x10</integer>", "property list: bad number \"0x10\""},
        {"<real/>", "property list: bad number \"\""},
        {"<real> -1.5e2 </real>", "n-150.0"},
        {"<string>a &amp;lt; b &#x263A; &bogus; &#xD800; &#+65; &</string>",
         "t\"a &lt; b \u263A &bogus; &#xD800; A &\""},
        {"<string><!-- kept --></string>", "t\"<!-- kept -->\""},
        {"<dict><key>a</key><true/><key>a</key><false></false><key/><data>AAAA</data></dict>",
         "d{a=b1,a=b0,=data,}"},
        {"<array><date>2024</date><string/></array> trailing <garbage>", "a[t\"2024\",t\"\",]"},
        {"<dict><string>x</string></dict>", "property list: expected <key> at byte 14"},
        {"<dict><key>a</key>", "property list: expected a tag at byte 18"},
        {"<dict><key>a", "property list: missing </key> at byte 11"},
        {"<plist", "property list: unterminated tag at byte 0"},
        {"  text", "property list: expected a tag at byte 2"},
        {"<foo/>", "property list: unknown element <foo> at byte 6"},
        {"<key>k</key>", "property list: unknown element <key> at byte 5"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<foo>", "property list: unknown element <foo> at byte 5"},
        {"bplist00 anything", "binary property lists are not supported"},
        {deep_ok, std::string(63, 'a')},  // checked by prefix below
        {deep_bad, "property list: nested too deeply at byte 448"},
    };
    for (const auto& [text, want] : rows) {
        const auto v = parse_plist(bytes_of(text));
        const std::string got = v ? show(*v) : v.error();
        // For this row the expected string is only a filler and is not compared; the nested
        // opening is checked instead.
        if (text == deep_ok) {
            EXPECT_TRUE(got.starts_with("a[a[a[")) << got;
        } else {
            EXPECT_EQ(got, want) << text;
        }
    }
}

// Looks written by plistlib in its XML form (and one in its binary form).
class LuminarLooks : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can take the
    // interpreter for granted.
    void SetUp() override {
        if (!meta::testing::tool_present(foreign_test::python(), "--version"))
            GTEST_FAIL() << "python3 is missing";
    }
    // Each test gets its own fixture object and so its own directory; property lists, packed
    // folders and archives of one test share it.
    meta::testing::TempDir tmp;

    // The plistlib XML (or binary) forms of Python literals, made by one interpreter run.
    std::vector<std::vector<std::uint8_t>> plists(const std::vector<std::string>& literals,
                                                  bool binary = false) {
        // The literals are pasted in as Python source, so they may hold expressions such as
        // float('inf'). The directory travels as an argument instead and needs no quoting inside
        // the script.
        std::string script = "import plistlib, sys\n";
        for (std::size_t i = 0; i < literals.size(); ++i) {
            script += "open(sys.argv[1] + '/" + std::to_string(i) + ".plist', 'wb').write(plistlib.dumps(" +
                      literals[i] + ", fmt=plistlib." + (binary ? "FMT_BINARY" : "FMT_XML") + "))\n";
        }
        // This has to be EXPECT, not ASSERT, because a fatal assertion returns without a value and
        // the helper returns one.
        EXPECT_TRUE(
            meta::testing::run({foreign_test::python(), "-c", script, tmp.path.string()}).has_value());
        std::vector<std::vector<std::uint8_t>> out;
        // Files are numbered by position, so result i belongs to literal i. A later call in the
        // same test overwrites them, which does no harm as the bytes have been read by then.
        for (std::size_t i = 0; i < literals.size(); ++i) {
            out.push_back(meta::testing::read_file(tmp.path / (std::to_string(i) + ".plist")));
        }
        return out;
    }
    std::vector<std::uint8_t> plist(const std::string& literal, bool binary = false) {
        return plists({literal}, binary).front();
    }
};

// The extra text goes straight in front of the next key, so when it is not empty it must end with
// a comma. The same holds for look().
std::string layer(const std::string& extra, const std::string& effects) {
    return "{" + extra + "'Effects': [" + effects + "]}";
}
std::string effect(const std::string& id, const std::string& params) {
    return "{'Identifier': '" + id + "', 'Parameters': {" + params + "}}";
}
std::string look(const std::string& layers, const std::string& extra = "") {
    return "{" + extra + "'AdjustmentLayers': [" + layers + "]}";
}

// A settings text that starts with "{" marks a row that must succeed; anything else is the exact
// error. The unmapped list is checked for successful rows only, since a failing read returns no
// list.
struct LookRow {
    const char* what;
    std::string literal;
    const char* settings;  // JSON of the preset's settings, or the error text
    std::vector<std::string> unmapped = {};
};

TEST_F(LuminarLooks, Layers) {
    // Reports shorten these ids: this one appears as DevelopCommon in the expected unmapped names,
    // and MIPLHSLEffect as HSL.
    const std::string dev = "MIPLDevelopCommonEffectID";
    // Layers add up, each scaled by its amount: exposure 50 plus 0.5 x 50 gives 3, and 100 plus
    // 100 is held at 5. An amount of 1.7 counts as 1, so clarity stays 40, and an amount of 0
    // silences sublayers too. OptionalData is a point count followed by x, y pairs; at half amount
    // the point (0.5, 0.4) moves halfway back to the diagonal, giving 0.45. A second master curve
    // is reported instead of merged. Infinity plus minus infinity is NaN, so exposure is left out
    // while contrast survives.
    const std::vector<LookRow> rows = {
        {"disabled", look(layer("'Enabled': False, ", effect(dev, "'Exposure': 50"))),
         "this look has no adjustments"},
        {"amounts add",
         look(layer("", effect(dev, "'Exposure': 50")) + "," +
              layer("'Amount': 0.5, ", effect(dev, "'Exposure': {'Value': 50}"))),
         R"({"light":{"exposure":3}})"},
        {"sum clamped",
         look(layer("", effect(dev, "'Exposure': 100")) + "," + layer("", effect(dev, "'Exposure': 100"))),
         R"({"light":{"exposure":5}})"},
        {"amount above 1 and sublayers",
         look("{'Amount': 1.7, 'Effects': [" + effect("MIPLStructureEffect", "'Amount': 40") +
              "], 'Sublayers': {'AdjustmentLayers': [" +
              layer("'Amount': 0.5, ", effect(dev, "'Contrast': 20")) + "]}}"),
         R"({"effects":{"clarity":40},"light":{"contrast":10}})"},
        {"amount 0 drops sublayers",
         look("{'Amount': 0, 'Effects': [" + effect(dev, "'Contrast': 20") +
              "], 'Sublayers': {'AdjustmentLayers': [" + layer("", effect(dev, "'Contrast': 20")) + "]}}"),
         "this look has no adjustments"},
        {"temperatures", look(layer("", effect("MIPLWhiteBalanceEffect", "'Temperature': 5500, 'Tint': 4"))),
         // The kelvin value is absolute, so the incremental tint beside it is not used.
         R"({"wb":{"mode":"custom","temp":5500}})"},
        {"incremental temperature at half amount",
         look(layer("'Amount': 0.5, ", effect(dev, "'Temperature': 30"))),
         R"({"wb":{"mode":"custom","temp":7049.891540130152}})"},  // 1e6 / (153.846... - 0.8 x 15)
        {"zero leaves no trace", look(layer("", effect(dev, "'Exposure': 0, 'Glow': 0"))),
         "this look has no adjustments"},
        {"overlay blend",
         look(layer("'Identifier': 'Warmth', 'BlendModeIdentifier': 'Overlay', ",
                    effect(dev, "'Exposure': 50"))),
         "none of this look's settings have a counterpart here (DevelopCommon.Exposure, Warmth: blend mode "
         "Overlay)"},
        {"masked layer",
         look(layer("'Identifier': 'Sky', 'LayerMask': {'a': 1}, ", effect(dev, "'Exposure': 50")) + "," +
              layer("", effect("MIPLHSLEffect", "'hRed': 10, 'HRed': 5, 'sAqua': -20"))),
         R"({"mixer":{"red":{"hue":10},"aqua":{"sat":-20}}})",
         {"DevelopCommon.Exposure", "Sky: mask", "HSL.HRed"}},
        {"normal in any case, empty mask",
         look(layer("'BlendModeIdentifier': 'normal', 'Mask': {}, ",
                    effect("MIPLVignetteEffect", "'Amount': -30, 'Size': 60"))),
         R"({"vignette":{"amount":-30,"midpoint":60}})"},
        {"curves",
         look(layer("'Amount': 0.5, ", effect("MIPLCurveEffect",
                                              "'RGB': {'OptionalData': [3, 0, 0, 0.5, 0.4, 1, 1]}, "
                                              "'Red': {'OptionalData': [2, 0, 0, 0.5, 0.5, 0.4, 1]}, "
                                              "'Green': {'OptionalData': [2, 0, 0, 1]}")) +
              "," + layer("", effect("MIPLCurveEffect", "'RGB': {'OptionalData': [2, 0, 0, 1, 1]}"))),
         R"({"curve":{"master":[{"x":0,"y":0},{"x":0.5,"y":0.45},{"x":1,"y":1}]}})",
         {"Curve.Green", "Curve.Red", "Curve.RGB"}},  // plistlib writes the keys sorted
        {"identity curve",
         look(layer("", effect("MIPLCurveEffect", "'RGB': {'OptionalData': [2, 0, 0, 1, 1]}"))),
         R"({"curve":{"master":[]}})"},
        {"a sum that is not a number never reaches settings",
         look(layer("", effect(dev, "'Exposure': float('inf'), 'Contrast': 10")) + "," +
              layer("", effect(dev, "'Exposure': float('-inf')"))),
         R"({"light":{"contrast":10}})"},
        {"not a look", "{'Name': 'x'}", "not a Luminar look (no adjustment layers)"},
        {"empty top", "{}", "not a Luminar look (no adjustment layers)"},
    };
    // All rows are converted in a single interpreter run, in row order, so that files[i] below
    // matches rows[i].
    std::vector<std::string> literals;
    for (const auto& row : rows) literals.push_back(row.literal);
    const auto files = plists(literals);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto got = preset_luminar::read_lmp("Film.lmp", files[i], std::nullopt);
        if (row.settings[0] == '{') {
            ASSERT_TRUE(got.has_value()) << row.what << ": " << got.error();
            // The comparison is approximate because amounts and the kelvin conversion produce
            // fractions that need not match the written decimals bit for bit.
            EXPECT_TRUE(foreign_test::near(got->preset.settings, test_json::parse(row.settings)))
                << row.what << ": " << json::to_string(got->preset.settings);
            // Order counts here: names are expected in the order in which the reader meets them.
            EXPECT_EQ(got->unmapped, row.unmapped) << row.what;
        } else {
            ASSERT_FALSE(got.has_value()) << row.what;
            EXPECT_EQ(got.error(), row.settings) << row.what;
        }
    }
    // plistlib's binary form confirms that such a file is recognised and refused by name, not
    // reported as broken XML.
    EXPECT_EQ(preset_luminar::read_lmp("a.lmp", plist("{'a': 1}", true), std::nullopt).error(),
              "binary property lists are not supported");
}

TEST_F(LuminarLooks, NamesIdsAndCollections) {
    const auto bytes = plist(look(layer("", effect("MIPLDevelopCommonEffectID", "'Exposure': 25"))));
    const auto named = plist(look(layer("", effect("MIPLDevelopCommonEffectID", "'Exposure': 25")),
                                  "'Name': ' Golden ', 'uuid': ' ABC ', "));
    // The bytes are held by reference, so both buffers above must outlive the table.
    struct NameRow {
        const char* path;
        const std::vector<std::uint8_t>& bytes;
        const char* id;
        const char* name;
    };
    // Without a name inside the look, the path supplies it: for a bundle the folder Film.lmp is
    // used, not the inner look.lmp. The id then joins group and name, giving group-film. A uuid
    // takes precedence, trimmed and in lower case, and the group plays no part in that id.
    const std::vector<NameRow> rows = {
        {"Looks/Film.lmp/Contents/look.lmp", bytes, "user.lmp.group-film", "Film"},
        {"Film.lmp", bytes, "user.lmp.group-film", "Film"},
        {"x/look.lmp", named, "user.lmp.abc", "Golden"},
    };
    for (const auto& row : rows) {
        const auto got = preset_luminar::read_lmp(row.path, row.bytes, "Group");
        ASSERT_TRUE(got.has_value()) << row.path;
        EXPECT_EQ(got->preset.id, row.id);
        EXPECT_EQ(got->preset.name, row.name);
        EXPECT_EQ(got->preset.group, "Group");
    }

    // Only this test packs archives, so the tool is checked here and not in SetUp.
    if (!meta::testing::tool_present("zip", "-v")) GTEST_FAIL() << "zip is not installed";
    const auto pack = tmp.path / "pack";
    std::filesystem::create_directories(pack / "Looks");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before zip reads it.
    const auto put = [&](const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    put(pack / "Looks/Warm.lmp", bytes);
    // The dictionary is cut off after 13 bytes, which is the offset in the error expected below.
    // The upper-case extension checks that member names are matched without regard to case.
    put(pack / "Looks/Broken.LMP", bytes_of("<plist><dict>"));
    // Running inside the pack folder stores members under relative names such as Looks/Warm.lmp.
    // Every archive needs a name of its own, because zip adds to an archive that already exists.
    const auto zip = [&](const std::string& name, std::vector<std::string> members) {
        std::vector<std::string> argv = {"env", "-C", pack.string(), "zip", "-q", (tmp.path / name).string()};
        argv.insert(argv.end(), members.begin(), members.end());
        EXPECT_TRUE(meta::testing::run(argv).has_value());
        return meta::testing::read_file(tmp.path / name);
    };
    const auto names = [](const preset_import::ImportResult& r) {
        if (!r) return "error: " + r.error();
        std::string out;
        for (const auto& i : *r) out += i.preset.name + " | " + i.preset.group + "\n";
        return out;
    };
    // Grouped by the collection's own file name when it has no PresetsInfo.plist.
    const auto plain = zip("plain.zip", {"Looks/Warm.lmp", "Looks/Broken.LMP"});
    // One unreadable look does not spoil a collection: the broken member is left out as long as
    // another can be read.
    EXPECT_EQ(names(preset_luminar::read_mplumpack("Moody.mplumpack", plain)), "Warm | Moody\n");
    EXPECT_EQ(names(preset_luminar::read_mplumpack("Luminar Looks.mplumpack", plain)),
              "Warm | Luminar Looks\n");
    // The info file has to exist before the later archives list it as a member. Its group name is
    // trimmed and wins over the archive's file name.
    put(pack / "PresetsInfo.plist", plist("{'GroupName': ' Cinematic '}"));
    const auto grouped = zip("grouped.zip", {"PresetsInfo.plist", "Looks/Warm.lmp"});
    EXPECT_EQ(names(preset_luminar::read_mplumpack("Moody.mplumpack", grouped)), "Warm | Cinematic\n");
    // When no look can be read, the error of the broken member is passed on with its path in
    // front, rather than a plain "no looks" message.
    EXPECT_EQ(names(preset_luminar::read_mplumpack("x.mplumpack", zip("bad.zip", {"Looks/Broken.LMP"}))),
              "error: Looks/Broken.LMP: property list: expected a tag at byte 13");
    // The info file alone is not a look, so this collection counts as empty.
    EXPECT_EQ(names(preset_luminar::read_mplumpack("x.mplumpack", zip("none.zip", {"PresetsInfo.plist"}))),
              "error: no looks in this collection");
    EXPECT_EQ(names(preset_luminar::read_mplumpack("x.mplumpack", bytes_of("nope"))),
              "error: not a zip file");
}

TEST(PresetFile, Reading) {
    const auto read = [](const char* path, std::string_view text) {
        const auto r = presets::parse_preset_file(path, bytes_of(text));
        if (!r) return "error: " + r.error();
        std::string out;
        for (const auto& p : *r) {
            // The suffix exposes flags that survive reading. The sample file sets both favorite
            // and builtin to true and the expected line has no suffix, so a file must not be able
            // to set them for an imported preset.
            out += p.id + " | " + p.name + " | " + p.group + (p.favorite || p.builtin ? " | flagged" : "") +
                   "\n";
        }
        return out;
    };
    const std::string file =
        R"({"format":"velmora.preset","version":2,"presets":[{"id":"a","name":"A","group":"G","settings":{},"favorite":true,"builtin":true}]})";
    EXPECT_EQ(read("x.vmpreset", file), "a | A | G\n");
    EXPECT_EQ(read("x.vmpreset", R"({"format":"other","version":1,"presets":[]})"),
              "error: unknown preset format `other`");
    EXPECT_EQ(read("x.vmpreset", R"({"version":1,"presets":[]})"), "error: missing field `format`");
    // A single bare preset object is accepted, after a byte order mark and blanks. Its blank name
    // falls back to the file's stem, Warm, and its empty group to the default one.
    EXPECT_EQ(read("Warm.vmpreset",
                   "\xEF\xBB\xBF  "
                   R"({"id":"w","name":" ","group":"","settings":{}})"),
              "w | Warm | Imported Presets\n");
    // A bare array works as well, but it is all or nothing: the second entry's settings are a
    // number, so the valid first entry is not returned either.
    EXPECT_EQ(
        read(
            "x.vmpreset",
            R"([{"id":"1","name":"One","group":"g","settings":{}},{"id":"2","name":"Two","group":"g","settings":5}])"),
        "error: preset `Two` has no settings object");
    // An empty array is a success with no presets, which read() shows as an empty string and not
    // as an error.
    EXPECT_EQ(read("x.vmpreset", "[]"), "");
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:Exposure2012="1"/></rdf:RDF></x:xmpmeta>)";
    // XMP content is recognised under a .json name even after a leading blank. The packet carries
    // no name, so the file stem serves for both the name and the end of the id.
    EXPECT_EQ(read("look.json", " " + packet), "user.xmp.imported-presets-look | look | Imported Presets\n");
    // The same packet under .vmpreset is refused as a preset file. Only the start of the message
    // is compared, which leaves the detail after the colon free to change.
    EXPECT_TRUE(read("look.vmpreset", packet).starts_with("error: not a preset file: "))
        << read("look.vmpreset", packet);
    EXPECT_EQ(read("look.xmp", "<x:xmpmeta/>"), "error: no develop settings in this XMP file");
}

}  // namespace
}  // namespace vm::formats
