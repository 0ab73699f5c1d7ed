// Export end to end: the built program without a window, driven over its control channel with
// "app.export" and "app.exportPrevious", on a library of copied sample photos. The files are read back
// by other programs (djpeg, pngcheck, tiffinfo, dwebp, avifdec, raw-identify, exiftool).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <json/value.hpp>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "png_screen.hpp"
#include "shell_command.hpp"

namespace vm::app::export_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;
using testing::shell;
using testing::ShellRun;
using testing::slurp;

// Given relative to the samples folder. It becomes chart.dng, photo 3, the one raw in the library
// and so the one photo the DNG exports below ask for.
const char* const kDng = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// sha256sum prints 64 hex digits and then the file name, so the cut keeps the digest alone. The
// path stands between single quotes and must hold none itself.
std::string sha256(const fs::path& file) {
    return shell(fmt::format("sha256sum '{}'", file.string())).out.substr(0, 64);
}

// The base class is constructed before these members, so home.path is set when the two folders are
// derived from it. Call build() once, before hashes() and before a Remote is started on the
// library.
struct ExportLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    fs::path out = home.path / "out";
    // The index is the photo id less one: files[1] is photo 2.
    std::vector<fs::path> files;  // ids 1.., in this order

    // Returns void because ASSERT_EQ needs that. A failed import ends build() only, not the test
    // that called it.
    void build() {
        fs::create_directories(photos);
        // The new names matter: the checks further down expect street.jpg, chart.dng and names
        // derived from them.
        for (const auto& [from, name] :
             std::vector<std::pair<std::string, std::string>>{{"jpeg/IMG_5910.jpg", "IMG_5910.jpg"},
                                                              {"jpeg/immich_gps-datetime.jpg", "street.jpg"},
                                                              {kDng, "chart.dng"}}) {
            const fs::path to = photos / name;
            // This overload throws when the sample is missing or the target already exists, so a
            // missing sample fails the test instead of skipping it.
            fs::copy_file(testing::sample_dir() / from, to);
            files.push_back(to);
        }
        std::string paths;
        // Joins the paths as JSON strings, with a comma before each one but the first:
        // "a","b","c". Nothing is escaped, so a path must hold no double quote or backslash.
        for (const auto& f : files) paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", f.string());
        const std::string answer = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        ASSERT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    }
    // The digests come in the order of `files`, so two results can be compared whole, and index 2
    // is chart.dng.
    std::vector<std::string> hashes() const {
        std::vector<std::string> h;
        for (const auto& f : files) h.push_back(sha256(f));
        return h;
    }
};

// The paths of an export's "files" result, each checked to be a written file.
std::vector<std::string> written(const json::Value& result) {
    // An entry counts as written when it has a "path"; the file itself is not opened here, the
    // callers run readers on it. An entry without one fails an expectation and is left out, so the
    // caller's size check fails as well.
    std::vector<std::string> paths;
    const json::Value* files = result.find("files");
    EXPECT_TRUE(files && files->is_array()) << json::to_string(result);
    // EXPECT_TRUE lets the function go on, so this return is what keeps the loop from a null or
    // non-array value.
    if (!files || !files->is_array()) return paths;
    for (const json::Value& f : files->as_array()) {
        const json::Value* path = f.find("path");
        EXPECT_TRUE(path) << json::to_string(f);
        if (path) paths.push_back(path->as_string());
    }
    return paths;
}

