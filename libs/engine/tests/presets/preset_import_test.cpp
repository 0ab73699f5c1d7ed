// Preset files read whole: the choice of reader by extension, names, groups and ids, photos used as
// presets (samples and a DNG of our writer with a packet added by exiftool), a folder of presets of
// every kind, and archives made by Info-ZIP and by Python's zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <engine/presets/preset_read.hpp>
#include <formats/group_from_dir.hpp>
#include <formats/preset_import.hpp>
#include <fstream>
#include <map>
#include <raw/dngwrite.hpp>
#include <string>
#include <vector>

#include "foreign_support.hpp"
#include "parse_json.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
using formats::foreign_test::at;
using formats::foreign_test::bytes_of;
using formats::preset_import::read_presets;

// The opening stops inside the attribute list of rdf:Description and kTail closes that element
// with "/>", so whatever stands between them has to be plain crs attributes. The tags at both ends
// also make the text a packet that can be found inside a photo's bytes.
const std::string kHead =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" )";
const std::string kTail = "/></rdf:RDF></x:xmpmeta>";

std::string xmp(const std::string& attributes) {
    return kHead + attributes + kTail;
}

// Flattens a result into one comparable text: a line of id, name and group per preset, or the
// error after "error: ". The early return matters, as the loop dereferences the result. Settings
// and unmapped keys don't show here and need checks of their own.
std::string names(const formats::preset_import::ImportResult& r) {
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& i : *r) out += i.preset.id + " | " + i.preset.name + " | " + i.preset.group + "\n";
    return out;
}

// One call of the reader. The path is just a name handed over with the bytes, so no such file has
// to exist; it supplies the extension that picks the reader and the stem that can stand in for a
// missing name.
struct DispatchRow {
    const char* path;
    std::string content;
    std::optional<std::string> group;
    // An empty text stands for an XMP error whose ending comes from the XML parser; the loop then
    // checks the fixed beginning instead of the whole message.
    const char* want;  // names() of the result
};

