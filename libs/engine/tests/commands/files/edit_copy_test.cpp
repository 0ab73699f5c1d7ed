// "photo.editExternal" on a session over a copied sample: a real 16-bit TIFF beside the original (as
// tiffinfo and exiftool read it, and as our decoder gives back the session's 16-bit export render),
// added, stacked on top and selected; the next copy takes the next free name; the refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/icc.hpp>
#include <cstdio>
#include <engine/commands/files/convert.hpp>
#include <pipeline/output.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <same_bytes.hpp>

#include "file_fixture.hpp"
#include "parse_json.hpp"

namespace vm::engine {
namespace {

using catalog::PhotoId;
using file_tests::Scratch;
namespace fs = std::filesystem;

constexpr double kMaxSample = 65'535.0;

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

struct EditLibrary {
    Scratch dir;
    Session s;
    PhotoId photo;
    std::string original = (dir.root / "IMG_5910.jpg").string();
    EditLibrary() {
        s.with_fs(preview::files::fs_hooks());
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", original);
        auto info = preview::files::fs_hooks().prober(original);
        EXPECT_TRUE(info);
        photo = s.new_photo_id();
        auto record = catalog::Photo::make(photo, catalog::Source::file(original), "IMG_5910.jpg",
                                           info->format, info->width, info->height, "2026-01-01T00:00:00");
        record.file_size = info->file_size;
        record.content_hash = info->content_hash;
        record.meta = info->meta;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(record)}}));
        s.select(Selection::single(photo));
        // An edit the copy must carry.
        EXPECT_TRUE(
            s.execute("develop.set", test_json::parse(R"({"control": "light.exposure", "value": 0.5})")));
    }
};

TEST(EditCopy, ASixteenBitTiffBesideTheOriginalStackedOnTopAndSelected) {
    EditLibrary lib;
    Session& s = lib.s;
    const std::size_t steps = s.undo().size();
    // Leaving the edited original for the copy keeps its settings as an automatic version, which is
    // journaled but never undone; made beforehand, the command has nothing to add there.
    s.auto_version(lib.photo);
    ASSERT_EQ(s.catalog().photo(lib.photo)->versions.size(), 1u);
    const std::string before = s.catalog().to_snapshot();
    auto r = s.execute("photo.editExternal", json::Value::object());
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string path = (lib.dir.root / "IMG_5910-Edit.tif").string();
    const PhotoId copy{r->find("id")->as_u64()};
    EXPECT_EQ(json::to_string(*r),
              fmt::format(R"({{"id":{},"original":{},"path":"{}"}})", copy.value, lib.photo.value, path));
    EXPECT_EQ(s.selection(), Selection::single(copy));
    bool stacked = false;
    for (const auto& [id, stack] : s.catalog().stacks)
        stacked |= stack.photos == std::vector<PhotoId>{copy, lib.photo} && !stack.collapsed;
    EXPECT_TRUE(stacked);
    EXPECT_EQ(s.undo().size(), steps + 2);  // the import's step and the stack's
    EXPECT_EQ(*s.catalog().photo(copy)->source.path(), path);
    // Undoing both steps gives back the catalog as it was and leaves the TIFF on disk; redoing them
    // gives back the catalog with the copy.
    const std::string after = s.catalog().to_snapshot();
    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    EXPECT_EQ(file_tests::without_counters(s.catalog().to_snapshot()), file_tests::without_counters(before));
    EXPECT_TRUE(fs::exists(path));
    ASSERT_TRUE(s.execute("edit.redo", json::Value::object()));
    ASSERT_TRUE(s.execute("edit.redo", json::Value::object()));
    EXPECT_EQ(s.catalog().to_snapshot(), after);

    // The file as other programs read it.
    const std::string info = output_of(fmt::format("tiffinfo '{}' 2>&1", path));
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    EXPECT_NE(info.find("ICC Profile:"), std::string::npos) << info;
    EXPECT_NE(info.find("AdobeDeflate"), std::string::npos) << info;
    const std::string tags =
        output_of(fmt::format("exiftool -s -Make -Model -ExposureTime -ProfileDescription '{}'", path));
    const std::string camera = output_of(fmt::format("exiftool -s -s -s -Model '{}'", lib.original));
    ASSERT_FALSE(camera.empty());
    EXPECT_NE(tags.find(camera.substr(0, camera.find('\n'))), std::string::npos) << tags;
    EXPECT_NE(tags.find("ExposureTime"), std::string::npos) << tags;
    // A TIFF export carries the metadata as XMP (no EXIF directory); the camera text is the catalog's.
    const std::string xmp_model = output_of(fmt::format("exiftool -s -s -s -XMP:Model '{}'", path));
    EXPECT_NE(xmp_model.find(camera.substr(0, camera.find('\n'))), std::string::npos) << xmp_model;

    // Our decoder gives back the session's 16-bit export render within one step.
    const std::string bytes = file_tests::slurp(path);
    auto decoded =
        codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bit_depth, 16);
    ASSERT_TRUE(decoded->icc);
    EXPECT_EQ(*decoded->icc, codecs::icc::write_named(codecs::NamedSpace::AdobeRgb));
    const auto& original = *s.catalog().photo(lib.photo);
    auto job = s.export_job(lib.photo, original.width, original.height, pipeline::OutputSpace::AdobeRgb, 1);
    ASSERT_TRUE(job);
    auto rendered = std::move(*job).run().outcome;
    ASSERT_TRUE(rendered && rendered->deep);
    const auto& deep = *rendered->deep;
    ASSERT_EQ(decoded->width, deep.width);
    ASSERT_EQ(decoded->height, deep.height);
    // The decoder gives linear light: encoded again with the space's curve it must give the samples.
    const auto curve = pipeline::OutputTrc::of(pipeline::OutputSpace::AdobeRgb);
    double worst = 0;
    for (std::uint32_t y = 0; y < decoded->height; ++y)
        for (std::uint32_t x = 0; x < decoded->width; ++x) {
            const raster::RgbF px = decoded->pixels.row(y)[x];
            const std::size_t at = (std::size_t{y} * deep.width + x) * 3;
            const float samples[] = {px.r, px.g, px.b};
            for (std::size_t c = 0; c < 3; ++c) {
                const double encoded = pipeline::OutputTrc::encode(curve, samples[c]) * kMaxSample;
                worst = std::max(worst, std::abs(encoded - deep.u16[at + c]));
            }
        }
    EXPECT_LE(worst, 1.0);

    // A second copy of the original, edited again, takes the next free name; the first stays as it was.
    s.select(Selection::single(lib.photo));
    ASSERT_TRUE(
        s.execute("develop.set", test_json::parse(R"({"control": "light.exposure", "value": 0.25})")));
    auto again = s.execute("photo.editExternal", test_json::parse(R"({"colorSpace": "srgb"})"));
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->find("path")->as_string(), (lib.dir.root / "IMG_5910-Edit-2.tif").string());
    EXPECT_TRUE(test_support::same_bytes(file_tests::slurp(path), bytes));
}

