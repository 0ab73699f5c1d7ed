/*
 * Pins how the denoise queue behaves without running a denoiser: the tests fill the session's
 * state by hand and read back what enqueue, cancel, photo_state and refresh_active make of it. The
 * fixture opens a library, installs a small fake model and adds four raw photos, so a test starts
 * with an empty queue and no model looked at yet. The model becomes active on the first refresh,
 * which enqueue also triggers, and key_of depends on that. Time comes from the fixture's own
 * clock, so throttling and elapsed seconds are exact.
 */
#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <preview/media_cache.hpp>

#include "denoise/session_state.hpp"
#include "model_folder.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
using denoise_test::Folder;
using denoise_test::write_file;
namespace fs = std::filesystem;
using Kind = PhotoState::Kind;

// A session over a library folder with an installed model "m" chosen in the settings, and raw photos.
class DenoiseState : public ::testing::Test {
  protected:
    // The settings file is written before anything refreshes, so the first refresh finds "m". The
    // clock hook captures this fixture, and a test passes time by adding to `now`.
    void SetUp() override {
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        denoise_test::add_model(models(), "m", "m", "model bytes");
        write_file(models() / "settings.json", R"({"model":"m"})");
        auto& st = state(s);
        st.models_dir = models();
        st.now = [this] { return now; };
        for (int i = 0; i < 4; ++i) raws.push_back(add(raw("r" + std::to_string(i))));
    }
    // The result is dropped because PhotoStates has already closed the library itself by the time
    // this runs.
    void TearDown() override { (void)s.close_library(); }

    fs::path models() const { return dir.path / "models"; }
    // Builds the catalog record only: no file is written at the source path, so these tests must
    // not decode the photo. A caller may change the record before handing it to add().
    catalog::Photo raw(const std::string& name) {
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir.path / name).string()),
                                      name, "dng", 30, 20, "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        p.file_size = 1000;
        return p;
    }
    PhotoId add(catalog::Photo p) {
        // The id is copied first because the photo is moved into the operation on the next line.
        const PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    std::size_t enqueue(std::vector<PhotoId> ids, bool front = false, bool retry = false) {
        // The qualified name is needed: inside the class a plain enqueue would find this member
        // and not the engine's function.
        return vm::engine::denoise::enqueue(s, ids, front, retry);
    }
    std::vector<PhotoId> queue() { return {state(s).queue.begin(), state(s).queue.end()}; }
    // Pretends that a job runs, with no worker behind it. Replacing the whole record also gives
    // new progress, so a cancel flag set in an earlier round does not carry over.
    void run_job(PhotoId id) {
        state(s).running.emplace();
        state(s).running->photo = id;
        state(s).running->started = now;
    }
    // Both lookups are dereferenced unchecked, so the photo must be in the catalog and a refresh
    // must have made a model active before the call.
    std::string key_of(PhotoId id) { return spec(s, *s.catalog().photo(id))->second; }

    Folder dir;
    vm::engine::Session s;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    std::vector<PhotoId> raws;
};

TEST_F(DenoiseState, FrontInsertionReversesAndBackKeepsOrder) {
    const auto [a, b, c, x] = std::tuple{raws[0], raws[1], raws[2], raws[3]};
    EXPECT_EQ(enqueue({x}), 1u);
    // The outcome is that of pushing the ids to the front one after the other: a gives a x, then b
    // a x, then c b a x. The last id of the list is thus the next to run.
    EXPECT_EQ(enqueue({a, b, c}, true), 3u);
    EXPECT_EQ(queue(), (std::vector<PhotoId>{c, b, a, x}));
    state(s).queue.clear();
    EXPECT_EQ(enqueue({x}), 1u);
    EXPECT_EQ(enqueue({a, b, c}), 3u);
    EXPECT_EQ(queue(), (std::vector<PhotoId>{x, a, b, c}));
}