// One program session serves the whole test, and its order counts: the metadata is set before the
// exports that look for it, and "app.exportPrevious" must directly follow the policy exports whose
// folder it is checked against.
TEST(ExportProgram, EveryFormatAndDepthReadsBack) {
    ExportLibrary lib;
    lib.build();
    // Taken before the metadata is set, so the comparison at the end also shows that setting it
    // left the originals' bytes alone.
    const auto before = lib.hashes();
    Remote r(lib);
    r.ok("photo.setMeta", R"({"ids":[1,2,3],"creator":"Ann Example","copyright":"(c) Ann","title":"Harbour",
                          "city":"Oslo","gps":"59.91, 10.75"})");

    struct Row {
        std::string params;    // besides ids and dir
        std::string file;      // the first file's name below the row's folder
        std::string reader;    // the command run on it ({} is the path)
        std::string expected;  // a text its output holds
    };
    // With -D tiffinfo also reads and decompresses the image data, so damaged strips show up and
    // not just bad tags.
    const std::string tiffinfo = "tiffinfo -D '{}'";
    // The params are later passed to fmt::format as an argument, not as part of its format string,
    // so {name} and {seq:3} reach the program with single braces.
    std::vector<Row> rows = {
        {R"("format":"jpeg","longEdge":400,"naming":"{name}_{seq:3}","subfolder":"a/b")",
         "a/b/IMG_5910_001.jpg", "djpeg -verbose -outfile /dev/null '{}'", "width=400"},
        {R"("format":"png","longEdge":300)", "IMG_5910.png", "pngcheck -v '{}'", "24-bit RGB"},
        {R"("format":"png","bitDepth":16,"longEdge":300)", "IMG_5910.png", "pngcheck -v '{}'", "48-bit RGB"},
        {R"("format":"webp","longEdge":300)", "IMG_5910.webp", "dwebp '{}' -o /dev/null", "Decoded"},
        {R"("format":"avif","longEdge":300)", "IMG_5910.avif", "avifdec --info '{}'", "Bit Depth      : 8"},
        {R"("format":"avif","bitDepth":10,"longEdge":300)", "IMG_5910.avif", "avifdec --info '{}'",
         "Bit Depth      : 10"},
        {R"("format":"dng","naming":"{name}-raw")", "IMG_5910-raw.dng", "raw-identify '{}'",
         "not recognised"},
    };
    const std::pair<const char*, const char*> compressions[] = {
        {"none", "Compression Scheme: None"},
        {"lzw", "Compression Scheme: LZW"},
        {"deflate", "Compression Scheme: AdobeDeflate"}};
    for (const auto& [compression, scheme] : compressions) {
        for (const char* depth : {"8", "16", "32"}) {
            // A row checks a single text, so each pair of depth and compression gets two rows, one
            // for the depth and one for the scheme: 3 x 3 x 2 = 18, and 25 rows with the seven
            // above.
            rows.push_back(
                {fmt::format(R"("format":"tiff","bitDepth":{},"tiffCompression":"{}","longEdge":200)", depth,
                             compression),
                 "IMG_5910.tif", tiffinfo, fmt::format("Bits/Sample: {}", depth)});
            rows.push_back(
                {fmt::format(R"("format":"tiff","bitDepth":{},"tiffCompression":"{}","longEdge":200)", depth,
                             compression),
                 "IMG_5910.tif", tiffinfo, scheme});
        }
    }
    int n = 0;
    for (const Row& row : rows) {
        // Each row gets a folder of its own, since many rows write the same file name, such as
        // IMG_5910.tif. The counter runs on into the policy folders below.
        const fs::path dir = lib.out / fmt::format("row{}", n++);
        const bool dng = row.file.ends_with(".dng");
        // The DNG row exports the raw alone, the other rows both JPEGs, hence the one or two paths
        // expected below.
        const std::string ids = dng ? "[3]" : "[1,2]";
        auto result =
            r.ok("app.export", fmt::format(R"({{"ids":{},"dir":"{}",{}}})", ids, dir.string(), row.params));
        const auto paths = written(result);
        ASSERT_EQ(paths.size(), dng ? 1u : 2u) << row.params << " " << json::to_string(result);
        // For the DNG row, row.file only picks this branch through its extension. The exported
        // photo is chart.dng, so the pattern {name}-raw gives chart-raw.dng.
        const fs::path first = dng ? dir / "chart-raw.dng" : dir / row.file;
        EXPECT_EQ(paths[0], first.string()) << row.params;
        // fmt checks format strings at compile time; one read from a table has to be wrapped in
        // fmt::runtime.
        const ShellRun reading = shell(fmt::format(fmt::runtime(row.reader), first.string()));
        // Here the expected text has the opposite meaning: it must not appear, and the camera's
        // make must.
        if (dng) {
            EXPECT_EQ(reading.status, 0) << reading.out;
            EXPECT_EQ(reading.out.find(row.expected), std::string::npos) << reading.out;
            EXPECT_NE(reading.out.find("Canon"), std::string::npos) << reading.out;
        } else {
            EXPECT_EQ(reading.status, 0) << row.params << "\n" << reading.out;
            EXPECT_NE(reading.out.find(row.expected), std::string::npos) << row.params << "\n" << reading.out;
        }
    }

    // A deflate DNG holds floating-point samples with the floating-point predictor, the deflate layout DNG
    // readers take, and darktable (when installed: CI has it not) develops it as it does the lossless JPEG
    // export. LibRaw as packaged reads no deflate DNG at all.
    {
        // Index 0 is the lossless file, the reference, and index 1 the deflate file compared with
        // it.
        fs::path dngs[2];
        const char* const kinds[2] = {"lossless", "deflate"};
        for (int k = 0; k < 2; ++k) {
            const fs::path dir = lib.out / fmt::format("dng-{}", kinds[k]);
            auto result = r.ok("app.export", fmt::format(R"({{"ids":[3],"dir":"{}","format":"dng",)"
                                                         R"("dngCompression":"{}"}})",
                                                         dir.string(), kinds[k]));
            const auto paths = written(result);
            ASSERT_EQ(paths.size(), 1u) << json::to_string(result);
            dngs[k] = paths[0];
        }
        const ShellRun layout = shell(fmt::format("tiffinfo '{}'", dngs[1].string()));
        EXPECT_NE(layout.out.find("Sample Format: IEEE floating point"), std::string::npos) << layout.out;
        EXPECT_NE(layout.out.find("Predictor: floating point predictor 3"), std::string::npos) << layout.out;
        // Only this comparison is left out without darktable. GTEST_SKIP would return from the
        // test and drop all the checks that follow.
        if (shell("command -v darktable-cli").status != 0) {
            std::printf("[ skipped  ] darktable-cli is not installed: deflate DNG not developed\n");
        } else {
            std::optional<testing::Screen> developed[2];
            for (int k = 0; k < 2; ++k) {
                const fs::path png = lib.out / fmt::format("dng-{}.png", kinds[k]);
                // The configuration and cache folders lie in the test's own home, so settings of
                // the user running the test do not change the result.
                const ShellRun dt =
                    shell(fmt::format("darktable-cli '{}' '{}' --core --configdir '{}' --cachedir '{}'",
                                      dngs[k].string(), png.string(), (lib.home.path / "dt-config").string(),
                                      (lib.home.path / "dt-cache").string()));
                // darktable's exit status is not looked at; a PNG that can be read back is the
                // proof that it developed the file.
                developed[k] = testing::read_png(png);
                ASSERT_TRUE(developed[k]) << kinds[k] << ": " << dt.out;
            }
            // The loop below indexes both pictures by the size of the first, so the dimensions
            // have to agree before it runs.
            ASSERT_EQ(developed[1]->width, developed[0]->width);
            ASSERT_EQ(developed[1]->height, developed[0]->height);
            // Absolute differences are summed, so brighter and darker samples cannot cancel out.
            // Four samples that differ by 1, 0, 1 and 0 levels give a mean of 0.5, which just
            // passes.
            double sum = 0;
            for (std::size_t i = 0; i < developed[0]->rgb.size(); ++i)
                sum += std::abs(int{developed[1]->rgb[i]} - int{developed[0]->rgb[i]});
            EXPECT_LE(sum / static_cast<double>(developed[0]->rgb.size()), 0.5)
                << "mean difference in levels";
        }
    }

    // Names from the capture date and camera; the original with its sidecar.
    auto dated =
        r.ok("app.export", fmt::format(R"({{"ids":[2],"dir":"{}","naming":"{{date:%Y%m%d}}-{{camera}}"}})",
                                       (lib.out / "dated").string()));
    // The pattern stood in a format string, so its braces were doubled there. The name is checked
    // loosely: it begins with the year's "20" and holds the hyphen between date and camera.
    const auto dated_paths = written(dated);
    ASSERT_EQ(dated_paths.size(), 1u);
    EXPECT_NE(fs::path(dated_paths[0]).filename().string().find("-"), std::string::npos);
    EXPECT_TRUE(fs::path(dated_paths[0]).filename().string().starts_with("20")) << dated_paths[0];

    auto copied = r.ok("app.export", fmt::format(R"({{"ids":[3],"dir":"{}","format":"original"}})",
                                                 (lib.out / "orig").string()));
    ASSERT_EQ(written(copied).size(), 1u);
    // An export as "original" has to be a byte-for-byte copy, so the creator set earlier can only
    // show in the sidecar read next.
    EXPECT_EQ(sha256(lib.out / "orig/chart.dng"), before[2]);
    const ShellRun sidecar =
        shell(fmt::format("exiftool -XMP-dc:Creator '{}'", (lib.out / "orig/chart.xmp").string()));
    EXPECT_NE(sidecar.out.find("Ann Example"), std::string::npos) << sidecar.out;

    // What each metadata policy keeps, as exiftool reads it.
    struct Policy {
        // Goes into the request as it stands; the tag names beside it are spelled as exiftool
        // prints them.
        const char* params;
        std::vector<const char*> present, absent;
    };
    const Policy policies[] = {
        {R"("metadata":"none")",
         {"Profile Description", "X Resolution"},
         {"Creator", "Rights", "GPS Latitude", "Software"}},
        {R"("metadata":"copyright")", {"Creator", "Rights", "Software"}, {"GPS Latitude", "Title", "City"}},
        {R"("metadata":"all")", {"Creator", "GPS Latitude", "City", "Title"}, {}},
        {R"("metadata":"all","removeLocation":true)", {"Creator", "Title"}, {"GPS Latitude", "City"}},
    };
    for (const Policy& p : policies) {
        const fs::path dir = lib.out / fmt::format("policy{}", n++);
        r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","ppi":300,{}}})", dir.string(), p.params));
        const ShellRun tags = shell(fmt::format("exiftool '{}'", (dir / "IMG_5910.jpg").string()));
        // The colour profile and the resolution are checked under every policy, "none" included:
        // they belong to the picture and are not dropped with the metadata.
        EXPECT_NE(tags.out.find("sRGB"), std::string::npos) << tags.out;
        EXPECT_NE(tags.out.find(": 300"), std::string::npos) << p.params << tags.out;
        // The leading newline ties the name to the start of an output line, so a longer name that
        // merely ends in it does not count.
        for (const char* t : p.present)
            EXPECT_NE(tags.out.find(fmt::format("\n{} ", t)), std::string::npos) << p.params << ": " << t;
        for (const char* t : p.absent)
            EXPECT_EQ(tags.out.find(fmt::format("\n{} ", t)), std::string::npos) << p.params << ": " << t;
    }

    // "app.exportPrevious" repeats the last export (without its ids: the active photo) into its folder.
    const fs::path last = lib.out / fmt::format("policy{}", n - 1);
    auto again = r.ok("app.exportPrevious");
    const auto again_paths = written(again);
    ASSERT_EQ(again_paths.size(), 1u);
    // Only the folder is compared, not the file name, as that folder already holds the policy's
    // own export.
    EXPECT_EQ(fs::path(again_paths[0]).parent_path(), last);
    EXPECT_EQ(again_paths.size(), 1u);

    // Refusals, each before anything is written.
    EXPECT_EQ(r.error("app.export", R"({"ids":[1],"dir":"   "})"), "Choose an export folder first.");
    // An empty id list is refused; it does not fall back to the active photo.
    EXPECT_EQ(r.error("app.export", R"({"ids":[],"dir":"/tmp"})"), "no photo selected");

    // In the background the answer comes at once; "ui.inspect" keeps the report once the batch ends.
    const fs::path background = lib.out / "background";
    EXPECT_EQ(
        json::to_string(r.ok("app.export", fmt::format(R"({{"ids":[1,2],"dir":"{}","background":true}})",
                                                       background.string()))),
        R"({"background":true,"total":2})");
    json::Value report;
    // Looks every 50 ms, 600 times at most, which gives the batch at least 30 seconds. The first
    // "last" found ends the loop, and the folder and count checks below show that it belongs to
    // this batch.
    for (int i = 0; i < 600 && report.is_null(); ++i) {
        const auto reply = r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        ASSERT_TRUE(reply);
        const json::Value inspected = testing::parse_reply(*reply);
        const json::Value* result = inspected.find("result");
        // Each level may still be absent while the batch runs, so each pointer is tested before
        // the next lookup.
        const json::Value* e = result != nullptr ? result->find("export") : nullptr;
        if (e != nullptr && e->find("last") != nullptr) report = *e->find("last");
        if (report.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(json::to_string(*report.find("cancelled")), "false");
    for (const std::string& path : written(report)) {
        EXPECT_EQ(fs::path(path).parent_path(), background);
        EXPECT_EQ(shell(fmt::format("djpeg '{}' > /dev/null", path)).status, 0) << path;
    }
    EXPECT_EQ(written(report).size(), 2u);
    // The target is photo 1's own original, given through "path" instead of "dir". The closing
    // hash comparison confirms that it was not touched.
    EXPECT_EQ(r.error("app.export",
                      fmt::format(R"({{"ids":[1],"path":"{}","format":"original"}})", lib.files[0].string())),
              fmt::format(
                  "{} is the original of IMG_5910.jpg in the library: Kestrane Ruzidav never writes over an "
                  "original (choose another folder or file name)",
                  lib.files[0].string()));
    // The misspelt "qualty" is deliberate: an unknown parameter must be refused with the nearest
    // known name, not ignored.
    EXPECT_EQ(r.error("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","qualty":5}})", lib.out.string())),
              "invalid parameters for `app.export`: unknown parameter `qualty` (did you mean `quality`?)");
    r.quit();
    // Hashed only after the program was told to quit, so that the whole session is covered.
    EXPECT_EQ(lib.hashes(), before);
}

