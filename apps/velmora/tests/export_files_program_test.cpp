// The files an export writes, as independent readers see them: the camera's make and model apart, an
// unknown exposure left out, HEIF and JPEG XL metadata carried, the exact pixel size, EXIF that
// exiftool validates and AVIF files that state their colours. The built program runs without a window
// on a library of copied sample photos, driven over its control channel.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driven_library.hpp"
#include "png_screen.hpp"
#include "shell_command.hpp"

namespace vm::app::export_files_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Remote;
using testing::shell;
using testing::ShellRun;

bool has_tool(const char* name) {
    return shell(fmt::format("command -v {} > /dev/null 2>&1", name)).status == 0;
}

// A library whose photos are sample files copied under the names given, imported by the program as a
// person imports them ("library.import", files added in place).
struct SampleLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    fs::path out = home.path / "out";
    std::vector<fs::path> files;

    void copy(const std::vector<std::pair<std::string, std::string>>& samples) {
        fs::create_directories(photos);
        for (const auto& [from, name] : samples) {
            files.push_back(photos / name);
            fs::copy_file(testing::sample_dir() / from, files.back());
        }
    }
    // The id of each file name.
    std::map<std::string, int> import(Remote& r) const {
        std::string paths;
        for (const auto& f : files) paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", f.string());
        r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", paths));
        std::map<std::string, int> ids;
        for (int id = 1; id <= static_cast<int>(files.size()); ++id) {
            const json::Value p = r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id));
            if (const json::Value* name = p.find("file_name"); name != nullptr && name->is_string())
                ids[name->as_string()] = id;
        }
        EXPECT_EQ(ids.size(), files.size());
        return ids;
    }
};

// exiftool's value of one tag ("-s3": the value alone), empty when the file lacks it.
std::string tag(const fs::path& file, const std::string& name) {
    std::string v = shell(fmt::format("exiftool -s3 -n -{} '{}'", name, file.string())).out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

json::Value inspect(Remote& r, int id) {
    return r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id));
}

