#include <fmt/format.h>
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <denoise_core/product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/session/session.hpp>
#include <future>
#include <json/value.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>
#include <preview/job.hpp>
#include <preview/media_cache.hpp>
#include <preview/twin.hpp>
#include <thread>

#include "chart_library.hpp"
#include "denoise/session_state.hpp"

namespace twin_test {

using namespace vm;
using namespace vm::engine::denoise;
namespace fs = std::filesystem;

constexpr std::uint64_t kLoupeWidth = 640;
constexpr std::uint64_t kLoupeHeight = 480;

// The chart library read through the program's file hooks.
class DenoiseTwin : public denoise_test::ChartLibrary {
  protected:
    DenoiseTwin() : ChartLibrary(true) {}
    void set_amount(PhotoId id, double amount) {
        develop::DevelopSettings next = *s.develop_of(id);
        next.enhance.denoise = amount;
        ASSERT_TRUE(s.set_develop(id, std::move(next), "Denoise"));
    }
    // The loupe render of the photo as the interface asks for it, its decoded source kept.
    raster::Image<raster::Rgba8> loupe(PhotoId id) {
        auto job = s.loupe_job(id, kLoupeWidth, kLoupeHeight, true);
        EXPECT_TRUE(job);
        if (!job) return {};
        return rendered(std::move(*job));
    }
    raster::Image<raster::Rgba8> rendered(preview::RenderJob job) {
        auto result = std::move(job).run();
        EXPECT_TRUE(result.outcome) << result.outcome.error();
        auto image = result.outcome ? result.outcome->image : raster::Image<raster::Rgba8>{};
        s.accept(std::move(result));
        return image;
    }
    // The loupe job of the photo rendering `source` instead.
    raster::Image<raster::Rgba8> loupe_from(PhotoId id, preview::DecodedSource source) {
        auto job = s.loupe_job(id, kLoupeWidth, kLoupeHeight, true);
        EXPECT_TRUE(job);
        if (!job) return {};
        job->source_ref = preview::SourceRef{preview::SourceRef::Memory{std::move(source)}};
        job->view_cache.reset();
        return rendered(std::move(*job));
    }
};

TEST_F(DenoiseTwin, TheLoupeOfAReadyPhotoStartsFromTheTwin) {
    const auto plain = loupe(chart);
    run("denoise.toggle", fmt::format(R"({{"id":{}}})", chart.value));
    const auto settled = pump_until_settled(chart);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Ready) << settled.why;

    // The source now comes with its twin, of the picture's size and not equal to it.
    const auto photo = s.catalog().photo(chart);
    const std::uint8_t tier = s.loupe_job(chart, kLoupeWidth, kLoupeHeight, true)->tier;
    auto loaded = preview::load_source(s.media().source_ref_with(*photo, tier, false));
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->twin);
    const auto& denoised = *loaded->twin->denoised;
    ASSERT_EQ(denoised.width, loaded->image->width);
    ASSERT_EQ(denoised.height, loaded->image->height);
    EXPECT_NE(denoised, *loaded->image);

    // At 0 the render is the plain one to the bit.
    set_amount(chart, 0);
    EXPECT_EQ(loupe(chart), plain);

    // At 50 it is the render of the half-way blend, and not the plain picture's.
    set_amount(chart, 50);
    const auto at_half = loupe(chart);
    auto blended = *loaded->image;
    ASSERT_TRUE(denoise_core::product::blend(blended, denoised, 0.5f));
    preview::DecodedSource mixed{loaded->info, std::make_shared<const raster::Image<raster::RgbF>>(blended),
                                 loaded->tone};
    EXPECT_EQ(at_half, loupe_from(chart, mixed));
    preview::DecodedSource alone{loaded->info, loaded->image, loaded->tone};
    EXPECT_NE(at_half, loupe_from(chart, alone));
}