TEST_F(DenoiseState, EnqueueSkips) {
    auto image = raw("image.jpg");
    image.kind = catalog::MediaKind::Image;
    auto preview_only = raw("p.dng");
    preview_only.preview_only = "smart";
    const PhotoId jpeg = add(std::move(image));
    const PhotoId smart = add(std::move(preview_only));
    const PhotoId demo = add(catalog::Photo::make(s.new_photo_id(), catalog::Source::demo(1), "d", "demo", 30,
                                                  20, "2026-01-01T00:00:00"));
    EXPECT_EQ(enqueue({raws[0]}), 1u);
    run_job(raws[1]);
    s.media().denoise().set(raws[2], {"p", "k", nullptr});
    // Seven ids, seven reasons to skip: already queued, running, already denoised, not a raw
    // photo, only a preview present, a demo source, and an id that is not in the catalog.
    EXPECT_EQ(enqueue({raws[0], raws[1], raws[2], jpeg, smart, demo, PhotoId{999}}), 0u);
    EXPECT_EQ(enqueue({raws[3]}), 1u);

    // The limit of 5,000 entries.
    state(s).queue.assign(kQueueLimit, PhotoId{999});
    // The running photo would be skipped whatever the queue's length, so the job is dropped to
    // leave the limit as the one reason for the 0 below.
    state(s).running.reset();
    EXPECT_EQ(enqueue({raws[1]}), 0u);
    // One free place lets one photo in and brings the queue back to exactly the limit.
    state(s).queue.pop_back();
    EXPECT_EQ(enqueue({raws[1]}), 1u);
    EXPECT_EQ(state(s).queue.size(), kQueueLimit);
}

TEST_F(DenoiseState, FailuresStopTheQueueUntilRetriedOrStale) {
    EXPECT_EQ(enqueue({}), 0u);  // the first refresh chooses the model
    // A failure is stored with the key it happened under. It blocks the photo while that key is
    // still the current one, so a changed model or photo gets a new try.
    state(s).failures[raws[0]] = {key_of(raws[0]), "broken", false};
    state(s).failures[raws[1]] = {"another key", "broken", false};
    EXPECT_EQ(enqueue({raws[0]}), 0u);
    EXPECT_EQ(photo_state(s, raws[0]).json(), PhotoState::failed("broken", false).json());
    EXPECT_EQ(vm::json::to_string(photo_state(s, raws[0]).json()),
              R"({"state":"failed","unsupported":false,"why":"broken"})");
    EXPECT_EQ(enqueue({raws[1]}), 1u);  // a failure of another key does not count
    // The retry flag is what lets the photo in despite its failure, and the record is erased with
    // it, so the photo no longer reports as failed.
    EXPECT_EQ(enqueue({raws[0]}, false, true), 1u);
    EXPECT_FALSE(state(s).failures.contains(raws[0]));
}

// The count adds the queue entries removed to the running job if it was told to stop. For the
// running photo that is two entries plus the job, 3; for everything it is three entries plus the
// job, 4.
TEST_F(DenoiseState, Cancel) {
    struct Row {
        const char* name;
        std::optional<int> one;  // index into raws
        // Matters when no photo is named: false then leaves the queue alone and stops just the
        // job. With a photo named, its queue entries go even though this is false.
        bool queue;
        std::size_t count;
        std::vector<int> left;
        bool flag;
    };
    const Row rows[] = {
        {"the running photo", 0, false, 3, {1}, true},
        {"a queued photo", 1, false, 1, {0, 0}, false},
        {"neither running nor queued", 3, false, 0, {0, 1, 0}, false},
        {"everything", std::nullopt, true, 4, {}, true},
        {"only the running job", std::nullopt, false, 1, {0, 1, 0}, true},
    };
    for (const auto& row : rows) {
        // Queue and job are set anew for each row since cancel changes both. The running photo is
        // also queued twice, to show that every entry of it goes.
        state(s).queue = {raws[0], raws[1], raws[0]};
        run_job(raws[0]);
        const auto one = row.one ? std::optional(raws[static_cast<std::size_t>(*row.one)]) : std::nullopt;
        EXPECT_EQ(cancel(s, one, row.queue), row.count) << row.name;
        std::vector<PhotoId> left;
        for (int i : row.left) left.push_back(raws[static_cast<std::size_t>(i)]);
        EXPECT_EQ(queue(), left) << row.name;
        EXPECT_EQ(state(s).running->progress->cancel.load(), row.flag) << row.name;
        ASSERT_TRUE(state(s).running) << row.name;  // collected later by the pump
    }
}