TEST(PresetImport, Dispatch) {
    // The spaces around the name are deliberate: the preset is expected as "Warm", and its id is
    // built from group and name in lower case with hyphens, so "Imported Presets" and "Warm" give
    // user.xmp.imported-presets-warm.
    const std::string warm = xmp(R"(crs:Name=" Warm " crs:Exposure2012="0.5")");
    // Holds nothing but an as-shot white balance and a crop, the two things dropped from a photo.
    // As crop.xmp it is a usable preset, while as crop.dng nothing is left and the read fails.
    const std::string crop_only = xmp(R"(crs:WhiteBalance="As Shot" crs:HasCrop="True" crs:CropLeft="0.1")");
    // The id is kept as written, but the empty name and the blank group count as missing. The
    // file's stem and the caller's group replace them, and with an empty path the name becomes
    // "Preset".
    const std::string own = R"({"id":"u1","name":"","group":" ","settings":{"light":{"exposure":1}}})";
    // The group is taken from the file first, then from the caller, then "Imported Presets":
    // crs:Group "Film" wins over "Folder". A UUID replaces group and name in the id and is lowered
    // but not trimmed, so " ABC-12 " keeps its spaces. Extensions match in either case, and names
    // without a known one are read as our own JSON. In "s = {" byte 5 is the end of the input,
    // just after the brace at byte 4. Two byte order marks in a row are skipped.
    const std::vector<DispatchRow> rows = {
        {"dir/look.XMP", warm, std::nullopt, "user.xmp.imported-presets-warm | Warm | Imported Presets\n"},
        {"look.xmp", warm, "Folder", "user.xmp.folder-warm | Warm | Folder\n"},
        {"Blank.xmp", xmp(R"(crs:Name="  " crs:Exposure2012="1")"), std::nullopt,
         "user.xmp.imported-presets-blank | Blank | Imported Presets\n"},
        {"a.xmp", xmp(R"(crs:Group="Film" crs:UUID="ABC-12" crs:Exposure2012="1")"), "Folder",
         "user.xmp.abc-12 | a | Film\n"},
        {"a.xmp", xmp(R"(crs:UUID=" ABC-12 " crs:Exposure2012="1")"), std::nullopt,
         "user.xmp. abc-12  | a | Imported Presets\n"},
        {"a.xmp", xmp(R"(crs:Version="15")"), std::nullopt, "error: no develop settings in this XMP file"},
        {"a.xmp", "<x:xmpmeta><rdf:RDF", std::nullopt, ""},
        {"crop.xmp", crop_only, std::nullopt, "user.xmp.imported-presets-crop | crop | Imported Presets\n"},
        {"crop.dng", "header " + crop_only + " trailer", std::nullopt,
         "error: this photo carries no edits we can use"},
        {"crop.jpg", "\xFF\xD8 no packet here", std::nullopt, "error: this photo carries no edits (no XMP)"},
        {"auto.tif", xmp(R"(crs:WhiteBalance="Auto" crs:HasCrop="True")"), std::nullopt,
         "user.xmp.imported-presets-auto | auto | Imported Presets\n"},
        {"t.lrtemplate", "s = { title = 'T', value = { settings = { Version = '15' } } }", std::nullopt,
         "error: no develop settings we can use in this template"},
        {"t.lrtemplate",
         "\xEF\xBB\xBF\xEF\xBB\xBFs = { title = 'T', value = { settings = { Exposure2012 = 1 } } }",
         std::nullopt, "user.xmp.imported-presets-t | T | Imported Presets\n"},
        {"t.LrTemplate", "s = {", std::nullopt, "error: unterminated table at byte 5"},
        {"Warm.vmpreset", own, "Folder", "u1 | Warm | Folder\n"},
        {"Warm.json", own, std::nullopt, "u1 | Warm | Imported Presets\n"},
        {"noext", own, std::nullopt, "u1 | noext | Imported Presets\n"},
        {"", own, std::nullopt, "u1 | Preset | Imported Presets\n"},
        {"x.vmpreset", "not json", std::nullopt,
         "error: not a preset file: expected ident at line 1 column 2"},
        {"x.zip", "PK", std::nullopt, "error: not a zip file"},
    };
    for (const auto& row : rows) {
        const auto got = read_presets(row.path, bytes_of(row.content), row.group);
        // Looks at the first character, which is the terminator for an empty text. The ASSERT
        // leaves the whole test on failure, so error() isn't asked of a result that holds presets.
        if (*row.want == 0) {
            ASSERT_FALSE(got.has_value()) << row.path;
            EXPECT_TRUE(got.error().starts_with("XMP is not well-formed XML: ")) << got.error();
        } else {
            EXPECT_EQ(names(got), row.want) << row.path;
        }
    }
    // The photo's crop and as-shot white balance go; the same packet as a preset keeps the crop.
    const auto as_preset = read_presets("crop.xmp", bytes_of(crop_only), std::nullopt);
    // The crop_only bytes that failed as crop.dng give a crop here, with CropLeft 0.1 arriving as
    // x0.
    EXPECT_EQ(at(as_preset->front().preset.settings, "crop.geometry.rect.x0"), json::Value(0.1));
    const auto auto_wb =
        read_presets("auto.tif", bytes_of(xmp(R"(crs:WhiteBalance="Auto" crs:HasCrop="True")")), {});
    // Comparing the whole settings object shows that nothing else came along, the crop included.
    // An "Auto" white balance is a mode of its own and survives in a photo, unlike "As Shot".
    EXPECT_EQ(auto_wb->front().preset.settings, test_json::parse(R"({"wb":{"mode":"auto"}})"));
    // Two presets of one group and name without a UUID share their id.
    EXPECT_EQ(names(read_presets("x/Warm.xmp", bytes_of(warm), {})),
              names(read_presets("y/Warm.xmp", bytes_of(warm), {})));
}

