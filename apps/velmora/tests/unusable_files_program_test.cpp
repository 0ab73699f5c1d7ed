// Every file a command could not use is named in its reply, with why: the built program without a
// window, driven over its control channel. Sidecars that are there but cannot be read (a sparse 8 GiB
// file, a FIFO, a folder) are named by the import and by Read Metadata from File; a preview build on a
// full disk (a tmpfs filled to the last byte, mounted over the library's thumbnail folder: it needs root,
// as in CI, and is skipped elsewhere) counts and names each photo whose previews were not written; a
// damaged picture (the chart DNG cut to half, a JPEG with 4 KiB zeroed) is shown, named damaged by the
// import where the probe sees it, and every rendered export of it is that photo's failure with the text.
// The walk: every command row whose help gives a `path` or `paths` key for an outside file that it reads
// (a catalog, a LUT, a preset, a GPX track log, a model, the photos of an import), found from the command
// table the program lists, each given a missing, a corrupt, a cut and an oversized file: each reply names
// the file and why.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::unusable_files_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

// The [path, message] row of an import's `failed` that names `path`, or null.
json::Value failed_row(const json::Value& failed, const std::string& path) {
    if (!failed.is_array()) return json::Value();
    for (const json::Value& row : failed.as_array())
        if (row.is_array() && !row.as_array().empty() && row.as_array()[0] == json::Value(path)) return row;
    return json::Value();
}