TEST(ExportFilesProgram, CameraAndExposureFromTheFileToTheExport) {
    if (!has_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    SampleLibrary lib;
    lib.copy({{"jpeg/IMG_5910.jpg", "IMG_5910.jpg"},
              {"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", "chart.dng"}});
    Remote r(lib);
    auto ids = lib.import(r);

    // The catalog keeps the file's make and model apart; the joined text is the display form.
    const json::Value canon = inspect(r, ids["IMG_5910.jpg"]);
    EXPECT_EQ(at(canon, {"meta", "make"}), json::Value("Canon")) << json::to_string(canon);
    EXPECT_EQ(at(canon, {"meta", "model"}), json::Value("Canon EOS 600D")) << json::to_string(canon);
    // The chart's ExposureTime and FNumber are 0 (unknown), and so are its APEX values.
    const json::Value chart = inspect(r, ids["chart.dng"]);
    EXPECT_TRUE(at(chart, {"meta", "aperture"}).is_null()) << json::to_string(chart);
    EXPECT_EQ(at(chart, {"meta", "shutter"}), json::Value("")) << json::to_string(chart);

    const fs::path dir = lib.out / "jpeg";
    r.ok("app.export",
         fmt::format(R"({{"ids":[1,2],"dir":"{}","format":"jpeg","metadata":"all"}})", dir.string()));
    EXPECT_EQ(tag(dir / "IMG_5910.jpg", "Make"), "Canon");
    EXPECT_EQ(tag(dir / "IMG_5910.jpg", "Model"), "Canon EOS 600D");
    EXPECT_EQ(tag(dir / "IMG_5910.jpg", "ExposureTime"), tag(lib.photos / "IMG_5910.jpg", "ExposureTime"));
    EXPECT_EQ(tag(dir / "chart.jpg", "Make"), "Canon");
    EXPECT_EQ(tag(dir / "chart.jpg", "Model"), "Canon EOS Kiss X4");
    for (const char* unknown : {"ExposureTime", "FNumber", "ShutterSpeedValue", "ApertureValue"})
        EXPECT_EQ(tag(dir / "chart.jpg", unknown), "") << unknown;
    r.quit();
}

// An original cut to a third after it was exported once (its pictures are cached): the reload names the
// file, and its exports after it, before and after a restart, fail with the reason instead of writing
// the cached picture or a grey one.
TEST(ExportFilesProgram, ATruncatedOriginalIsNamedInTheFailuresAndNotWritten) {
    SampleLibrary lib;
    lib.copy({{"jpeg/IMG_5910.jpg", "cut.jpg"}, {"jpeg/immich_rating.jpg", "good.jpg"}});
    const fs::path cut = lib.files[0];
    const auto export_both = [&](Remote& r, const char* folder) {
        const fs::path dir = lib.out / folder;
        return std::pair(
            r.call("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", dir.string())),
            dir);
    };
    {
        Remote r(lib);
        auto ids = lib.import(r);
        ASSERT_EQ(ids["cut.jpg"], 1);
        const auto [first, dir] = export_both(r, "before");
        ASSERT_TRUE(fs::exists(dir / "cut.jpg")) << json::to_string(first);
        fs::resize_file(cut, fs::file_size(cut) / 3);
        const std::string reload = r.error("photo.reload", R"({"ids":[1,2]})");
        EXPECT_NE(reload.find(cut.string() + ": "), std::string::npos) << reload;
        const auto [after, out] = export_both(r, "after");
        const std::string reply = json::to_string(after);
        EXPECT_FALSE(fs::exists(out / "cut.jpg")) << reply;
        EXPECT_NE(reply.find("Premature end of JPEG file"), std::string::npos) << reply;
        r.quit();
    }
    Remote r(lib);
    const auto [again, out] = export_both(r, "restarted");
    const std::string reply = json::to_string(again);
    EXPECT_FALSE(fs::exists(out / "cut.jpg")) << reply;
    EXPECT_NE(reply.find("Premature end of JPEG file"), std::string::npos) << reply;
    // The background export of both photos writes the good one and names the cut one with the reason.
    const fs::path background = lib.out / "background";
    r.ok("app.export",
         fmt::format(R"({{"ids":[1,2],"dir":"{}","format":"jpeg","background":true}})", background.string()));
    json::Value report;
    for (int i = 0; i < 600 && report.is_null(); ++i) {
        const auto inspected =
            r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        ASSERT_TRUE(inspected);
        report = at(testing::parse_reply(*inspected), {"result", "export", "last"});
        if (report.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string text = json::to_string(report);
    EXPECT_TRUE(fs::exists(background / "good.jpg")) << text;
    EXPECT_FALSE(fs::exists(background / "cut.jpg")) << text;
    EXPECT_NE(text.find("cut.jpg"), std::string::npos) << text;
    EXPECT_NE(text.find("Premature end of JPEG file"), std::string::npos) << text;
    r.quit();
}

TEST(ExportFilesProgram, HeifAndJpegXlMetadataIsReadAndExported) {
    if (!has_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    SampleLibrary lib;
    lib.copy({{"heic/immich_IMG_2682_iphone.heic", "iphone.heic"},
              {"heic/exiv2_Stonehenge.heic", "stonehenge.heic"},
              {"jxl/exiv2_Reagan.jxl", "reagan.jxl"}});
    Remote r(lib);
    auto ids = lib.import(r);
    for (const fs::path& source : lib.files) {
        const std::string name = source.filename().string();
        SCOPED_TRACE(name);
        const int id = ids[name];
        const json::Value p = inspect(r, id);
        const std::string make = tag(source, "Make");
        ASSERT_FALSE(make.empty());
        EXPECT_EQ(at(p, {"meta", "make"}), json::Value(make)) << json::to_string(p);
        EXPECT_EQ(at(p, {"meta", "model"}), json::Value(tag(source, "Model"))) << json::to_string(p);
        // The capture date as the file gives it, "YYYY:MM:DD HH:MM:SS" read as ISO.
        std::string date = tag(source, "DateTimeOriginal").substr(0, 19);
        ASSERT_EQ(date.size(), 19u);
        date[4] = date[7] = '-';
        date[10] = 'T';
        const json::Value captured = at(p, {"captured"});
        ASSERT_TRUE(captured.is_string()) << json::to_string(p);
        EXPECT_TRUE(captured.as_string().starts_with(date)) << captured.as_string() << " vs " << date;
        const bool located = !tag(source, "GPSLatitude").empty();
        EXPECT_EQ(!at(p, {"meta", "gps"}).is_null(), located) << json::to_string(p);
        // "All Metadata…" lists the container's EXIF.
        const json::Value all = r.ok("photo.allMetadata", fmt::format(R"({{"id":{}}})", id));
        ASSERT_TRUE(at(all, {"exif"}).is_array());
        EXPECT_FALSE(at(all, {"exif"}).as_array().empty()) << json::to_string(all);
    }
    const fs::path dir = lib.out / "jpeg";
    r.ok("app.export",
         fmt::format(R"({{"ids":[1,2,3],"dir":"{}","format":"jpeg","longEdge":256}})", dir.string()));
    for (const fs::path& source : lib.files) {
        SCOPED_TRACE(source.filename().string());
        const fs::path exported = dir / (source.stem().string() + ".jpg");
        EXPECT_EQ(tag(exported, "Make"), tag(source, "Make"));
        EXPECT_EQ(tag(exported, "Model"), tag(source, "Model"));
        EXPECT_EQ(tag(exported, "DateTimeOriginal").substr(0, 19),
                  tag(source, "DateTimeOriginal").substr(0, 19));
        if (!tag(source, "GPSLatitude").empty()) {
            EXPECT_NEAR(std::stod(tag(exported, "GPSLatitude")), std::stod(tag(source, "GPSLatitude")), 1e-5);
        }
    }
    r.quit();
}

// W = round(w·s), H = round(h·s) from the photo's recorded size: no pixel of slack.
TEST(ExportFilesProgram, RenderedSizeIsTheComputedSize) {
    if (!has_tool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
    SampleLibrary lib;
    lib.copy({{"jpeg/IMG_5910.jpg", "IMG_5910.jpg"}, {"heic/immich_IMG_2682_iphone.heic", "iphone.heic"}});
    Remote r(lib);
    auto ids = lib.import(r);
    struct Row {
        int id;
        const char* name;
        int long_edge;
        std::pair<int, int> size;
    };
    // IMG_5910 is 1394 × 930; the iPhone photo 4032 × 3024.
    const Row rows[] = {{1, "IMG_5910", 300, {300, 200}},   {1, "IMG_5910", 400, {400, 267}},
                        {1, "IMG_5910", 1000, {1000, 667}}, {1, "IMG_5910", 697, {697, 465}},
                        {2, "iphone", 256, {256, 192}},     {2, "iphone", 1001, {1001, 751}}};
    int n = 0;
    for (const Row& row : rows) {
        const fs::path dir = lib.out / fmt::format("size{}", n++);
        r.ok("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"jpeg","longEdge":{}}})",
                                       ids[std::string(row.name) + (row.id == 1 ? ".jpg" : ".heic")],
                                       dir.string(), row.long_edge));
        const ShellRun info = shell(
            fmt::format("djpeg -verbose -outfile /dev/null '{}' 2>&1", (dir / row.name).string() + ".jpg"));
        EXPECT_NE(info.out.find(fmt::format("width={}, height={},", row.size.first, row.size.second)),
                  std::string::npos)
            << row.name << " at " << row.long_edge << ":\n"
            << info.out;
    }
    r.quit();
}

// Every rendered format's metadata passes exiftool's validation, and AVIF states its colours.
// A file this program wrote reads back to the capture time it was written with, fraction and zone
// included: EXIF carries the second, the XMP packet the rest.
TEST(ExportFilesProgram, CaptureTimeSurvivesAnExportAndImportRoundTrip) {
    SampleLibrary lib;
    lib.copy({{"raw/cr3/exiv2_Canon-R6-pruned.cr3", "R6.cr3"}});
    Remote r(lib);
    lib.import(r);
    const json::Value source = r.ok("photo.inspect", R"({"id":1})");
    ASSERT_EQ(at(source, {"captured"}), json::Value("2021-05-12T12:21:21.920+02:00"))
        << json::to_string(source);
    std::vector<fs::path> written;
    for (const char* format : {"jpeg", "png", "webp", "tiff"}) {
        const fs::path dir = lib.out / format;
        r.ok("app.export",
             fmt::format(R"({{"ids":[1],"dir":"{}","format":"{}","longEdge":300}})", dir.string(), format));
        ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << format;
        written.push_back(fs::directory_iterator(dir)->path());
    }
    std::string paths;
    for (const auto& f : written) paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", f.string());
    const json::Value added = r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", paths));
    ASSERT_EQ(added.find("imported")->as_array().size(), written.size()) << json::to_string(added);
    for (const auto& id : added.find("imported")->as_array()) {
        const json::Value p = r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id.as_u64()));
        EXPECT_EQ(at(p, {"captured"}), json::Value("2021-05-12T12:21:21.920+02:00")) << json::to_string(p);
    }
    r.quit();
}

// A transparent background shows as white, not as the colours the encoder left under alpha 0: the export
// of a WebP with alpha against libwebp's own decoding of it flattened on white.
TEST(ExportFilesProgram, TransparencyIsFlattenedOnWhite) {
    if (!has_tool("dwebp")) GTEST_SKIP() << "dwebp is not installed";
    SampleLibrary lib;
    lib.copy({{"webp/mei_alpha_lossless.webp", "alpha.webp"}});
    Remote r(lib);
    lib.import(r);
    r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"png"}})", lib.out.string()));
    const auto ours = testing::read_png(lib.out / "alpha.png");
    ASSERT_TRUE(ours);
    const fs::path pam = lib.home.path / "alpha.pam";
    ASSERT_EQ(
        shell(fmt::format("dwebp -quiet '{}' -pam -o '{}'", lib.files[0].string(), pam.string())).status, 0);
    const std::string text = testing::slurp(pam);
    const std::size_t body = text.find("ENDHDR\n");
    ASSERT_NE(body, std::string::npos);
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(text.data() + body + 7);
    const std::size_t n = std::size_t{ours->width} * ours->height;
    ASSERT_EQ(text.size() - body - 7, n * 4);
    // Fully transparent pixels are white and opaque ones their own colour; the few partly transparent
    // ones are blended in linear light, a little lighter than a blend of the encoded values.
    double sum = 0;
    std::size_t transparent = 0, off_transparent = 0, off_opaque = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int a = rgba[4 * i + 3];
        transparent += a == 0;
        for (int c = 0; c < 3; ++c) {
            const double want = (rgba[4 * i + c] * a + 255.0 * (255 - a)) / 255.0;
            const double diff = std::abs(want - ours->rgb[3 * i + c]);
            sum += diff;
            off_transparent += a == 0 && diff > 1;
            off_opaque += a == 255 && diff > 2;
        }
    }
    ASSERT_GT(transparent, n / 4) << "the sample's background is transparent";
    EXPECT_LE(sum / static_cast<double>(3 * n), 1.0);
    EXPECT_EQ(off_transparent, 0u);
    EXPECT_EQ(off_opaque, 0u);
    r.quit();
}