// The packet is cut out of the surrounding bytes with its opening and closing tags included, so
// the result can go to the XMP reader as it is.
TEST(PresetImport, EmbeddedPacket) {
    // 0xFF can't occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so one damaged byte
    // doesn't lose the packet; "ab" and "cd" outside the tags are dropped.
    EXPECT_EQ(formats::preset_import::embedded_xmp(bytes_of("ab<x:xmpmeta x='1'>\xFF</x:xmpmeta>cd")),
              "<x:xmpmeta x='1'>\xEF\xBF\xBD</x:xmpmeta>");
    EXPECT_FALSE(formats::preset_import::embedded_xmp(bytes_of("ab<x:xmpmeta x='1'>")));
    // Both tags are present but in the wrong order, so the closing tag must be one that follows
    // the opening tag.
    EXPECT_FALSE(formats::preset_import::embedded_xmp(bytes_of("</x:xmpmeta><x:xmpmeta")));
    EXPECT_FALSE(formats::preset_import::embedded_xmp({}));
}

// Needs the samples folder and skips without it, unlike the tests below that fail when a tool is
// missing. The expected values are those in the packets of these two files, so replacing a sample
// means updating them.
TEST(PresetImport, PhotosFromTheSamples) {
    const auto dir = meta::testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    // TIFF with a Camera Raw 8.7.1 packet: daylight stays (a named mode), the crop goes.
    const auto tif = read_presets((*dir / "tiff/tif-with-iptc-icc-xmp.tif").string(),
                                  meta::testing::read_file(*dir / "tiff/tif-with-iptc-icc-xmp.tif"), {});
    ASSERT_TRUE(tif.has_value()) << tif.error();
    ASSERT_EQ(tif->size(), 1u);
    const auto& t = tif->front();
    EXPECT_EQ(t.preset.name, "tif-with-iptc-icc-xmp");
    EXPECT_EQ(t.preset.id, "user.xmp.imported-presets-tif-with-iptc-icc-xmp");
    const auto& s = t.preset.settings;
    EXPECT_EQ(*s.find("wb"), test_json::parse(R"({"mode":"daylight"})"));  // 4 WhiteBalance Daylight
    // The packet writes numbers as text with a sign, such as "+0.40", and they must arrive as JSON
    // numbers. The comparison is exact, without a tolerance.
    EXPECT_EQ(at(s, "light.exposure"), json::Value(0.4));                  // 1 Exposure2012 +0.40
    EXPECT_EQ(at(s, "light.contrast"), json::Value(-6.0));                 // 1 Contrast2012 -6
    EXPECT_EQ(at(s, "light.whites"), json::Value(28.0));                   // 1 Whites2012 +28
    EXPECT_EQ(at(s, "light.blacks"), json::Value(-23.0));                  // 1 Blacks2012 -23
    EXPECT_EQ(at(s, "color.vibrance"), json::Value(31.0));                 // 3 Vibrance +31
    EXPECT_EQ(at(s, "detail.sharpen_amount"), json::Value(52.0));          // 10 Sharpness 52
    EXPECT_EQ(at(s, "detail.nr_luminance"), json::Value(12.0));            // 10 LuminanceSmoothing 12
    EXPECT_EQ(at(s, "optics.lens_profile"), json::Value(true));            // 13 LensProfileEnable 1
    EXPECT_EQ(at(s, "optics.remove_ca"), json::Value(true));               // 13 AutoLateralCA 1
    EXPECT_EQ(s.find("crop"), nullptr);      // 16 HasCrop True, removed from a photo
    EXPECT_EQ(s.find("geometry"), nullptr);  // 15 Perspective*, removed from a photo
    // The comparison covers order as well as content, and the names come sorted. Keys removed
    // because the source is a photo, such as HasCrop, aren't reported as unmapped.
    EXPECT_EQ(t.unmapped, (std::vector<std::string>{
                              "AutoWhiteVersion", "CameraProfile", "LensProfileChromaticAberrationScale",
                              "LensProfileDigest", "LensProfileDistortionScale", "LensProfileFilename",
                              "LensProfileName", "LensProfileSetup", "LensProfileVignettingScale",
                              "ToneCurveBlue", "ToneCurveGreen", "ToneCurveRed"}));

    // The Lightroom 6.1 JPEG: as its sidecar, without the crop and the as-shot white balance.
    const auto jpg =
        read_presets("IMG_5910.jpg", meta::testing::read_file(*dir / "jpeg/IMG_5910.jpg"), "Group");
    ASSERT_TRUE(jpg.has_value()) << jpg.error();
    const auto& j = jpg->front().preset.settings;
    EXPECT_EQ(j.find("wb"), nullptr);
    EXPECT_EQ(j.find("crop"), nullptr);
    EXPECT_EQ(at(j, "light.highlights"), json::Value(-83.0));  // 1 Highlights2012 -83
    EXPECT_EQ(at(j, "mixer.green.sat"), json::Value(-20.0));   // 6 SaturationAdjustmentGreen -20
    EXPECT_EQ(jpg->front().preset.group, "Group");
}