TEST_F(DenoiseState, PhotoStates) {
    EXPECT_EQ(photo_state(s, raws[0]), PhotoState::of(Kind::Idle));  // models not looked at yet
    write_file(models() / "settings.json", "{}");
    // Forced, because the settings were just rewritten and the clock has not moved, so a throttled
    // refresh could keep the old choice.
    refresh_active(s, true);
    EXPECT_EQ(photo_state(s, raws[0]), PhotoState::of(Kind::NoModel));
    write_file(models() / "settings.json", R"({"model":"m"})");
    refresh_active(s, true);
    EXPECT_EQ(photo_state(s, PhotoId{999}), PhotoState::of(Kind::NotApplicable));
    EXPECT_EQ(photo_state(s, raws[0]), PhotoState::of(Kind::Idle));
    EXPECT_EQ(enqueue({raws[0], raws[1]}), 2u);
    EXPECT_EQ(photo_state(s, raws[1]), PhotoState::queued(1));
    run_job(raws[2]);
    state(s).running->progress->done = 3;
    state(s).running->progress->total = 8;
    // The running job counts as one ahead: raws[0] in the queue plus raws[2] running make 2.
    EXPECT_EQ(photo_state(s, raws[1]), PhotoState::queued(2));
    EXPECT_EQ(vm::json::to_string(photo_state(s, raws[1]).json()), R"({"ahead":2,"state":"queued"})");
    EXPECT_EQ(vm::json::to_string(photo_state(s, raws[2]).json()),
              R"({"done":3,"state":"running","total":8})");
    // The elapsed time is the fixture's clock less the job's start, here 1500 ms, shown as 1.5.
    now += std::chrono::milliseconds(1500);
    EXPECT_EQ(vm::json::to_string(running_json(s)),
              fmt::format(R"({{"done":3,"photo":{},"seconds":1.5,"total":8}})", raws[2].value));
    s.media().denoise().set(raws[3], {"p", "k", nullptr});
    EXPECT_EQ(vm::json::to_string(photo_state(s, raws[3]).json()), R"({"state":"ready"})");
    EXPECT_EQ(vm::json::to_string(device(s)), R"({"kind":"none"})");

    (void)s.close_library();
    s.drop_library();
    // Without a library the state is a failure marked unsupported, and enqueue below refuses the
    // photo for the same lack.
    EXPECT_EQ(photo_state(s, raws[0]),
              PhotoState::failed(
                  "AI Denoise keeps its pictures in the library folder, and this session has none.", true));
    EXPECT_EQ(enqueue({raws[0]}), 0u);
}

