#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cmath>
#include <denoise_core/product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/session.hpp>
#include <json/value.hpp>
#include <preview/media_cache.hpp>
#include <thread>

#include "cell_model.hpp"
#include "model_folder.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
namespace fs = std::filesystem;

using denoise_test::CellModel;

TEST(DenoisePumpThreads, PacesAndTheThreadsSetting) {
    const struct {
        Pace pace;
        unsigned processors;
        std::optional<std::uint32_t> setting;
        std::uint32_t threads;
    } rows[] = {
        {Pace::Default, 3, {}, 1}, {Pace::Default, 0, {}, 1}, {Pace::Default, 64, {}, 16},
        {Pace::Full, 40, {}, 16},  {Pace::Full, 40, 2, 2},    {Pace::Full, 3, {}, 2},
        {Pace::Light, 64, {}, 2},  {Pace::Light, 1, {}, 2},   {Pace::Light, 64, 1, 1},
        {Pace::Default, 8, 0, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pump_threads(r.pace, r.processors, r.setting), r.threads)
            << static_cast<int>(r.pace) << " " << r.processors;
}

// A library with the tinydng raw file, a JPEG posing as a raw file, and the installed model "m" whose
// loader gives a cell-copying network.
class DenoisePump : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        denoise_test::add_model(models(), "m", "m", "model bytes");
        denoise_test::write_file(models() / "settings.json", R"({"model":"m"})");
        state(s).models_dir = models();
        state(s).loader = std::make_shared<const Loader>(
            [](const fs::path&,
               const denoise_core::DenoiserManifest&) -> base::expected<std::shared_ptr<Model>, std::string> {
                return std::shared_ptr<Model>(std::make_shared<CellModel>());
            });
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                      dir.path / "chart.dng");
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", dir.path / "not-raw.dng");
        chart = add("chart.dng");
        fake = add("not-raw.dng");
    }
    void TearDown() override { (void)s.close_library(); }

    fs::path models() const { return dir.path / "models"; }
    PhotoId add(const std::string& name) {
        auto p = catalog::Photo::make(s.catalog.alloc_photo_id(),
                                      catalog::Source::file((dir.path / name).string()), name, "dng", 1734,
                                      1156, "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        const PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    json::Value run(std::string_view name, std::string_view params) {
        auto r = s.execute(name, *json::parse(params));
        EXPECT_TRUE(r) << name << ": " << r.error().to_string();
        return r ? *r : json::Value();
    }
    // Pumps until the photo is no longer queued or running.
    PhotoState pump_until_settled(PhotoId id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            run("denoise.pump", "{}");
            const auto st = photo_state(s, id);
            if (st.kind != PhotoState::Kind::Queued && st.kind != PhotoState::Kind::Running) return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return photo_state(s, id);
    }

    denoise_test::Folder dir;
    engine::Session s;
    PhotoId chart, fake;
};

TEST_F(DenoisePump, AToggledPhotoIsMadeByThePumpAndClearedAgain) {
    run("denoise.toggle", "{\"id\":" + std::to_string(chart.value) + "}");
    // Paused: the photo waits.
    EXPECT_EQ(json::to_string(run("denoise.pump", R"({"pace":"pause"})")),
              R"({"active":true,"downloading":false,"generation":0,"queued":1,"ready":0,"running":null})");
    EXPECT_EQ(photo_state(s, chart).kind, PhotoState::Kind::Queued);
    const auto settled = pump_until_settled(chart);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Ready) << settled.why;
    const auto* spec = s.media().denoise().spec(chart);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(denoise_core::product::is_current(spec->path, spec->key));
    EXPECT_EQ(fs::path(spec->path).parent_path(), products_dir(s));
    const auto status = run("denoise.status", "{}");
    EXPECT_EQ(status.find("made")->as_u64(), 1u);
    EXPECT_EQ(status.find("ready")->as_u64(), 1u);

    // Cleared: the file goes, and the next pump's rescan takes the photo out of the index.
    const auto cleared = run("denoise.clear", "{}");
    EXPECT_EQ(cleared.find("deleted")->as_u64(), 1u);
    EXPECT_FALSE(fs::exists(spec->path));
    run("denoise.pump", R"({"pace":"pause"})");
    EXPECT_EQ(s.media().denoise().spec(chart), nullptr);
}

TEST_F(DenoisePump, APhotoThatIsNotRawFailsAsUnsupported) {
    run("denoise.toggle", "{\"id\":" + std::to_string(fake.value) + "}");
    const auto settled = pump_until_settled(fake);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Failed);
    EXPECT_EQ(settled.why, "not a raw file");
    EXPECT_TRUE(settled.unsupported);
    // A failure is not tried again by the pump.
    run("denoise.pump", "{}");
    EXPECT_TRUE(state(s).queue.empty());
    EXPECT_FALSE(state(s).running);
}

}  // namespace
