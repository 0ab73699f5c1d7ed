/*
 * Follows photos through the denoise pump, from idle to queued and on to ready or failed, using
 * session commands and the session's own state. A pump at the pace "pause" looks again at what is
 * wanted and what is on disk but starts no job, so a test can examine each step by itself.
 * Pictures are found by a path and key that come from the photo's record and the active model.
 * Once either changes, the old file no longer counts and the photo is wanted again.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cmath>
#include <denoise_core/product.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/session/session.hpp>
#include <functional>
#include <json/value.hpp>
#include <preview/media_cache.hpp>
#include <thread>

#include "chart_library.hpp"
#include "denoise/cache.hpp"
#include "denoise/session_state.hpp"
#include "session/browser_state.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
namespace fs = std::filesystem;

// The photo joins the selection, which keeps its active photo.
void add_to_selection(engine::Session& s, catalog::PhotoId id) {
    engine::Selection chosen = s.selection();
    chosen.ids.push_back(id);
    s.select(std::move(chosen));
}

TEST(DenoisePumpThreads, PacesAndTheThreadsSetting) {
    // A setting overrides the pace and is raised to at least 1, so 0 gives 1. Without one, Light
    // gives 2 whatever the machine, even with a single processor. Full and Default both stop at
    // 16, but on a small machine Default takes less: 1 against 2 with three processors.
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

class DenoisePump : public denoise_test::ChartLibrary {};

TEST_F(DenoisePump, AToggledPhotoIsMadeByThePumpAndClearedAgain) {
    run("denoise.toggle", "{\"id\":" + std::to_string(chart.value) + "}");
    // Paused: the photo waits.
    EXPECT_EQ(json::to_string(run("denoise.pump", R"({"pace":"pause"})")),
              R"({"active":true,"downloading":false,"generation":0,"queued":1,"ready":0,"running":null})");
    // Pausing holds back the job, not the queue: the wish is noted at once and waits.
    EXPECT_EQ(photo_state(s, chart).kind, PhotoState::Kind::Queued);
    const auto settled = pump_until_settled(chart);
    ASSERT_EQ(settled.kind, PhotoState::Kind::Ready) << settled.why;
    const auto* spec = s.media().denoise().spec(chart);
    ASSERT_NE(spec, nullptr);
    // The entry in the index must agree with the file itself, whose header has to carry the same
    // key.
    EXPECT_TRUE(denoise_core::product::is_current(spec->path, spec->key));
    EXPECT_EQ(fs::path(spec->path).parent_path(), products_dir(s));
    const auto status = run("denoise.status", "{}");
    EXPECT_EQ(status.find("made")->as_u64(), 1u);
    EXPECT_EQ(status.find("ready")->as_u64(), 1u);

    // Cleared: the file goes, and the next pump's rescan takes the photo out of the index.
    const auto cleared = run("denoise.clear", "{}");
    EXPECT_EQ(cleared.find("deleted")->as_u64(), 1u);
    // The pointer from before the clear is still read here, since the entry stays in the index
    // until the rescan. Afterwards the index is asked anew.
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
    // Both are checked: a failed photo must neither wait in the queue again nor have been started
    // straight away.
    EXPECT_TRUE(state(s).queue.empty());
    EXPECT_FALSE(state(s).running);
}

// What decides a photo's picture name, or whether the pump wants a picture for it, changes between two
// idle pumps; the second pump sees it.
TEST_F(DenoisePump, TheNextPumpSeesWhatChangedSinceTheLast) {
    using Kind = PhotoState::Kind;
    constexpr std::uint32_t kPictureSide = 8;
    // Picture names depend on the active model, so it has to be known before the first spec() call
    // below.
    refresh_active(s, true);
    auto& index = s.media().denoise();
    // Each row gets a file and a photo of its own, so what one row changes cannot decide the
    // result of the next.
    const auto copy = [&](const std::string& name) {
        fs::copy_file(dir.path / "chart.dng", dir.path / name);
        return add(name);
    };
    const auto ask = [&](PhotoId id) {
        // The present settings are read and written back whole, so that the denoise amount alone
        // changes.
        auto settings = *s.develop_of(id);
        settings.enhance.denoise = 50;
        ASSERT_TRUE(s.set_develop(id, settings, "Denoise"));
    };
    // The picture of the photo's present name, written without a job.
    const auto make_picture = [&](PhotoId id) {
        // Path and key are the ones a job would use at this moment. A later change to the record
        // or the model leaves the file behind under its former name.
        const auto named = spec(s, *s.catalog().photo(id));
        ASSERT_TRUE(named);
        const denoise_core::product::Picture picture(kPictureSide, kPictureSide);
        ASSERT_TRUE(denoise_core::product::write(named->first.path, picture, named->second));
    };
    // Always paused, so a photo that is wanted stays Queued and no job can turn it Ready behind
    // the test's back.
    const auto pump = [&] { run("denoise.pump", R"({"pace":"pause"})"); };

    // `before` is the state after two pumps with nothing changed between them, and `after` is the
    // state one pump after `change`. A pump that skipped its work because it had just been idle
    // would fail here.
    const struct {
        const char* what;
        bool asks, selected, picture;
        Kind before;
        std::function<void(PhotoId)> change;
        Kind after;
    } rows[] = {
        {"a content hash names another picture", true, true, true, Kind::Ready,
         [&](PhotoId id) {
             // Width, height, size and the preview flag are repeated from the record, so the
             // content hash is the one thing that differs.
             const auto p = s.catalog().photo(id);
             EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetContent{
                 id, p->width, p->height, p->file_size, "0123456789abcdef", p->preview_only}}));
         },
         Kind::Queued},
        {"a moved file names another picture", true, true, true, Kind::Ready,
         [&](PhotoId id) {
             const auto moved = dir.path / ("moved-" + std::to_string(id.value) + ".dng");
             // The file moves on disk before the record does, so the record names an existing file
             // by the time of the next pump.
             fs::rename(*s.catalog().photo(id)->source.path(), moved);
             EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetFile{
                 id, moved.filename().string(), catalog::Source::file(moved.string())}}));
         },
         Kind::Queued},
        {"a picture dropped from the index is found again", true, true, true, Kind::Ready,
         [&](PhotoId id) { index.remove(id); }, Kind::Ready},
        {"settings that start asking", false, true, false, Kind::Idle, ask, Kind::Queued},
        {"a photo that asks is selected", true, false, false, Kind::Idle,
         [&](PhotoId id) { add_to_selection(s, id); }, Kind::Queued},
        {"the active photo that asks", true, false, false, Kind::Idle,
         [&](PhotoId id) {
             // Only the active photo changes; the list of selected ids stays empty, so being
             // active must be enough to be wanted.
             engine::Selection chosen = s.selection();
             chosen.active = id;
             s.select(std::move(chosen));
         },
         Kind::Queued},
    };
    std::vector<PhotoId> ids;
    for (const auto& row : rows) {
        const PhotoId id = copy("photo-" + std::to_string(ids.size()) + ".dng");
        ids.push_back(id);
        engine::BrowserState{s}.select({});  // the row's photo alone may be wanted
        if (row.asks) ask(id);
        if (row.selected) add_to_selection(s, id);
        if (row.picture) make_picture(id);
        pump();
        pump();  // idle: nothing changed since the first
        EXPECT_EQ(photo_state(s, id).kind, row.before) << row.what;
        row.change(id);
        pump();
        EXPECT_EQ(photo_state(s, id).kind, row.after) << row.what;
    }
    // The old pictures of the renamed photos are still there, under names their records no longer give.
    s.select(engine::Selection{{ids[2]}, std::nullopt});
    // Photos 0 and 1 are those with the new hash and the moved file: their pictures are on disk,
    // but nothing matches them. Photo 2 kept its record, so its picture is found.
    reindex(s);
    EXPECT_EQ(index.spec(ids[0]), nullptr);
    EXPECT_EQ(index.spec(ids[1]), nullptr);
    ASSERT_NE(index.spec(ids[2]), nullptr);

    // A rescan with no pump between: a photo nobody looks at gets another content hash.
    const PhotoId quiet = copy("quiet.dng");
    make_picture(quiet);
    // This photo is neither selected nor asks for denoising, yet its picture is indexed: the scan
    // goes by the files there are, not by what is wanted.
    reindex(s);
    ASSERT_NE(index.spec(quiet), nullptr);
    const auto record = s.catalog().photo(quiet);
    ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetContent{
        quiet, record->width, record->height, record->file_size, "fedcba9876543210", record->preview_only}}));
    reindex(s);
    EXPECT_EQ(index.spec(quiet), nullptr);

    // Another model file of the same id is another model: its pictures have other names.
    const std::string before = index.spec(ids[2])->key;
    denoise_test::write_file(models() / "m" / "model.onnx", "other model bytes");
    // Clearing the time of the last refresh makes the next pump read the models folder again, and
    // so notice the new bytes.
    state(s).last_refresh.reset();
    pump();
    EXPECT_EQ(index.spec(ids[2]), nullptr);
    // The photo still asks and is still the one selected, so losing its picture puts it back in
    // the queue.
    EXPECT_EQ(photo_state(s, ids[2]).kind, Kind::Queued);
    EXPECT_NE(spec(s, *s.catalog().photo(ids[2]))->second, before);
}

}  // namespace