TEST(UnusableFilesProgram, SidecarsThatCannotBeReadAreNamedByTheImportAndByReadMetadata) {
    testing::DrivenLibrary lib;
    const fs::path sample = lib.copy_sample("jpeg/IMG_5910.jpg");
    if (::testing::Test::HasFailure()) return;
    const fs::path card = lib.home.path / "card";
    fs::create_directories(card);
    const std::string bytes = testing::slurp(sample);
    for (int i = 0; i < 4; ++i)  // four photos of distinct content
        testing::spit(card / fmt::format("P{}.jpg", i),
                      bytes + std::string(static_cast<std::size_t>(i + 1), 'x'));
    struct Bad {
        fs::path path;
        std::string why;
    };
    const std::vector<Bad> bad = {
        {card / "P0.xmp", "larger than 67108864 bytes"},
        {card / "P1.xmp", "not a regular file"},
        {card / "P2.xmp", "not a regular file"},
    };
    testing::spit(bad[0].path, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    fs::resize_file(bad[0].path, std::uint64_t{8} << 30);
    ASSERT_EQ(::mkfifo(bad[1].path.c_str(), 0600), 0);
    fs::create_directory(bad[2].path);

    Remote r(lib);
    const json::Value imported = r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", card.string()));
    const json::Value* ids = imported.find("imported");
    ASSERT_TRUE(ids && ids->is_array()) << json::to_string(imported);
    EXPECT_EQ(ids->as_array().size(), 4u) << json::to_string(imported);
    const json::Value* failed = imported.find("failed");
    ASSERT_TRUE(failed != nullptr) << json::to_string(imported);
    EXPECT_EQ(failed->as_array().size(), bad.size()) << json::to_string(imported);
    for (const Bad& b : bad)
        EXPECT_EQ(failed_row(*failed, b.path.string()),
                  json::Value(json::Array{json::Value(b.path.string()), json::Value(b.why)}))
            << json::to_string(imported);

    const json::Value read =
        r.ok("photo.readMetadataFromFile", fmt::format(R"({{"ids":{}}})", json::to_string(*ids)));
    const json::Value* rows = read.find("failed");
    ASSERT_TRUE(rows && rows->is_array()) << json::to_string(read);
    std::vector<std::string> errors;
    for (const json::Value& row : rows->as_array())
        if (const json::Value* e = row.find("error"); e && e->is_string()) errors.push_back(e->as_string());
    for (const Bad& b : bad)
        EXPECT_NE(std::find(errors.begin(), errors.end(), b.path.string() + ": " + b.why), errors.end())
            << json::to_string(read);
    // The photo without a sidecar is read from its own XMP packet: only the three bad sidecars fail.
    EXPECT_EQ(errors.size(), bad.size()) << json::to_string(read);
    const json::Value* from = read.find("read");
    ASSERT_TRUE(from && from->is_array() && from->as_array().size() == 1u) << json::to_string(read);
    EXPECT_EQ(json::to_string(*from->as_array()[0].find("from")),
              json::to_string(json::Value((card / "P3.jpg").string())));
    r.quit();
}

TEST(UnusableFilesProgram, APreviewBuildOnAFullDiskCountsAndNamesEachPhoto) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
    testing::DrivenLibrary lib;
    constexpr int kPhotos = 4;
    ASSERT_TRUE(lib.add_copies("jpeg/IMG_5910.jpg", kPhotos));
    const fs::path thumbs = lib.dir / "thumbs";
    fs::create_directories(thumbs);
    ASSERT_EQ(::mount("tmpfs", thumbs.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{thumbs};
    {
        // Filled to the last byte: every later write there fails with ENOSPC.
        std::ofstream filler(thumbs / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++i) {
        }
    }
    const std::string full = std::error_code(ENOSPC, std::generic_category()).message();

    Remote r(lib);
    const json::Value built = r.ok("library.buildPreviews", R"({"ids":[1,2,3,4],"wait":true,"size":"full"})");
    EXPECT_EQ(built.find("total") ? *built.find("total") : json::Value(), json::Value(std::uint64_t{kPhotos}))
        << json::to_string(built);
    EXPECT_EQ(built.find("failed") ? *built.find("failed") : json::Value(),
              json::Value(std::uint64_t{kPhotos}))
        << json::to_string(built);
    const json::Value* failures = built.find("failures");
    ASSERT_TRUE(failures && failures->is_array()) << json::to_string(built);
    ASSERT_EQ(failures->as_array().size(), static_cast<std::size_t>(kPhotos)) << json::to_string(built);
    std::vector<std::uint64_t> named;
    for (const json::Value& row : failures->as_array()) {
        ASSERT_TRUE(row.is_array() && row.as_array().size() == 2) << json::to_string(built);
        named.push_back(row.as_array()[0].as_u64());
        const std::string why = row.as_array()[1].as_string();
        EXPECT_TRUE(why.starts_with(thumbs.string())) << why;
        EXPECT_NE(why.find(full), std::string::npos) << why;
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The progress record says the same afterwards.
    EXPECT_EQ(r.ok("library.previewProgress"), built);
    r.quit();
}

TEST(UnusableFilesProgram, ADamagedPictureIsShownAndEveryExportOfItFailsWithTheDamage) {
    testing::DrivenLibrary lib;
    const fs::path jpeg = lib.copy_sample("jpeg/IMG_5910.jpg");
    const fs::path dng = lib.copy_sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (::testing::Test::HasFailure()) return;
    const fs::path card = lib.home.path / "damaged";
    fs::create_directories(card);
    const std::string jpeg_bytes = testing::slurp(jpeg);
    std::string zeroed = jpeg_bytes;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 4096, '\0');
    const std::string dng_bytes = testing::slurp(dng);
    testing::spit(card / "good.jpg", jpeg_bytes);
    testing::spit(card / "zeroed.jpg", zeroed);
    testing::spit(card / "cut.dng", dng_bytes.substr(0, dng_bytes.size() / 2));

    Remote r(lib);
    const json::Value imported = r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", card.string()));
    const json::Value* photos = imported.find("imported");
    ASSERT_TRUE(photos && photos->is_array() && photos->as_array().size() == 3u) << json::to_string(imported);
    // The probe reads the raw's layout and sees it cut short; the JPEG's loss shows only once decoded.
    // The raw's text, as photo.inspect gives it (the DNG export's own refusal).
    const std::string cut_text = "the file ends before its picture data: 590 of 1182 rows";
    EXPECT_EQ(testing::at(imported, {"damaged"}),
              json::Value(json::Array{
                  json::Value(json::Array{json::Value((card / "cut.dng").string()), json::Value(cut_text)})}))
        << json::to_string(imported);

    std::map<std::string, std::uint64_t> ids;
    for (const json::Value& id : photos->as_array()) {
        const json::Value inspected = r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id.as_u64()));
        const json::Value* name = inspected.find("file_name");
        ASSERT_TRUE(name && name->is_string()) << json::to_string(inspected);
        ids[name->as_string()] = id.as_u64();
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(
        r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", ids["cut.dng"])).find("damaged")->as_string(),
        cut_text);

    // Viewing stays lenient: the previews of all three are made.
    const json::Value built =
        r.ok("library.buildPreviews", fmt::format(R"({{"ids":[{},{},{}],"wait":true}})", ids["good.jpg"],
                                                  ids["zeroed.jpg"], ids["cut.dng"]));
    EXPECT_EQ(testing::at(built, {"failed"}), json::Value(std::uint64_t{0})) << json::to_string(built);

    const std::string lost = "Corrupt JPEG data: ";
    for (const std::string format : {"jpeg", "tiff", "png"}) {
        SCOPED_TRACE(format);
        // Direct: the first failing photo is the export's error.
        for (const auto& [name, text] :
             {std::pair{std::string("zeroed.jpg"), lost}, std::pair{std::string("cut.dng"), cut_text}}) {
            const fs::path dir = lib.home.path / "out" / format / name;
            const std::string error =
                r.error("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"{}","longEdge":800}})",
                                                  ids[name], dir.string(), format));
            EXPECT_TRUE(error.starts_with(text)) << error;
            EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir)) << dir;
        }
    }
    // In the background each damaged photo is a failure of its own and the good one is written.
    const fs::path background = lib.home.path / "out" / "background";
    r.ok("app.export", fmt::format(R"({{"ids":[{},{},{}],"dir":"{}","format":"jpeg","longEdge":800,)"
                                   R"("background":true}})",
                                   ids["good.jpg"], ids["zeroed.jpg"], ids["cut.dng"], background.string()));
    json::Value report;
    for (int i = 0; i < 600 && report.is_null(); ++i) {
        const auto inspected =
            r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        ASSERT_TRUE(inspected);
        report = testing::at(testing::parse_reply(*inspected), {"result", "export", "last"});
        if (report.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string text = json::to_string(report);
    EXPECT_TRUE(fs::exists(background / "good.jpg")) << text;
    EXPECT_FALSE(fs::exists(background / "zeroed.jpg")) << text;
    EXPECT_NE(text.find(lost), std::string::npos) << text;
    EXPECT_NE(text.find(cut_text), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(background / "cut.jpg"));
    r.quit();
}

// The text inside the braces that open a row's help (its parameters), or empty.
std::string parameter_list(const std::string& help) {
    if (help.empty() || help.front() != '{') return {};
    int depth = 0;
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help[i] == '{') ++depth;
        if (help[i] == '}' && --depth == 0) return help.substr(1, i - 1);
    }
    return {};
}

