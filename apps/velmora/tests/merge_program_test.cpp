// The merge commands end to end: the built program without a window, driven over its control channel,
// on a library of bracket files the merge test kit renders from a real photo.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <dng_peer.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <merge_testkit.hpp>
#include <raw/probe.hpp>
#include <string>
#include <vector>

#include "bracket_library.hpp"
#include "panorama_library.hpp"
#include "shell_command.hpp"

namespace vm::app::merge_program_test {
namespace {

namespace fs = std::filesystem;
namespace kit = ::vm::merge::testkit;

constexpr std::uint64_t kW = 480, kH = 360;

// The output of a peer program, its arguments quoted for the shell; nothing when it cannot run or fails.
std::optional<std::string> peer(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const auto& a : argv) cmd += "'" + a + "' ";
    testing::ShellRun r = testing::shell(cmd);
    return r.status == 0 ? std::optional(std::move(r.out)) : std::nullopt;
}

// The merged (deflate) DNG read by a reader that has deflate (exiftool's layout and zlib) equals what our
// reader gives, sample for sample: Debian's LibRaw cannot unpack it and still exits 0.
void expect_peer_reads_the_samples(const fs::path& file, const raw::RawImage& ours) {
    std::string why;
    const auto peer = kit::deflate_dng_samples(file, why);
    ASSERT_TRUE(peer) << why;
    ASSERT_EQ(peer->width, ours.width);
    ASSERT_EQ(peer->height, ours.height);
    ASSERT_EQ(peer->channels, ours.channels);
    std::size_t differ = 0;
    float peak = 0.0f;
    for (std::size_t i = 0; i < peer->samples.size(); ++i) {
        float v = 0.0f;
        if (const auto* f = std::get_if<raster::PixelBuffer<float>>(&ours.data))
            v = (*f)[i];
        else
            v = static_cast<float>(std::get<raster::PixelBuffer<std::uint16_t>>(ours.data)[i]);
        differ += peer->samples[i] != v;
        peak = std::max(peak, peer->samples[i]);
    }
    EXPECT_EQ(differ, 0u) << "of " << peer->samples.size();
    EXPECT_GT(peak, 0.0f);
}

TEST(MergeProgram, HdrMergesPreviewsAndRefusals) {
    testing::BracketLibrary lib;
    if (!lib.fill(testing::BracketLibrary::Files::tiffAndJpeg)) GTEST_SKIP() << "samples not installed";
    testing::Remote r(lib);
    ASSERT_TRUE(r.client);

    // Refusals, each exact, each leaving the library as it was.
    EXPECT_EQ(r.error("merge.hdr", R"({"ids":[1]})"), "select at least 2 photos to merge");
    EXPECT_EQ(r.error("merge.hdrPanorama", R"({"ids":[1,2,3]})"), "select at least 4 photos to merge");
    EXPECT_EQ(r.error("merge.hdr", R"({"ids":[1,2],"deghost":"strong"})"),
              "invalid parameters for `merge.hdr`: deghost: unknown variant `strong`, expected one of "
              "`none`, `low`, "
              "`medium`, `high`");
    EXPECT_EQ(
        r.error("merge.panorama", R"({"ids":[1,2],"projection":"fisheye"})"),
        "invalid parameters for `merge.panorama`: projection: unknown variant `fisheye`, expected one of "
        "`auto`, `spherical`, `cylindrical`, `perspective`");
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":6})").value());

    // A preview writes its PNG and changes nothing in the library.
    const fs::path png = lib.home.path / "previews" / "hdr.png";
    const json::Value preview = r.ok(
        "merge.hdr", fmt::format(R"({{"ids":[4,5,6],"preview":true,"deghost":"medium","previewPath":"{}"}})",
                                 png.string()));
    EXPECT_EQ(preview.find("previewPath")->as_string(), png.string());
    EXPECT_TRUE(preview.find("previewSize")->is_array());
    EXPECT_TRUE(fs::exists(png));
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":6})").value());
    EXPECT_FALSE(fs::exists(lib.shots / "JPG_0-HDR.dng"));
    // Not over an original.
    const auto size = fs::file_size(lib.shots / "JPG_1.jpg");
    EXPECT_NE(r.error("merge.hdr", fmt::format(R"({{"ids":[4,5,6],"preview":true,"previewPath":"{}"}})",
                                               (lib.shots / "JPG_1.jpg").string()))
                  .find("invalid parameters for `merge.hdr`: "),
              std::string::npos);
    EXPECT_EQ(fs::file_size(lib.shots / "JPG_1.jpg"), size);

    // A full merge: the DNG beside the first photo, imported, selected, one undo step.
    const json::Value full = r.ok("merge.hdr", R"({"ids":[1,2,3],"autoSettings":false})");
    const fs::path dng = lib.shots / "IMG_0-HDR.dng";
    EXPECT_EQ(full.find("path")->as_string(), dng.string());
    EXPECT_EQ(full.find("id")->as_u64(), 7u);
    EXPECT_EQ(full.find("reference")->as_u64(), 1u);
    EXPECT_EQ(full.find("width")->as_u64(), kW);
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":7})").value());
    const json::Value state = r.ok("library.state");
    EXPECT_NE(json::to_string(state).find("\"active\":7"), std::string::npos) << json::to_string(state);
    const json::Value again = r.ok("merge.hdr", R"({"ids":[1,2,3],"autoSettings":false})");
    EXPECT_EQ(again.find("path")->as_string(), (lib.shots / "IMG_0-HDR-2.dng").string());
    EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Import"})");
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":7})").value());
    r.quit();

    // The file reads back with our reader and the peers.
    std::ifstream in(dng, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = raw::decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->width, kW);
    EXPECT_EQ(decoded->channels, 3u);
    const auto identify = peer({"raw-identify", "-v", dng.string()});
    ASSERT_TRUE(identify) << "raw-identify (libraw-bin, scripts/install-deps)";
    EXPECT_NE(identify->find(fmt::format("Image size:   {} x {}", kW, kH)), std::string::npos) << *identify;
    expect_peer_reads_the_samples(dng, *decoded);
    const auto validate = peer({"exiftool", "-validate", "-warning", "-a", dng.string()});
    ASSERT_TRUE(validate);
    EXPECT_NE(validate->find("Validate                        : OK"), std::string::npos) << *validate;
}