TEST(ExportFilesProgram, EveryFormatValidatesAndAvifStatesItsColours) {
    if (!has_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    SampleLibrary lib;
    lib.copy({{"jpeg/IMG_5910.jpg", "IMG_5910.jpg"}});
    Remote r(lib);
    lib.import(r);
    r.ok("photo.setMeta", R"({"ids":[1],"creator":"Ann Example","title":"Harbour","gps":"59.91, 10.75"})");
    const std::pair<const char*, const char*> formats[] = {
        {"jpeg", "jpg"},  {"png", "png"},  {"tiff", "tif"}, {"webp", "webp"},
        {"avif", "avif"}, {"tiff", "tif"}, {"png", "png"},  {"jpeg", "jpg"}};
    const char* spaces[] = {"srgb", "srgb", "srgb", "srgb", "srgb", "adobeRgb", "displayP3", "proPhoto"};
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        const auto& [format, ext] = formats[i];
        const fs::path dir = lib.out / fmt::format("v{}", i);
        r.ok("app.export",
             fmt::format(R"({{"ids":[1],"dir":"{}","format":"{}","colorSpace":"{}","longEdge":300,)"
                         R"("tiffCompression":"lzw"}})",
                         dir.string(), format, spaces[i]));
        const fs::path file = dir / fmt::format("IMG_5910.{}", ext);
        const ShellRun v = shell(fmt::format("exiftool -validate -warning -a '{}'", file.string()));
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_NE(v.out.find(": OK"), std::string::npos) << format << " " << spaces[i] << ":\n" << v.out;
        EXPECT_EQ(v.out.find("Warning"), std::string::npos) << format << " " << spaces[i] << ":\n" << v.out;
    }
    // With their default options too. The default TIFF is Deflate (Adobe's code 8), which exiftool's
    // baseline check names as an invalid compression, as it does libtiff's own Deflate files: that line is
    // the only one allowed.
    constexpr std::string_view kDeflateWarning = "Invalid value for IFD0 tag 0x0103 Compression";
    for (const auto& [format, ext] : std::span(formats, 5)) {
        const fs::path dir = lib.out / fmt::format("default-{}", format);
        r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"{}"}})", dir.string(), format));
        const fs::path file = dir / fmt::format("IMG_5910.{}", ext);
        const ShellRun v = shell(fmt::format("exiftool -validate -warning -a '{}'", file.string()));
        EXPECT_EQ(v.status, 0) << v.out;
        // exiftool prints "Warning   : {text}" for each.
        std::vector<std::string> warnings;
        std::istringstream lines(v.out);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(" : ");
            if (line.starts_with("Warning ") && colon != std::string::npos)
                warnings.push_back(line.substr(colon + 3));
        }
        const bool tiff = std::string_view(format) == "tiff";
        EXPECT_EQ(warnings,
                  tiff ? std::vector<std::string>{std::string(kDeflateWarning)} : std::vector<std::string>{})
            << format << ":\n"
            << v.out;
    }
    if (!has_tool("avifdec")) GTEST_SKIP() << "avifdec is not installed";
    for (const char* space : {"srgb", "rec2020", "displayP3", "adobeRgb", "proPhoto"}) {
        for (const char* depth : {"8", "10"}) {
            const fs::path dir = lib.out / fmt::format("avif-{}-{}", space, depth);
            r.ok("app.export",
                 fmt::format(R"({{"ids":[1],"dir":"{}","format":"avif","colorSpace":"{}","bitDepth":{},)"
                             R"("longEdge":200}})",
                             dir.string(), space, depth));
            const ShellRun info = shell(fmt::format("avifdec --info '{}'", (dir / "IMG_5910.avif").string()));
            const bool icc = info.out.find("ICC Profile    : Present") != std::string::npos;
            const bool nclx = info.out.find("Color Primaries: 2") == std::string::npos &&
                              info.out.find("Transfer Char. : 2\n") == std::string::npos;
            EXPECT_TRUE(icc || nclx) << space << " " << depth << ":\n" << info.out;
            // The file is rendered in sRGB: the sRGB profile is what it carries.
            EXPECT_NE(
                shell(fmt::format("exiftool -ProfileDescription '{}'", (dir / "IMG_5910.avif").string()))
                    .out.find("sRGB"),
                std::string::npos)
                << space << " " << depth;
        }
    }
    r.quit();
}

}  // namespace
}  // namespace vm::app::export_files_program_test