// The key (`path` or `paths`) a row's help gives for a file it reads, or empty: the parameters hold the
// key, the help names a kind of outside file, and it does not say the command writes, renames or moves
// at that path or shows a folder.
std::string read_key(const std::string& help) {
    static const std::regex kind(
        R"(\.lrcat|\.cube|\.vmcurve|\.vmpreset|\.onnx|\bGPX\b|\bLUTs?\b|\bsidecars?\b|\bpresets?\b|)"
        R"(\bcatalog\b|\bprofiles?\b|\bmodel\b|\blogo\b)",
        std::regex::icase);
    static const std::regex elsewhere(
        R"(\bwrites a\b|\bwriting `path`|\brename a folder\b|\bmove a folder\b|folder's photos|absolute folder)");
    static const std::regex paths(R"((^|[,|{ ])paths\??(:|,|$))");
    static const std::regex path(R"((^|[,|{ ])path\??(:|,|$| \|))");
    const std::string keys = parameter_list(help);
    if (keys.empty() || !std::regex_search(help, kind) || std::regex_search(help, elsewhere)) return {};
    if (std::regex_search(keys, paths)) return "paths";
    if (std::regex_search(keys, path)) return "path";
    return {};
}

// The extension of the file kind the help names (".lrcat", ".cube", …; a GPX log ".gpx", a model
// ".onnx"), else a photo's.
std::string extension_of(const std::string& help) {
    static const std::regex named(R"(\.(lrcat|cube|vmcurve|vmpreset|onnx)\b)");
    std::smatch m;
    if (std::regex_search(help, m, named)) return m.str(0);
    if (help.find("GPX") != std::string::npos) return ".gpx";
    if (help.find("model") != std::string::npos) return ".onnx";
    return ".jpg";
}

// Whether the reply names `path` with why: an error holding it, a text "{path}: {why}", a pair
// [path, why] or an object holding it with an "error", "reason" or "why".
bool names_file(const json::Value& v, const std::string& path) {
    const auto holds = [&](const json::Value& s) {
        return s.is_string() && s.as_string().find(path) != std::string::npos;
    };
    if (v.is_string()) return v.as_string().find(path + ": ") != std::string::npos;
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.size() == 2 && holds(a[0]) && a[1].is_string() && !a[1].as_string().empty()) return true;
        for (const json::Value& item : a)
            if (names_file(item, path)) return true;
        return false;
    }
    if (v.is_object()) {
        bool named = false;
        bool why = false;
        for (const auto& [key, value] : v.as_object()) {
            if (holds(value)) named = true;
            if ((key == "error" || key == "reason" || key == "why") && value.is_string() &&
                !value.as_string().empty())
                why = true;
            if (names_file(value, path)) return true;
        }
        return named && why;
    }
    return false;
}