// A tiny Bayer DNG of our own writer.
std::vector<std::uint8_t> small_dng() {
    raw::RawImage r;
    r.width = 16;
    r.height = 16;
    r.channels = 1;
    r.cfa = raw::Cfa::bayer_static("RGGB");
    r.active_area = {0, 0, 16, 16};
    r.default_crop = {0, 0, 16, 16};
    r.bits_per_sample = 12;
    // One channel of 16 by 16 pixels makes 256 samples, which has to agree with width, height and
    // channels above. The tests look at the metadata and not at the pixels.
    r.data = raster::PixelBuffer<std::uint16_t>(16 * 16);
    r.black_level = raw::BlackLevel::uniform(64);
    // 4095 is 2^12 - 1, the highest value that fits the 12 bits per sample set above.
    r.white_levels = {4095};
    r.color.color_matrix1 = raw::Matrix3{0.9, -0.2, -0.1, -0.3, 1.2, 0.1, -0.05, 0.15, 0.7};
    r.color.calibration_illuminant1 = 21;
    r.color.as_shot_neutral = std::array<double, 3>{0.5, 1.0, 0.7};
    return raw::dngwrite::write_dng(r, {}).value();
}

// Creates missing parent folders first, since ofstream doesn't. The stream is a temporary, so the
// file is flushed and closed when the statement ends and can be read or passed to a tool at once.
// Binary mode keeps the bytes unchanged.
void write(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Writes the files of a preset folder of every kind; returns the folder.
fs::path preset_folder(const fs::path& root) {
    const auto base = root / "Lightroom Presets";
    // Widget is no setting we know. It is there to come back in the unmapped list, as are Gizmo
    // and Glow in the files below.
    write(base / "Moody Film/warm.xmp", xmp(R"(crs:Name="Warm" crs:Exposure2012="0.3" crs:Widget="1")"));
    // The title is a localised string, and the name is the part after "=", here "Fade". The file
    // lies in "2024" below "Moody Film", and the group is expected to come from the latter.
    write(base / "Moody Film/2024/fade.lrtemplate",
          "s = { title = ZSTR '$$$/x=Fade', value = { settings = { Blacks2012 = 20, Gizmo = 1 } } }");
    write(
        base / "Presets/own.vmpreset",
        R"({"format":"velmora.preset","version":1,"presets":[{"id":"user.1","name":"Own","group":"Imported Presets","settings":{"light":{"exposure":1}}}]})");
    // The preset is named after its bundle folder "Kodak Portra.lmp", not after look.lmp inside
    // it. Exposure is a known parameter and Glow is not.
    write(
        base / "Looks/Kodak Portra.lmp/Contents/look.lmp",
        R"(<?xml version="1.0"?><plist><dict><key>AdjustmentLayers</key><array><dict><key>Effects</key><array>)"
        R"(<dict><key>Identifier</key><string>MIPLDevelopCommonEffectID</string><key>Parameters</key><dict>)"
        R"(<key>Exposure</key><real>25</real><key>Glow</key><real>3</real></dict></dict></array></dict></array></dict></plist>)");
    const auto dng = small_dng();
    // The length is given because the DNG's binary data contains zero bytes, at which a view built
    // from a plain char pointer would end. The vector must outlive the view.
    write(base / "DNG/Cross.dng", std::string_view(reinterpret_cast<const char*>(dng.data()), dng.size()));
    return base;
}

TEST(PresetImport, FolderOfEveryKind) {
    // A missing tool fails the test rather than skipping it, so the folder can't go unchecked
    // unnoticed.
    if (!meta::testing::tool_present("exiftool", "-ver")) GTEST_FAIL() << "exiftool is not installed";
    meta::testing::TempDir tmp;
    const auto base = preset_folder(tmp.path);
    // Without -overwrite_original exiftool would leave a copy named Cross.dng_original in the
    // folder, and the loop below would pick it up as one more file. The crop flag is set in order
    // to see it dropped.
    ASSERT_TRUE(meta::testing::run({"exiftool", "-q", "-overwrite_original", "-XMP-crs:Saturation=-40",
                                    "-XMP-crs:WhiteBalance=Shade", "-XMP-crs:HasCrop=True",
                                    (base / "DNG/Cross.dng").string()}));
    std::map<std::string, std::string> got;  // relative path -> "name | group | unmapped..."
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
        if (!entry.is_regular_file()) continue;
        const auto rel = fs::relative(entry.path(), base);
        // Two namespaces work together: this one reads the file and applies the size limits, while
        // formats::preset_import turns the bytes into presets.
        auto bytes = preset_import::read_file(entry.path());
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        // The folder is taken relative to the temporary root, so "Lightroom Presets" is part of
        // what group_from_dir sees. For fade.lrtemplate it gets "Lightroom Presets/Moody
        // Film/2024" and the group is "Moody Film".
        auto presets = read_presets(entry.path().string(), bytes->bytes,
                                    formats::preset_import::group_from_dir(
                                        fs::relative(entry.path(), tmp.path).parent_path().string()));
        ASSERT_TRUE(presets.has_value()) << rel << ": " << presets.error();
        for (const auto& p : *presets) {
            std::string line = p.preset.name + " | " + p.preset.group + " |";
            for (const auto& u : p.unmapped) line += " " + u;
            // Appends instead of assigning, so a file that gave two presets by mistake would show
            // as a longer line and not hide the first.
            got[rel.string()] += line;
        }
    }
    // Folders such as DNG, Looks, Contents and Presets are generic and give no group, which leaves
    // "Imported Presets". The map is ordered by path, so the order of the directory walk has no
    // effect.
    const std::map<std::string, std::string> want = {
        {"DNG/Cross.dng", "Cross | Imported Presets |"},
        {"Looks/Kodak Portra.lmp/Contents/look.lmp", "Kodak Portra | Imported Presets | DevelopCommon.Glow"},
        {"Moody Film/2024/fade.lrtemplate", "Fade | Moody Film | Gizmo"},
        {"Moody Film/warm.xmp", "Warm | Moody Film | Widget"},
        {"Presets/own.vmpreset", "Own | Imported Presets |"},
    };
    EXPECT_EQ(got, want);
    // Read again for the settings, which the lines above leave out. Shade is a named mode and
    // stays in a photo, while the crop flag is gone.
    auto dng = read_presets("Cross.dng", preset_import::read_file(base / "DNG/Cross.dng")->bytes, {});
    EXPECT_EQ(dng->front().preset.settings,
              test_json::parse(R"({"color":{"saturation":-40.0},"wb":{"mode":"shade"}})"));
}