TEST(EditCopy, ColourSpaceWordsAndRefusals) {
    EditLibrary lib;
    Session& s = lib.s;
    // Exact words only: anything else renders in Adobe RGB.
    struct Row {
        const char* params;
        codecs::NamedSpace space;
    };
    double exposure = 0;
    for (const Row& row : {Row{R"({"colorSpace": "sRGB"})", codecs::NamedSpace::AdobeRgb},
                           Row{R"({"colorSpace": "rec2020"})", codecs::NamedSpace::AdobeRgb},
                           Row{R"({"colorSpace": "prophoto"})", codecs::NamedSpace::ProPhoto},
                           Row{R"({"colorSpace": "displayP3"})", codecs::NamedSpace::DisplayP3}}) {
        // Each copy differs from the one before, else the import finds it a duplicate.
        s.select(Selection::single(lib.photo));
        exposure += 0.25;
        ASSERT_TRUE(s.execute(
            "develop.set",
            test_json::parse(fmt::format(R"({{"control": "light.exposure", "value": {}}})", exposure))));
        auto r = s.execute("photo.editExternal", test_json::parse(row.params));
        ASSERT_TRUE(r) << r.error().to_string();
        const std::string bytes = file_tests::slurp(r->find("path")->as_string());
        auto decoded =
            codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                           {.max_pixels = codecs::kDefaultMaxPixels, .fit = std::pair{64u, 64u}});
        ASSERT_TRUE(decoded && decoded->icc) << row.params;
        EXPECT_EQ(*decoded->icc, codecs::icc::write_named(row.space)) << row.params;
    }

    const PhotoId demo = file_tests::add_photo(s, "");
    s.select(Selection::single(demo));
    auto no_dir = s.execute("photo.editExternal", json::Value::object());
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(
        no_dir.error().to_string(),
        "invalid parameters for `photo.editExternal`: a generated demo photo has no folder: give `dir`");
    s.select(Selection{});
    EXPECT_EQ(s.execute("photo.editExternal", json::Value::object()).error().to_string(),
              "command `photo.editExternal` is not available right now: no photo selected");
    auto direct = cmd::convert::edit_external(s, json::Value::object());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().to_string(), "invalid parameters for `photo.editExternal`: no active photo");
}

}  // namespace
}  // namespace vm::engine
