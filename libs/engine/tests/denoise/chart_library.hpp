/*
 * Sets up a session on a temporary library whose denoise model is replaced by a network that
 * copies cells, so tests can drive the whole denoise queue without real weights. Setup opens the
 * library, installs the model folder and a loader, then adds two photos marked as raw: `chart`, a
 * real raw file, and `fake`, a JPEG under a raw name. A test then sends commands through `run` and
 * waits with `pump_until_settled`, which keeps pumping the queue itself.
 */
#pragma once
// A library on disk with the tinydng raw file and a JPEG posing as a raw file, and the installed model
// "m" whose loader gives a cell-copying network (or fails while `broken_model` is set).

#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <engine/denoise/pump.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <preview/fs_hooks.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "cell_model.hpp"
#include "denoise/session_state.hpp"
#include "model_folder.hpp"

namespace denoise_test {

class ChartLibrary : public ::testing::Test {
  protected:
    // With `program_files`, the session reads files through the program's file hooks.
    explicit ChartLibrary(bool program_files = false) : program_files_(program_files) {}

    void SetUp() override {
        namespace fs = std::filesystem;
        using namespace vm::engine::denoise;
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        if (program_files_) s.with_fs(vm::preview::files::fs_hooks());
        add_model(models(), "m", "m", "model bytes");
        write_file(models() / "settings.json", R"({"model":"m"})");
        state(s).models_dir = models();
        // The loader captures the fixture and looks at `broken_model` on each load, not once here,
        // so a test can set the flag after setup and have the next load fail.
        state(s).loader =
            std::make_shared<const Loader>([this](const fs::path&, const vm::denoise_core::DenoiserManifest&)
                                               -> vm::base::expected<std::shared_ptr<Model>, std::string> {
                if (broken_model) return vm::base::unexpected<std::string>("the weights are missing");
                return std::shared_ptr<Model>(std::make_shared<CellModel>());
            });
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                      dir.path / "chart.dng");
        fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", dir.path / "not-raw.dng");
        chart = add("chart.dng");
        fake = add("not-raw.dng");
    }
    void TearDown() override { (void)s.close_library(); }

    std::filesystem::path models() const { return dir.path / "models"; }
    // The size is the same whatever the file holds, so the photo record of the JPEG looks like a
    // raw one. The id is copied out before the photo is moved into the op.
    vm::catalog::PhotoId add(const std::string& name) {
        auto p =
            vm::catalog::Photo::make(s.new_photo_id(), vm::catalog::Source::file((dir.path / name).string()),
                                     name, "dng", 1734, 1156, "2026-01-01T00:00:00");
        p.kind = vm::catalog::MediaKind::Raw;
        const vm::catalog::PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(vm::catalog::Op{vm::catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // The parameters must be valid JSON, as the parse result is used unchecked. A refused command
    // fails the test but lets it go on with a default value.
    vm::json::Value run(std::string_view name, std::string_view params) {
        auto r = s.execute(name, *vm::json::parse(params));
        EXPECT_TRUE(r) << name << ": " << r.error().to_string();
        return r ? *r : vm::json::Value();
    }
    // Pumps until the photo is no longer queued or running.
    vm::engine::denoise::PhotoState pump_until_settled(vm::catalog::PhotoId id) {
        using vm::engine::denoise::photo_state;
        using vm::engine::denoise::PhotoState;
        // The limit turns a photo that never settles into a returned Queued or Running state,
        // which the caller can check, instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            run("denoise.pump", "{}");
            const auto st = photo_state(s, id);
            if (st.kind != PhotoState::Kind::Queued && st.kind != PhotoState::Kind::Running) return st;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return photo_state(s, id);
    }

    // Declared before the session so that it is destroyed after it: the folder outlasts the
    // session that has files open in it.
    Folder dir;
    vm::engine::Session s;
    vm::catalog::PhotoId chart, fake;
    bool broken_model = false;

  private:
    bool program_files_ = false;
};

}  // namespace denoise_test