TEST(UnusableFilesProgram, EveryCommandThatReadsAnOutsideFileNamesTheOneItCouldNotUse) {
    testing::DrivenLibrary lib;
    const fs::path jpeg = lib.copy_sample("jpeg/IMG_5910.jpg");
    const fs::path lut = lib.copy_sample("lut/ocio_iridas_3d.cube");
    const fs::path gpx = lib.copy_sample("gpx/FurnaceCreekInn.gpx");
    if (::testing::Test::HasFailure()) return;
    // A real file of each kind, whose first third is the cut one; kinds with no sample here start with
    // their format's own signature or are the program's own JSON.
    const std::map<std::string, std::string> real = {
        {".jpg", testing::slurp(jpeg)},
        {".cube", testing::slurp(lut)},
        {".gpx", testing::slurp(gpx)},
        {".lrcat", std::string("SQLite format 3\0", 16) + std::string(4080, '\0')},
        {".onnx", std::string("\x08\x07\x12\x07pytorch\x1a\x05"
                              "2.1.0:",
                              19) +
                      std::string(4000, '\x01')},
        {".vmcurve", R"({"format":"vmcurve","version":1,"presets":[{"name":"Lift","master":[[0,0.1],[1,1]],)"
                     R"("red":[[0,0],[1,1]],"green":[[0,0],[1,1]],"blue":[[0,0],[1,1]]}]})"},
        {".vmpreset", R"({"format":"vmpreset","version":1,"presets":[{"name":"Warm","group":"User",)"
                      R"("settings":{"wb":{"temp":6500}}}]})"},
    };
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);

    Remote r(lib);
    // A photo in the library, selected, for the commands that act on photos.
    r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", jpeg.string()));
    r.ok("library.select", R"({"ids":[1],"active":1})");
    const auto listed = r.client->call(fmt::format(R"({{"method":"engine.commands","id":{}}})", r.next_id++));
    ASSERT_TRUE(listed);
    const json::Value rows = testing::at(testing::parse_reply(*listed), {"result"});
    ASSERT_TRUE(rows.is_array()) << *listed;

    const fs::path files = lib.home.path / "outside";
    fs::create_directories(files);
    std::set<std::string> walked;
    int cases = 0;
    for (const json::Value& row : rows.as_array()) {
        const json::Value* id = row.find("id");
        const json::Value* params = row.find("params");
        if (!id || !params || !params->is_string()) continue;
        const std::string help = params->as_string();
        const std::string key = read_key(help);
        if (key.empty()) continue;
        const std::string command = id->as_string();
        walked.insert(command);
        const std::string ext = extension_of(help);
        const std::string& whole = real.at(ext);
        struct Bad {
            std::string name;
            std::string bytes;
            std::uint64_t size;
        };
        const std::vector<Bad> bad = {
            {"missing", "", 0},
            {"corrupt", noise, 0},
            {"cut", whole.substr(0, whole.size() / 3), 0},
            {"oversized", whole.substr(0, std::min<std::size_t>(whole.size(), 4096)), std::uint64_t{8} << 30},
        };
        for (const Bad& b : bad) {
            SCOPED_TRACE(command + " " + b.name);
            const fs::path file = files / fmt::format("{}-{}{}", command, b.name, ext);
            if (b.name != "missing") testing::spit(file, b.bytes);
            if (b.size != 0) fs::resize_file(file, b.size);
            json::Value p = json::Value::object();
            if (key == "paths") {
                json::Value list = json::Value::array();
                list.push_back(file.string());
                p.set("paths", std::move(list));
            } else {
                p.set("path", file.string());
            }
            if (help.find("acknowledged: true") != std::string::npos) p.set("acknowledged", true);
            // A command that would go on in the background answers once its work has ended.
            p.set("wait", true);
            const json::Value reply = r.call(command, json::to_string(p));
            ++cases;
            EXPECT_TRUE(names_file(reply, file.string()))
                << command << " " << json::to_string(p) << " → " << json::to_string(reply);
            fs::remove(file);
        }
    }
    // What the help of the table gives today; a row added with such a key is walked as well.
    std::string list;
    for (const std::string& c : walked) list += (list.empty() ? "" : ", ") + c;
    std::printf("[ walked   ] %zu commands, %d files: %s\n", walked.size(), cases, list.c_str());
    for (const std::string c :
         {"library.inspectLightroom", "library.importLightroom", "profile.import", "preset.import",
          "curve.importPresets", "photo.autoTagTracklog", "faces.models.inspect", "denoise.models.install"})
        EXPECT_TRUE(walked.contains(c)) << c << " is not found from its help: " << list;
    r.quit();
}

}  // namespace
}  // namespace vm::app::unusable_files_program_test