// A sweep of three views as 16-bit TIFF files (photos 1 to 3), and two positions of brackets at 0, −2
// and +2 EV as JPEG files with exposure data (photos 4 to 9).
bool fill_panoramas(testing::PanoramaLibrary& lib) {
    std::vector<testing::PanoramaLibrary::View> views;
    for (int k = 0; k < 3; ++k)
        views.push_back({-15.0 + 15.0 * k, 0.0, fmt::format("PAN_{}.tif", k), kit::FileKind::Tiff16, false});
    int n = 0;
    for (const double yaw : {-12.0, 12.0})
        for (const double ev : {0.0, -2.0, 2.0})
            views.push_back({yaw, ev, fmt::format("HP_{}.jpg", n++), kit::FileKind::Jpeg8, true});
    return lib.fill(views);
}

TEST(MergeProgram, PanoramaAndHdrPanorama) {
    testing::PanoramaLibrary lib;
    if (!fill_panoramas(lib)) GTEST_SKIP() << "samples not installed";
    testing::Remote r(lib);
    ASSERT_TRUE(r.client);

    // A preview writes its PNG and changes nothing.
    const fs::path png = lib.home.path / "previews" / "pano.png";
    const json::Value preview = r.ok(
        "merge.panorama",
        fmt::format(R"({{"ids":[1,2,3],"preview":true,"autoCrop":true,"previewPath":"{}"}})", png.string()));
    EXPECT_TRUE(fs::exists(png));
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":9})").value());
    EXPECT_FALSE(fs::exists(lib.shots / "PAN_0-Pano.dng"));

    // The panorama: beside the first photo, imported, selected, one undo step.
    const json::Value pano = r.ok("merge.panorama", R"({"ids":[1,2,3],"autoSettings":false})");
    const fs::path dng = lib.shots / "PAN_0-Pano.dng";
    EXPECT_EQ(pano.find("path")->as_string(), dng.string());
    EXPECT_EQ(pano.find("id")->as_u64(), 10u);
    EXPECT_EQ(pano.find("projection")->as_string(), "perspective");
    EXPECT_EQ(json::to_string(*pano.find("used")), "[1,2,3]");
    EXPECT_TRUE(pano.find("crop")->is_null());
    const std::uint64_t width = pano.find("width")->as_u64(), height = pano.find("height")->as_u64();
    EXPECT_GT(width, kW);
    const json::Value state = r.ok("library.state");
    EXPECT_NE(json::to_string(state).find("\"active\":10"), std::string::npos) << json::to_string(state);

    // The HDR panorama of two detected brackets of three.
    const json::Value hdr_pano = r.ok("merge.hdrPanorama", R"({"ids":[4,5,6,7,8,9],"autoSettings":false})");
    EXPECT_EQ(hdr_pano.find("path")->as_string(), (lib.shots / "HP_0-HDR-Pano.dng").string());
    EXPECT_EQ(hdr_pano.find("bracket")->as_u64(), 3u);
    EXPECT_EQ(json::to_string(*hdr_pano.find("used")), "[4,5,6,7,8,9]");
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":11})").value());
    EXPECT_EQ(json::to_string(r.ok("edit.undo")), R"({"undone":"Import"})");
    EXPECT_EQ(r.ok("library.source"), json::parse(R"({"count":10})").value());
    r.quit();

    for (const fs::path& file : {dng, lib.shots / "HP_0-HDR-Pano.dng"}) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto decoded = raw::decode(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(decoded->channels, 3u);
        const auto identify = peer({"raw-identify", "-v", file.string()});
        ASSERT_TRUE(identify) << "raw-identify (libraw-bin, scripts/install-deps)";
        if (file == dng) {
            EXPECT_NE(identify->find(fmt::format("Image size:   {} x {}", width, height)), std::string::npos)
                << *identify;
        }
        expect_peer_reads_the_samples(file, *decoded);
        const auto validate = peer({"exiftool", "-validate", "-warning", "-a", file.string()});
        ASSERT_TRUE(validate);
        EXPECT_NE(validate->find("Validate                        : OK"), std::string::npos) << *validate;
    }
}

}  // namespace
}  // namespace vm::app::merge_program_test