TEST_F(DenoiseState, RefreshIsThrottledAndANewModelFileIsANewModel) {
    refresh_active(s, false);
    ASSERT_TRUE(state(s).active);
    const std::string identity = state(s).active->identity;
    // The identity is the model id, the digest from the install record and the file size. There is
    // no record yet, so nothing stands between "@" and ":", and "model bytes" is 11 bytes long.
    EXPECT_EQ(identity, "m@:11");
    // Cleared by hand so that the checks below can tell whether a later refresh sets it again.
    state(s).rescan = false;

    // Within 2 s the settings are not read again; forced they are.
    write_file(models() / "settings.json", R"({"model":"m","threads":3})");
    // One millisecond short of the limit keeps the old settings; further down, exactly 2 s after
    // the forced read is enough for a new one.
    now += std::chrono::milliseconds(1999);
    refresh_active(s, false);
    EXPECT_EQ(state(s).settings.threads, std::nullopt);
    refresh_active(s, true);
    EXPECT_EQ(state(s).settings.threads, 3u);
    write_file(models() / "settings.json", R"({"model":"m","threads":4})");
    now += std::chrono::seconds(2);
    refresh_active(s, false);
    EXPECT_EQ(state(s).settings.threads, 4u);
    EXPECT_FALSE(state(s).rescan);  // same model: nothing changed

    EXPECT_EQ(enqueue({raws[0]}), 1u);
    state(s).failures[raws[1]] = {key_of(raws[1]), "x", false};
    const std::string old_key = key_of(raws[1]);
    run_job(raws[2]);
    // The refresh drops the running record, so the progress is held here to see that the job was
    // told to cancel first.
    const auto progress = state(s).running->progress;
    // The new text is 17 bytes long, which changes the identity from 11 to 17. Queue, job and
    // failures belonged to the old model and all go.
    write_file(models() / "m" / "model.onnx", "other model bytes");
    refresh_active(s, true);
    EXPECT_EQ(state(s).active->identity, "m@:17");
    EXPECT_TRUE(progress->cancel.load());
    EXPECT_FALSE(state(s).running);
    EXPECT_TRUE(state(s).queue.empty());
    EXPECT_TRUE(state(s).failures.empty());
    EXPECT_TRUE(state(s).rescan);
    EXPECT_NE(key_of(raws[1]), old_key);

    // The install record's digest names the model.
    write_file(models() / "m" / "installed.json", R"({"sha256":"abc"})");
    refresh_active(s, true);
    EXPECT_EQ(state(s).active->identity, "m@abc:17");
}

TEST_F(DenoiseState, ProductKeysAndJobSpecs) {
    auto photo = *s.catalog().photo(raws[0]);
    const std::string key = product_key("m@:1", photo);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(product_key("m@:2", photo), key);
    auto moved = photo;
    moved.source = catalog::Source::file("/elsewhere.dng");
    EXPECT_NE(product_key("m@:1", moved), key);
    // With a content hash the location no longer counts, so a moved file keeps its denoised
    // picture; without one, as above, another path gives another key.
    photo.content_hash = "feed";
    moved.content_hash = "feed";
    EXPECT_EQ(product_key("m@:1", moved), product_key("m@:1", photo));

    refresh_active(s, true);
    struct Row {
        const char* settings;
        RunOn run_on;
    };
    // "runOn" wins over the boolean "gpu", as the second row shows. The spelling matters: "GPU" in
    // capitals with gpu false ends on the processor, while "gpu" selects the GPU.
    const Row rows[] = {{R"({"model":"m"})", RunOn::Auto},
                        {R"({"model":"m","runOn":"cpu","gpu":true})", RunOn::Cpu},
                        {R"({"model":"m","runOn":"GPU","gpu":false})", RunOn::Cpu},
                        {R"({"model":"m","runOn":"gpu"})", RunOn::Gpu}};
    for (const auto& row : rows) {
        write_file(models() / "settings.json", row.settings);
        refresh_active(s, true);
        const auto job = job_spec(s, *s.catalog().photo(raws[0]), 5);
        ASSERT_TRUE(job) << row.settings;
        EXPECT_EQ(job->run_on, row.run_on) << row.settings;
        EXPECT_EQ(job->threads, 5u);
        EXPECT_EQ(job->source, dir.path / "r0");
        // The file name is the product key, so a changed model or photo leads to another file and
        // does not reuse the old picture.
        EXPECT_EQ(job->out, dir.path / "lib.vmlx" / "denoise" / (job->key + ".vmdn"));
        EXPECT_EQ(job->model, state(s).active->model);
    }
}

}  // namespace
