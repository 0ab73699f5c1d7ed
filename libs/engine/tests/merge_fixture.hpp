// A library in a private folder holding an exposure bracket rendered by the merge test kit from a real
// photo and written as files, imported as the import probes files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <engine/session/session.hpp>
#include <filesystem>
#include <merge_testkit.hpp>
#include <preview/fs_hooks.hpp>
#include <string>
#include <vector>

#include "probed_photo.hpp"

namespace vm::engine::test_files {

class MergeLibrary : public ::testing::Test {
  protected:
    static constexpr std::uint64_t kW = 400, kH = 300;
    static constexpr std::uint64_t kSphereEdge = 1600;
    static constexpr double kViewFocal = 300.0;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-merge-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "shots");
        ASSERT_TRUE(s->open_library(root / "Lib.vmlx"));
        s->with_fs(preview::files::fs_hooks());
    }
    void TearDown() override {
        s.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    static const raster::Image<raster::RgbF>* texture() {
        static const auto tex =
            ::vm::merge::testkit::texture(VM_SAMPLES_DIR, ::vm::merge::testkit::kTexturePhoto, 800);
        return tex ? &*tex : nullptr;
    }

    // Writes frames at the exposures (shifted a little each) as files "{stem}{k}.{ext}" under shots/ and
    // adds them to the library; the photo ids in order.
    std::vector<catalog::PhotoId> bracket(const std::vector<double>& evs, ::vm::merge::testkit::FileKind kind,
                                          bool exif, const std::string& stem = "IMG_") {
        std::vector<geom::Homography> motions;
        for (std::size_t k = 0; k < evs.size(); ++k)
            motions.push_back(geom::Homography{
                {1, 0, 3.0 * static_cast<double>(k), 0, 1, -2.0 * static_cast<double>(k), 0, 0, 1}});
        const auto b = ::vm::merge::testkit::bracket(*texture(), kW, kH, evs, motions, 1.5f, false);
        std::vector<catalog::PhotoId> ids;
        for (std::size_t k = 0; k < evs.size(); ++k) {
            const auto path = root / "shots" /
                              (stem + std::to_string(k) +
                               (kind == ::vm::merge::testkit::FileKind::Tiff16 ? ".tif" : ".jpg"));
            EXPECT_TRUE(::vm::merge::testkit::write_frame(
                b.frames[k].image, path, kind, exif ? std::optional<double>(evs[k]) : std::nullopt));
            ids.push_back(import(path));
        }
        return ids;
    }

    static const raster::Image<raster::RgbF>* sphere_texture() {
        static const auto tex =
            ::vm::merge::testkit::texture(VM_SAMPLES_DIR, ::vm::merge::testkit::kTexturePhoto, kSphereEdge);
        return tex ? &*tex : nullptr;
    }
    // Writes kW × kH pinhole views of the textured sphere (focal kViewFocal) turned by the yaws, each
    // at every exposure of `evs` in turn, as files "{stem}{k}.{ext}" under shots/, and adds them to the
    // library; the photo ids in order.
    std::vector<catalog::PhotoId> sweep(const std::vector<double>& yaws, const std::vector<double>& evs,
                                        ::vm::merge::testkit::FileKind kind,
                                        const std::string& stem = "PAN_") {
        namespace kit = ::vm::merge::testkit;
        const double scale = static_cast<double>(sphere_texture()->width) / (2.0 * 3.141592653589793);
        std::vector<catalog::PhotoId> ids;
        for (const double yaw : yaws)
            for (const double ev : evs) {
                const auto image = kit::pinhole(*sphere_texture(), scale, kit::view_rotation(yaw, 1.0, 0.0),
                                                kViewFocal, kW, kH, static_cast<float>(std::exp2(ev)));
                const auto path =
                    root / "shots" /
                    (stem + std::to_string(ids.size()) + (kind == kit::FileKind::Tiff16 ? ".tif" : ".jpg"));
                EXPECT_TRUE(kit::write_frame(image, path, kind,
                                             evs.size() > 1 ? std::optional<double>(ev) : std::nullopt));
                ids.push_back(import(path));
            }
        return ids;
    }
    catalog::PhotoId import(const std::filesystem::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        if (!info) return {};
        catalog::Photo p = probed_photo(s->new_photo_id(), file.string(), *info, "2026-01-01T00:00:00");
        const catalog::PhotoId id = p.id;
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }

    std::unique_ptr<Session> s = std::make_unique<Session>();
    std::filesystem::path root;
};

}  // namespace vm::engine::test_files