// The report of the background export that ends next, polled through "ui.inspect".
json::Value background_report(Remote& r) {
    // Allows at least 60 seconds. Use it for the first background export of a session, since a
    // report already there would be returned at once. A lost connection and a timeout both give
    // null, which the caller has to check for.
    for (int i = 0; i < 1200; ++i) {
        const auto reply = r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        if (!reply) return json::Value();
        const json::Value last = testing::at(testing::parse_reply(*reply), {"result", "export", "last"});
        if (!last.is_null()) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return json::Value();
}

// A JPEG carries at most 64 KB of XMP: a 100,000-character title is left out of the file, which the
// export names, and everything else is carried.
TEST(ExportProgram, OversizedMetadataIsLeftOutOfAJpegAndNamed) {
    ExportLibrary lib;
    lib.build();
    Remote r(lib);
    // These are 100,000 bytes of ASCII, more than the 65,535 that the 16-bit length of a JPEG
    // segment can express.
    const std::string title(100'000, 'T');
    r.ok("photo.setMeta",
         fmt::format(R"({{"ids":[1],"title":"{}","creator":"Ann Example","city":"Oslo"}})", title));
    const fs::path dir = lib.out / "oversized";
    auto result = r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","longEdge":300}})",
                                                 dir.string()));
    const auto paths = written(result);
    ASSERT_EQ(paths.size(), 1u) << json::to_string(result).substr(0, 400);
    // When the key is absent a null value is compared instead, so the test fails with a readable
    // message and dereferences no null pointer.
    EXPECT_EQ(json::to_string(testing::at(result, {"files"}).as_array()[0].find("metadataLeftOut")
                                  ? *testing::at(result, {"files"}).as_array()[0].find("metadataLeftOut")
                                  : json::Value()),
              R"(["title"])");
    // -a makes exiftool list duplicate tags too, and -warning prints its complaints about the
    // file, which the check below expects to be absent.
    const ShellRun tags = shell(fmt::format("exiftool -a -warning -XMP:all -EXIF:Artist '{}'", paths[0]));
    EXPECT_EQ(tags.status, 0) << tags.out;
    EXPECT_NE(tags.out.find("Ann Example"), std::string::npos) << tags.out;
    EXPECT_NE(tags.out.find("Oslo"), std::string::npos) << tags.out;
    // Four letters are enough to catch a title that was shortened instead of left out.
    EXPECT_EQ(tags.out.find("TTTT"), std::string::npos);
    EXPECT_EQ(tags.out.find("Warning"), std::string::npos) << tags.out;
    EXPECT_EQ(shell(fmt::format("djpeg '{}' > /dev/null", paths[0])).status, 0);
    r.quit();
}