TEST(PresetImport, FileLimits) {
    meta::testing::TempDir tmp;
    const auto big = tmp.path / "big.xmp";
    // One byte over the limit, the smallest size that must be refused. The limit is 16 * 1024 *
    // 1024 = 16777216 bytes, the number in the message below.
    std::ofstream(big, std::ios::binary) << std::string(preset_import::kPresetFileMaxBytes + 1, ' ');
    const auto r = preset_import::read_file(big);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), big.string() + " is larger than 16777216 bytes");
    // The limit depends on the extension in either case, and neither of these files exists:
    // photos, archives and plain preset files have a limit each.
    EXPECT_EQ(preset_import::file_limit("a.DNG"), preset_import::kPresetPhotoMaxBytes);
    EXPECT_EQ(preset_import::file_limit("a.mplumpack"), preset_import::kPresetArchiveMaxBytes);
    EXPECT_EQ(preset_import::file_limit("a.lrtemplate"), preset_import::kPresetFileMaxBytes);
    EXPECT_FALSE(preset_import::read_file(tmp.path / "missing.xmp").has_value());
}

// Archives made by Info-ZIP's zip and by Python's zipfile from the same tree.
class PresetArchives : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on both tools
    // and on the tree. Of its files, just a.xmp and b.xmp should give presets.
    void SetUp() override {
        if (!meta::testing::tool_present("zip", "-v")) GTEST_FAIL() << "zip is not installed";
        if (!meta::testing::tool_present(formats::foreign_test::python(), "--version"))
            GTEST_FAIL() << "python3 is not installed";
        const auto tree = tmp.path / "tree";
        write(tree / "Presets/Film/a.xmp", xmp(R"(crs:Exposure2012="0.5" crs:Widget="2")"));
        write(tree / "b.xmp", xmp(R"(crs:Contrast2012="10")"));
        // This is a valid preset on purpose. If hidden entries weren't passed over, it would turn
        // up as an extra line in the result.
        write(tree / "Presets/Film/.hidden.xmp", xmp(R"(crs:Contrast2012="99")"));
        write(tree / "__MACOSX/Presets/Film/._a.xmp", "resource fork");
        // A broken entry must not spoil the archive while others can be read; its error is
        // reported when no entry succeeds.
        write(tree / "Presets/broken.xmp", "<x:xmpmeta><unclosed");
        write(tree / "Presets/photo.jpg", "\xFF\xD8");
        write(tree / "Presets/inner.zip", "PK\x05\x06");
        write(tree / "Presets/readme", "text");
    }
    meta::testing::TempDir tmp;

    // The "env -C" makes zip run inside the tree, so entry names start at "Presets/" or "b.xmp"
    // and don't carry the temporary path. With -r, zip also stores entries for folders, which the
    // zipfile archives don't have.
    std::vector<std::uint8_t> with_zip(const std::string& name, const std::vector<std::string>& members) {
        const auto out = tmp.path / name;
        std::vector<std::string> argv = {"env", "-C",        (tmp.path / "tree").string(), "zip", "-q",
                                         "-r",  out.string()};
        argv.insert(argv.end(), members.begin(), members.end());
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(meta::testing::run(argv).has_value());
        return meta::testing::read_file(out);
    }
    std::vector<std::uint8_t> with_zipfile(const std::string& name, const std::vector<std::string>& members) {
        const auto out = tmp.path / name;
        // With -c, sys.argv[1] is the tree, sys.argv[2] the archive and the members start at
        // sys.argv[3]. Deflate has to be asked for, as zipfile stores uncompressed by default, and
        // close() writes the directory of entries a reader needs.
        std::vector<std::string> argv = {
            formats::foreign_test::python(), "-c",
            "import sys, zipfile; z = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
            "for m in sys.argv[3:]: z.write(sys.argv[1] + '/' + m, m)\n"
            "z.close()",
            (tmp.path / "tree").string(), out.string()};
        argv.insert(argv.end(), members.begin(), members.end());
        EXPECT_TRUE(meta::testing::run(argv).has_value());
        return meta::testing::read_file(out);
    }
};

