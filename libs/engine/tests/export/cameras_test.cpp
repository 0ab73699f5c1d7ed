// Every camera of the sample files, named as its maker names it: the make and model exiftool reads,
// against the program's camera name in the catalog, in the "{camera}" file-name token and, for raw
// files, in the UniqueCameraModel of their DNG export (read back by exiftool).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "roundtrip_support.hpp"

namespace vm::engine::test_roundtrip {
namespace {

// Each camera of the samples that import, by its make and model as the program reads them: the name it
// goes by.
const std::map<std::pair<std::string, std::string>, std::string> kCameraNames = {
    {{"Apple", "iPhone 7"}, "Apple iPhone 7"},
    {{"Canon", "Canon EOS 500D"}, "Canon EOS 500D"},
    {{"Canon", "Canon EOS 5D Mark III"}, "Canon EOS 5D Mark III"},
    {{"Canon", "Canon EOS 600D"}, "Canon EOS 600D"},
    {{"Canon", "Canon EOS 7D"}, "Canon EOS 7D"},
    {{"Canon", "Canon EOS Kiss X4"}, "Canon EOS Kiss X4"},
    {{"Canon", "Canon EOS R5"}, "Canon EOS R5"},
    {{"Canon", "Canon EOS R6"}, "Canon EOS R6"},
    {{"Canon", "Canon PowerShot S5 IS"}, "Canon PowerShot S5 IS"},
    {{"Canon", "Canon PowerShot SD1100 IS"}, "Canon PowerShot SD1100 IS"},
    {{"Canon", "EOS R5"}, "Canon EOS R5"},
    {{"FUJIFILM", "FinePix S5Pro"}, "Fujifilm FinePix S5Pro"},
    {{"FUJIFILM", "FinePix2400Zoom"}, "Fujifilm FinePix2400Zoom"},
    {{"NIKON CORPORATION", "NIKON D1X"}, "NIKON D1X"},
    {{"NIKON CORPORATION", "NIKON D2X"}, "NIKON D2X"},
    {{"NIKON CORPORATION", "NIKON D5300"}, "NIKON D5300"},
    {{"Panasonic", "DMC-LX3"}, "Panasonic DMC-LX3"},
};

// Folders of the samples that hold photos (not profiles, looks, track logs, sidecars or damaged files).
constexpr const char* kPhotoFolders[] = {"avif",    "heic",    "jpeg",    "jxl",     "psd",
                                         "tiff",    "webp",    "raw/cr2", "raw/cr3", "raw/dng",
                                         "raw/nef", "raw/raf", "raw/rw2", "gpx"};
constexpr const char* kPhotoExtensions[] = {".avif", ".heic", ".hif", ".jpg", ".jxl", ".psd", ".tif",
                                            ".webp", ".cr2",  ".cr3", ".dng", ".nef", ".raf", ".rw2"};
// Larger than this is a decoding-limit sample, not a camera's photo.
constexpr std::uintmax_t kMaxSampleBytes = 64 << 20;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The "{camera}" token of a photo, as the rename preview expands it.
std::string camera_token(Session& s, catalog::PhotoId id) {
    json::Value params = json::Value::object();
    json::Value ids = json::Value::array();
    ids.push_back(id.value);
    params.set("ids", std::move(ids));
    params.set("template", "{camera}");
    auto plan = s.execute("photo.renamePreview", params);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().to_string());
    if (!plan) return {};
    return json::to_string(*plan);
}

TEST(ExportCameras, EverySampleCameraIsNamedOnceAsItsMakerNamesIt) {
    const fs::path samples(VM_SAMPLES_DIR);
    if (!fs::exists(samples / "jpeg")) GTEST_SKIP() << "samples not found: " << samples;
    std::vector<fs::path> files;
    for (const char* folder : kPhotoFolders)
        for (const auto& entry : fs::directory_iterator(samples / folder)) {
            const std::string ext = lower(entry.path().extension().string());
            if (std::find(std::begin(kPhotoExtensions), std::end(kPhotoExtensions), ext) !=
                    std::end(kPhotoExtensions) &&
                entry.is_regular_file() && entry.file_size() <= kMaxSampleBytes)
                files.push_back(entry.path());
        }
    Library lib;
    const auto ids = lib.import_some(files);
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ids[i]) continue;  // a file the import refuses has no camera in the library
        SCOPED_TRACE(files[i].filename().string());
        const auto photo = lib.session->catalog().photo(*ids[i]);
        const std::pair<std::string, std::string> camera{photo->meta.make, photo->meta.model};
        if (camera.first.empty() && camera.second.empty()) continue;
        const auto named = kCameraNames.find(camera);
        ASSERT_NE(named, kCameraNames.end())
            << "not in the table: " << camera.first << " / " << camera.second;
        seen.insert(camera);
        const std::string& name = named->second;
        EXPECT_EQ(photo->meta.camera, name);
        const std::string token = camera_token(*lib.session, *ids[i]);
        EXPECT_NE(token.find("\"to\":\"" + name + "."), std::string::npos) << token;
        // A raw file whose sensor data cannot be decoded (a pruned sample) has no DNG conversion.
        if (photo->kind != catalog::MediaKind::Raw || photo->preview_only || !have_tool("exiftool")) continue;
        auto dng =
            lib.export_photos({*ids[i]}, lib.root / "dng", R"({"format":"dng","naming":"{name}-raw"})");
        ASSERT_TRUE(dng) << dng.error();
        const auto [rc, unique] =
            run_tool("exiftool -q -q -s3 -UniqueCameraModel '" + dng->front().string() + "'");
        EXPECT_EQ(unique, name + "\n");
    }
    for (const auto& [camera, name] : kCameraNames)
        EXPECT_TRUE(seen.contains(camera)) << "no sample imported of " << name;
}

}  // namespace
}  // namespace vm::engine::test_roundtrip