// Whatever keeps a photo of a background export from being written, the report names it with its
// reason, the summary counts what was written of the whole, and the log says so.
TEST(ExportProgram, EveryPhotoNotWrittenIsNamedAndLogged) {
    ExportLibrary lib;
    lib.build();
    // Removed after the import and before the program starts: the library still lists the photo,
    // but its file cannot be read.
    fs::remove(lib.files[1]);  // street.jpg, photo 2: its original is gone
    Remote r(lib);
    const fs::path dir = lib.out / "partly";
    // The request itself succeeds although one original is missing; the failure appears only in
    // the report.
    r.ok("app.export",
         fmt::format(R"({{"ids":[1,2,3],"dir":"{}","format":"jpeg","longEdge":300,"background":true}})",
                     dir.string()));
    const json::Value report = background_report(r);
    const json::Value files = testing::at(report, {"files"});
    // The failed photo keeps its place in the list, so the entries follow the requested ids and
    // index 1 is photo 2.
    ASSERT_TRUE(files.is_array() && files.as_array().size() == 3u) << json::to_string(report);
    EXPECT_TRUE(files.as_array()[0].find("path"));
    EXPECT_TRUE(files.as_array()[2].find("path"));
    const json::Value& missing = files.as_array()[1];
    EXPECT_EQ(testing::at(missing, {"photo"}), json::Value(std::uint64_t{2})) << json::to_string(missing);
    EXPECT_EQ(testing::at(missing, {"file"}), json::Value("street.jpg")) << json::to_string(missing);
    ASSERT_TRUE(testing::at(missing, {"error"}).is_string()) << json::to_string(missing);
    // The reason is taken from the report and looked for in the log, so the test ties the two
    // together without fixing the wording.
    const std::string reason = missing.find("error")->as_string();
    // The log is read after the program was told to quit, when its lines for this batch should be
    // complete.
    r.quit();
    const std::string log = slurp(lib.settings_dir() / "logs" / "velmora.log");
    EXPECT_NE(log.find(fmt::format("export: photo 2 (street.jpg) not written: {}", reason)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("export: 2 of 3 photos written: Exported 2 of 3 photos"), std::string::npos) << log;
}

// A batch killed midway leaves only whole files under final names; the same export with "skip" then
// writes each photo exactly once.
TEST(ExportProgram, KilledBatchResumesWithSkip) {
    ExportLibrary lib;
    lib.build();
    // Must stay well above the 3 files waited for below, so that the kill lands while photos are
    // still to be written.
    constexpr int kCopies = 16;
    // Photo 1 and fifteen virtual copies of it (photos 4 to 18): a repeated id is exported once.
    std::string lines;
    for (int i = 1; i < kCopies; ++i)
        lines += R"({"command":"photo.virtualCopy","params":{"ids":[1]}})"
                 "\n";
    const std::string made = lib.drive(lines);
    ASSERT_EQ(made.find("\"error\""), std::string::npos) << made;
    std::string ids = "1";
    // Ids 2 and 3 belong to the other two photos, so the copies start at 4: i = 1 gives 4 and i =
    // 15 gives 18.
    for (int i = 1; i < kCopies; ++i) ids += fmt::format(",{}", i + 3);
    const fs::path dir = lib.out / "killed";
    // Both runs send this same text. Skipping relies on it: the same ids in the same order give
    // each photo the same number, and so the same file name, again.
    const std::string params = fmt::format(
        R"({{"ids":[{}],"dir":"{}","format":"tiff","bitDepth":16,"longEdge":300,"naming":"{{name}}_{{seq:3}}","conflict":"skip"}})",
        ids, dir.string());
    // The error code keeps a folder that does not exist yet from throwing: the iterator is then at
    // its end and the count is 0. Only .tif names count, so a file under any other extension is
    // ignored.
    auto count = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".tif") ++n;
        return n;
    };
    {
        // The block ends the first Remote's life before a second program is started on the same
        // library.
        Remote r(lib);
        // The call waits for the export's answer, so it runs on its own thread while this one
        // watches the folder. Its result is dropped because the program is killed before it can
        // answer.
        std::thread exporter([&] {
            (void)r.client->call(fmt::format(
                R"({{"method":"command","params":{{"command":"app.export","params":{}}},"id":1}})", params));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The short gap lets the kill follow soon after the third file; the deadline keeps a stuck
        // export from hanging the test.
        while (count() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // SIGKILL cannot be caught, so the program gets no chance to finish or tidy up the file it
        // is writing.
        r.program->signal(SIGKILL);
        (void)r.program->wait();
        // The thread uses r and params by reference, so it has to end before this block does.
        exporter.join();
    }
    // Counted once the program is gone. More files may have been finished between the last look
    // and the kill, so this can be more than 3.
    const std::size_t first = count();
    ASSERT_GE(first, 3u);
    ASSERT_LT(first, static_cast<std::size_t>(kCopies)) << "the batch ended before it was killed";

    Remote r(lib);
    auto result = r.ok("app.export", params);
    const json::Value* files = result.find("files");
    ASSERT_TRUE(files && files->is_array());
    ASSERT_EQ(files->as_array().size(), static_cast<std::size_t>(kCopies));
    std::size_t skipped = 0;
    // The key's presence adds 1, its absence 0.
    for (const json::Value& f : files->as_array()) skipped += f.find("skipped") != nullptr;
    // With 5 files left by the killed run, 5 entries are skipped, 11 are written and the folder
    // ends with 16.
    EXPECT_EQ(skipped, first);
    EXPECT_EQ(count(), static_cast<std::size_t>(kCopies));
    // The names must run from 001 to 016 without a gap, and each file is decoded in full, so a
    // partial one left under a final name would be noticed.
    for (int i = 1; i <= kCopies; ++i) {
        const fs::path file = dir / fmt::format("IMG_5910_{:03}.tif", i);
        const ShellRun info = shell(fmt::format("tiffinfo -D '{}'", file.string()));
        EXPECT_EQ(info.status, 0) << file << info.out;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(info.out.find("rror"), std::string::npos) << file << info.out;
    }
    r.quit();
}

}  // namespace
}  // namespace vm::app::export_program_test