TEST_F(PresetArchives, GroupsErrorsAndSkippedEntries) {
    const std::vector<std::string> all = {"Presets/Film/a.xmp",       "b.xmp",
                                          "Presets/Film/.hidden.xmp", "__MACOSX/Presets/Film/._a.xmp",
                                          "Presets/broken.xmp",       "Presets/photo.jpg",
                                          "Presets/inner.zip",        "Presets/readme"};
    // Both archives use the same file name. That works because the helpers return the bytes, and
    // the first archive is read before the second overwrites it.
    for (const auto& archive : {with_zip("Moody.zip", {"."}), with_zipfile("Moody.zip", all)}) {
        // The archive's stem gives the group to entries without a folder of their own: b.xmp lands
        // in "Moody", not in "Caller", while a.xmp keeps "Film".
        const auto r = read_presets("/some/Moody.zip", archive, "Caller");
        ASSERT_TRUE(r.has_value()) << r.error();
        std::vector<std::string> lines;
        for (const auto& p : *r) {
            lines.push_back(p.preset.name + " | " + p.preset.group + " | " + p.preset.id);
            if (p.preset.name == "a") {
                EXPECT_EQ(p.unmapped, std::vector<std::string>{"Widget"});
            }
        }
        // Entry order depends on the tool and, for zip, on the directory order, so the lines are
        // sorted before comparing.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"a | Film | user.xmp.film-a", "b | Moody | user.xmp.moody-b"}));
    }
    // The archive's stem is generic: the caller's group, else "Imported Presets".
    const auto generic = with_zipfile("Presets.zip", {"b.xmp"});
    EXPECT_EQ(names(read_presets("Presets.zip", generic, "Caller")), "user.xmp.caller-b | b | Caller\n");
    EXPECT_EQ(names(read_presets("Presets.zip", generic, {})),
              "user.xmp.imported-presets-b | b | Imported Presets\n");
    // Entries that all fail: their texts joined in entry order.
    write(tmp.path / "tree/Presets/empty.xmp", xmp(R"(crs:Version="1")"));
    // The members are named explicitly because the joined error follows their order. empty.xmp is
    // well-formed but has just a version, so the two entries fail for different reasons.
    const auto failing = with_zipfile("f.zip", {"Presets/broken.xmp", "Presets/empty.xmp"});
    const auto r = read_presets("f.zip", failing, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Presets/broken.xmp: XMP is not well-formed XML: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with("; Presets/empty.xmp: no develop settings in this XMP file"))
        << r.error();
    // Only entries that are passed over.
    EXPECT_EQ(names(read_presets("n.zip", with_zip("n.zip", {"Presets/photo.jpg", "Presets/inner.zip"}), {})),
              "error: no presets in this archive");
}

TEST(PresetImport, GroupFromDirCases) {
    EXPECT_EQ(formats::preset_import::group_from_dir("Lightroom Classic/Presets 2024/Moody Film"),
              "Moody Film");
    // When no folder has a telling name the result is empty, and the reader's own default can
    // apply. In the case above, "Presets 2024" is passed over in favour of "Moody Film".
    EXPECT_EQ(formats::preset_import::group_from_dir("Lightroom/Presets/XMP"), std::nullopt);
    // A bundle folder gives no group; its name serves as the preset's name, as in the folder test.
    EXPECT_EQ(formats::preset_import::group_from_dir("Looks\\Kodak Portra.lmp"), std::nullopt);
}

}  // namespace
}  // namespace vm::engine