TEST_F(DenoiseTwin, AnExportMakesThePictureItRendersFrom) {
    run("denoise.toggle", fmt::format(R"({{"id":{}}})", chart.value));
    const auto job = s.export_job(chart, 1734, 1156, pipeline::OutputSpace::Srgb, 0);
    ASSERT_TRUE(job) << job.error();
    const auto* file = std::get_if<preview::SourceRef::File>(&job->source_ref.value);
    ASSERT_TRUE(file && file->denoise && file->denoise->spec.check);
    const fs::path picture = file->denoise->spec.path;
    EXPECT_FALSE(fs::exists(picture));

    // Run on its own thread as an export runs: the picture is made there and the render starts from it. An
    // export hands its decoded source to the render; this run keeps it, to show what the render started from.
    auto kept = *job;
    kept.release_source = false;
    auto result =
        std::async(std::launch::async, [j = std::move(kept)]() mutable { return std::move(j).run(); }).get();
    ASSERT_TRUE(result.outcome) << result.outcome.error();
    EXPECT_TRUE(denoise_core::product::is_current(picture, file->denoise->spec.key));
    ASSERT_TRUE(result.keep && result.keep->twin);
    auto blended = *result.keep->image;
    ASSERT_TRUE(denoise_core::product::blend(blended, *result.keep->twin->denoised, 0.5f));
    EXPECT_EQ(result.outcome->image,
              pipeline::render(blended, result.keep->info_or({}), *job->settings, job->options).image);

    // The next export finds the picture made, and the export as it runs, its source handed to the render,
    // gives the same picture.
    const auto again = s.export_job(chart, 1734, 1156, pipeline::OutputSpace::Srgb, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(*(*std::get<preview::SourceRef::File>(again->source_ref.value).denoise->spec.check)(), true);
    auto released =
        std::async(std::launch::async, [j = *again]() mutable { return std::move(j).run(); }).get();
    ASSERT_TRUE(released.outcome) << released.outcome.error();
    EXPECT_FALSE(released.keep);
    EXPECT_EQ(released.outcome->image, result.outcome->image);
}

TEST_F(DenoiseTwin, ExportTexts) {
    run("denoise.toggle", fmt::format(R"({{"id":{}}})", chart.value));
    run("denoise.toggle", fmt::format(R"({{"id":{}}})", fake.value));

    // A photo that cannot be denoised is exported from its original.
    const auto plain = s.export_job(fake, 600, 400, pipeline::OutputSpace::Srgb, 0);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*(*std::get<preview::SourceRef::File>(plain->source_ref.value).denoise->spec.check)(), false);
    auto fake_result = preview::RenderJob(*plain).run();
    EXPECT_TRUE(fake_result.outcome) << fake_result.outcome.error();

    // The model fails to load: the export says so, with the photo's name.
    broken_model = true;
    const auto failing = s.export_job(chart, 600, 400, pipeline::OutputSpace::Srgb, 0);
    ASSERT_TRUE(failing);
    auto failed = preview::RenderJob(*failing).run();
    ASSERT_FALSE(failed.outcome);
    EXPECT_EQ(failed.outcome.error(),
              "chart.dng: could not denoise: the denoise model could not be loaded: the weights are missing");

    // No model chosen.
    denoise_test::write_file(models() / "settings.json", R"({"model":null})");
    refresh_active(s, true);
    EXPECT_EQ(s.export_job(chart, 600, 400, pipeline::OutputSpace::Srgb, 0).error(),
              "chart.dng: Denoise is on for this photo but no denoise model is chosen; choose one in "
              "Settings, or set Denoise to 0");
    // With Denoise at 0 models do not matter.
    set_amount(chart, 0);
    const auto off = s.export_job(chart, 600, 400, pipeline::OutputSpace::Srgb, 0);
    ASSERT_TRUE(off);
    EXPECT_FALSE(std::get<preview::SourceRef::File>(off->source_ref.value).denoise);
}

TEST(DenoiseTwinNoLibrary, AnExportNeedsALibraryOnDisk) {
    denoise_test::Folder dir;
    engine::Session s;
    s.with_fs(preview::files::fs_hooks());
    denoise_test::add_model(dir.path / "models", "m", "m");
    denoise_test::write_file(dir.path / "models" / "settings.json", R"({"model":"m"})");
    state(s).models_dir = dir.path / "models";
    auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file("/photos/a.dng"), "a.dng", "dng",
                                  100, 100, "2026-01-01T00:00:00");
    p.kind = catalog::MediaKind::Raw;
    auto settings = p.camera_defaults();
    settings.enhance.denoise = 50;
    settings.enhance.denoise_on = true;
    p.develop = std::make_shared<const develop::DevelopSettings>(settings);
    const PhotoId id = p.id;
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    EXPECT_EQ(s.export_job(id, 100, 100, pipeline::OutputSpace::Srgb, 0).error(),
              "a.dng: Denoise needs a library on disk to keep its pictures in");
}

}  // namespace twin_test
