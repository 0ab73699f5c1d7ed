/*
 * Runs the denoise commands by name against a real session on a temporary library and compares the
 * JSON or error text they return. The fixture opens the library, installs a model without choosing
 * it and adds three raw photos and a JPEG. Each test then reads, and at times rewrites, the shared
 * denoise state behind the commands: the queue, the failures, the running job and the active
 * model. No denoising takes place, so a queued photo stays where a command put it. Order matters
 * inside a test, because later expectations build on what earlier calls left in the queue, the
 * settings file and the undo list.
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
using denoise_test::read_file;
using denoise_test::write_file;
namespace fs = std::filesystem;

// A loaded model that runs nothing and reports the device choice it is asked about.
class IdleModel final : public Model, public denoise_core::TileRunner {
  public:
    // Fails on any input, so a test that ran a tile by mistake would get the error "idle" instead
    // of pixels.
    vm::expected<std::vector<float>, denoise_core::run::Error> run(std::span<const float>) const override {
        return vm::unexpected(denoise_core::run::Error::message("idle"));
    }
    RunWith runner(RunOn, std::uint32_t) override { return {*this}; }
    base::expected<json::Value, std::string> self_test(RunOn) override { return json::Value(); }
    std::uint64_t bytes_per_tile() const override { return 0; }
    // Answers from the argument alone: Cpu gives "cpu" and any other choice gives "gpu". The
    // status test can thus see which choice the command passed on.
    json::Value device(RunOn run_on) override {
        json::Value out = json::Value::object();
        out.set("kind", run_on == RunOn::Cpu ? "cpu" : "gpu");
        return out;
    }
};

// A session over a library folder, a denoise models folder with the model "m" installed, raw photos and
// one JPEG.
class DenoiseCommands : public ::testing::Test {
  protected:
    // The library is opened before the photos are added, since add() applies its operations to it.
    // The model "m" is installed but no settings.json is written, so each test starts with no
    // model chosen and calls choose_model() when it needs one.
    void SetUp() override {
        ASSERT_TRUE(s.open_library(dir.path / "lib.vmlx"));
        denoise_test::add_model(models(), "m", "m", "model bytes");
        state(s).models_dir = models();
        for (int i = 0; i < 3; ++i)
            raws.push_back(add("r" + std::to_string(i) + ".dng", catalog::MediaKind::Raw));
        jpeg = add("j.jpg", catalog::MediaKind::Image);
    }
    // The result is dropped because a test may have closed the library itself, as
    // QueueCancelAndStatus does.
    void TearDown() override { (void)s.close_library(); }

    fs::path models() const { return dir.path / "models"; }
    // Adds a catalogue entry only; no picture file is written at the path. The format text is
    // "dng" even for j.jpg, so it is the kind set afterwards that makes a photo raw or not. The id
    // is copied out before the photo is moved into the operation.
    PhotoId add(const std::string& name, catalog::MediaKind kind) {
        auto p = catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir.path / name).string()),
                                      name, "dng", 30, 20, "2026-01-01T00:00:00");
        p.kind = kind;
        const PhotoId id = p.id;
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }
    // Replaces the whole settings file, so other settings written earlier in a test go back to
    // their defaults.
    void choose_model() { write_file(models() / "settings.json", R"({"model":"m"})"); }
    // The command's result as compact JSON, or its error text.
    std::string run(std::string_view name, std::string_view params) {
        auto parsed = json::parse(params);
        EXPECT_TRUE(parsed) << params;
        auto r = s.execute(name, std::move(*parsed));
        return r ? json::to_string(*r) : r.error().to_string();
    }
    std::string bad(std::string_view name, std::string_view text) {
        return fmt::format("invalid parameters for `{}`: {}", name, text);
    }
    // Copies the queue into a vector so that a test can compare both its members and their order.
    std::vector<PhotoId> queue() { return {state(s).queue.begin(), state(s).queue.end()}; }
    double amount(PhotoId id) { return s.develop_of(id)->enhance.denoise; }

    // Declared before the session, so it is destroyed after it: the folder outlives the session
    // that has files open in it.
    Folder dir;
    engine::Session s;
    std::vector<PhotoId> raws;
    PhotoId jpeg;
};

TEST_F(DenoiseCommands, SettingsChecksAndWrites) {
    // No settings file exists yet, so these are the defaults.
    EXPECT_EQ(run("denoise.settings", "{}"), R"({"auto":true,"cacheGb":20,"runOn":"auto","threads":null})");
    // The older switch `gpu` is still read: false shows up as `runOn` "cpu", while the other
    // settings keep their defaults.
    write_file(models() / "settings.json", R"({"gpu":false})");
    EXPECT_EQ(run("denoise.settings", "{}"), R"({"auto":true,"cacheGb":20,"runOn":"cpu","threads":null})");
    // The rows sit just outside both ends of each range, 0 and 10001 for `cacheGb` and 0 and 65
    // for `threads`. 5.0 is refused although its value is whole, and "GPU" because the match is
    // case-sensitive. The last row joins a good `cacheGb` with a bad `runOn`: one bad value must
    // keep the good one from being written too.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"auto":1})", "`auto` must be true or false"},
        {R"({"cacheGb":0})", "`cacheGb` must be a whole number of gigabytes from 1 to 10000"},
        {R"({"cacheGb":10001})", "`cacheGb` must be a whole number of gigabytes from 1 to 10000"},
        {R"({"cacheGb":2.5})", "`cacheGb` must be a whole number of gigabytes from 1 to 10000"},
        {R"({"cacheGb":5.0})", "`cacheGb` must be a whole number of gigabytes from 1 to 10000"},
        {R"({"threads":65})", "`threads` must be from 1 to 64, or null"},
        {R"({"threads":0})", "`threads` must be from 1 to 64, or null"},
        {R"({"runOn":"GPU"})", "`runOn` must be auto, gpu or cpu"},
        {R"({"cacheGb":30,"runOn":"x"})", "`runOn` must be auto, gpu or cpu"},
    };
    const std::string before = read_file(models() / "settings.json");
    for (const auto& [params, text] : refused)
        EXPECT_EQ(run("denoise.settings", params), bad("denoise.settings", text));
    EXPECT_EQ(read_file(models() / "settings.json"), before);  // nothing written

    // 10000 is the top of the range and is accepted. `runOn` is not passed and stays "cpu", which
    // still comes from the old `gpu` switch in the file.
    EXPECT_EQ(run("denoise.settings", R"({"cacheGb":10000,"threads":8,"auto":false})"),
              R"({"auto":false,"cacheGb":10000,"runOn":"cpu","threads":8})");
    // A null is a value here, not a missing key: it takes the 8 threads away again and leaves the
    // rest alone.
    EXPECT_EQ(run("denoise.settings", R"({"threads":null})"),
              R"({"auto":false,"cacheGb":10000,"runOn":"cpu","threads":null})");

    // runOn clears the older switch, the set-up markers and the loaded network.
    write_file(models() / "settings.json", R"({"model":"m","gpu":false})");
    write_file(models() / "m" / "gpu-setup.marker", "x");
    // Makes the chosen model the active one, so that there is an entry to hang the IdleModel on in
    // the next step.
    refresh_active(s, true);
    state(s).active->model->model = std::make_shared<IdleModel>();
    EXPECT_EQ(run("denoise.status", "{}").find(R"("device":{"kind":"cpu"})") != std::string::npos, true);
    // `auto` and `cacheGb` are back at true and 20 because the file was rewritten above without
    // them, not because of `runOn`.
    EXPECT_EQ(run("denoise.settings", R"({"runOn":"gpu"})"),
              R"({"auto":true,"cacheGb":20,"runOn":"gpu","threads":null})");
    const auto settings = vm::models::denoise::read_settings(models());
    EXPECT_EQ(settings.gpu, std::nullopt);
    EXPECT_EQ(settings.model, "m");
    EXPECT_FALSE(fs::exists(models() / "m" / "gpu-setup.marker"));
    // The active entry itself survives; just its loaded network is let go.
    EXPECT_EQ(state(s).active->model->model, nullptr);

    state(s).models_dir.reset();
    EXPECT_EQ(
        run("denoise.settings", "{}"),
        bad("denoise.settings", "this build has nowhere to keep denoise models (the desktop app does)"));
}

TEST_F(DenoiseCommands, ToggleOneRawPhoto) {
    const std::string id = std::to_string(raws[0].value);
    // The model is on disk at this point, but no settings file names it, and that already counts
    // as needing one.
    EXPECT_EQ(run("denoise.toggle", "{\"id\":" + id + "}"),
              bad("denoise.toggle", "AI Denoise needs a model: install one in Settings > AI Denoise"));
    choose_model();
    // Undo steps are counted from here, so steps left by the set-up do not matter.
    const auto undo = s.undo().size();
    EXPECT_EQ(run("denoise.toggle", "{\"id\":" + id + "}"),
              "{\"amount\":50.0,\"enabled\":true,\"id\":" + id + "}");
    EXPECT_EQ(s.undo().size(), undo + 1);
    EXPECT_EQ(s.undo().back().label, "AI Denoise");
    EXPECT_EQ(queue(), std::vector<PhotoId>{raws[0]});
    // Switching off keeps the amount: the answer still says 50.0 with `enabled` false, and the
    // photo leaves the queue. Three toggles make three undo steps.
    EXPECT_EQ(run("denoise.toggle", "{\"id\":" + id + "}"),
              "{\"amount\":50.0,\"enabled\":false,\"id\":" + id + "}");
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(run("denoise.toggle", "{\"id\":" + id + "}"),
              "{\"amount\":50.0,\"enabled\":true,\"id\":" + id + "}");
    EXPECT_EQ(s.undo().size(), undo + 3);

    // Already on: no undo step, but the photo goes to the front of the queue.
    state(s).queue = {raws[1]};
    EXPECT_EQ(run("denoise.toggle", "{\"enabled\":true,\"id\":" + id + "}"),
              "{\"amount\":50.0,\"enabled\":true,\"id\":" + id + "}");
    EXPECT_EQ(s.undo().size(), undo + 3);
    EXPECT_EQ(queue(), (std::vector<PhotoId>{raws[0], raws[1]}));

    // Without an id the active photo only; the selection plays no part.
    s.select(engine::Selection{{raws[1], raws[2]}, raws[2]});
    EXPECT_EQ(run("denoise.toggle", "{}"),
              fmt::format(R"({{"amount":50.0,"enabled":true,"id":{}}})", raws[2].value));
    // raws[1] is selected but not active, so its amount must still be zero.
    EXPECT_EQ(amount(raws[1]), 0.0);

    // A photo key that is no photo id, or names no photo, is refused by the photo gate.
    EXPECT_EQ(run("denoise.toggle", R"({"id":"7"})"),
              bad("denoise.toggle", R"(`id` must be a photo id, not "7")"));
    // A number that names no photo gets the gate's own message, without the "invalid parameters"
    // prefix that a key of the wrong type gets.
    EXPECT_EQ(run("denoise.toggle", R"({"id":999})"), "no such photo PhotoId(999)");
    const std::pair<std::string, std::string> refused[] = {
        {"{\"id\":" + std::to_string(jpeg.value) + "}",
         "AI Denoise applies to raw photos developed from their sensor data"},
        {"{\"enabled\":1,\"id\":" + id + "}", "`enabled` must be true or false"},
    };
    for (const auto& [params, text] : refused)
        EXPECT_EQ(run("denoise.toggle", params), bad("denoise.toggle", text));
    // Two photos remain selected and just the active one is cleared, so the refusal shows that the
    // selection is not used in its place.
    engine::Selection chosen = s.selection();
    chosen.active.reset();
    s.select(std::move(chosen));
    EXPECT_EQ(run("denoise.toggle", "{}"), bad("denoise.toggle", "select a raw photo"));
}

TEST_F(DenoiseCommands, QueueCancelAndStatus) {
    EXPECT_EQ(run("denoise.queue", "{}"), bad("denoise.queue",
                                              "no denoise model is chosen: install one first "
                                              "(`denoise.models.download` or `denoise.models.install`)"));
    choose_model();
    // One bad entry refuses the whole list, and its index counts from zero. The good raws[0]
    // before it is not queued either: the next call still counts it as added.
    EXPECT_EQ(run("denoise.queue", fmt::format(R"({{"ids":[{},"x"]}})", raws[0].value)),
              bad("denoise.queue", R"(`ids[1]` must be a photo id, not "x")"));
    // raws[0] is named twice but queued once, so three ids give 2 added.
    const auto ids = fmt::format(R"({{"ids":[{},{},{}]}})", raws[0].value, raws[2].value, raws[0].value);
    auto result = json::parse(run("denoise.queue", ids));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->find("added")->as_u64(), 2u);
    EXPECT_EQ(result->find("queued")->as_u64(), 2u);
    EXPECT_EQ(json::parse(run("denoise.queue", R"({"ids":[]})"))->find("added")->as_u64(), 0u);
    EXPECT_EQ(run("denoise.queue", R"({"scope":"WithAmount"})"),
              bad("denoise.queue", "unknown scope `WithAmount`: use selected, visible or withAmount"));
    // Without parameters the selection is queued. The JPEG in it is passed over without an error,
    // hence 1 added, and the new photo goes to the back.
    s.select(engine::Selection{{raws[1], jpeg}, raws[1]});
    EXPECT_EQ(json::parse(run("denoise.queue", "{}"))->find("added")->as_u64(), 1u);
    EXPECT_EQ(queue(), (std::vector<PhotoId>{raws[0], raws[2], raws[1]}));

    // The queue is raws[0], raws[2], raws[1], so one photo is ahead of raws[2].
    const auto status = json::parse(run("denoise.status", fmt::format(R"({{"id":{}}})", raws[2].value)));
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_string(*status->find("photo")), R"({"ahead":1,"state":"queued"})");
    EXPECT_EQ(json::to_string(*status->find("model")), R"({"id":"m","name":"N"})");
    EXPECT_EQ(status->find("productsDir")->as_string(), (dir.path / "lib.vmlx" / "denoise").string());
    // 20 GB is counted in units of 1024 cubed: 20 * 1073741824 = 21474836480.
    EXPECT_EQ(json::to_string(*status->find("cache")), R"({"bytes":0,"files":0,"limitBytes":21474836480})");
    EXPECT_EQ(json::to_string(*status->find("device")), R"({"kind":"none"})");
    EXPECT_TRUE(status->find("running")->is_null());
    // A text id names no photo: refused, not read as the status of none.
    EXPECT_EQ(run("denoise.status", R"({"id":"7"})"),
              bad("denoise.status", R"(`id` must be a photo id, not "7")"));

    // Sets up a running job by hand and queues the same photo a second time. Cancelling raws[0]
    // then counts 3: its two queue entries and the running job.
    state(s).running.emplace();
    state(s).running->photo = raws[0];
    state(s).queue.push_back(raws[0]);
    EXPECT_EQ(run("denoise.cancel", fmt::format(R"({{"id":{}}})", raws[0].value)), R"({"cancelled":3})");
    state(s).running->progress->cancel = false;
    // With `all` false the running job alone is cancelled, and the two queued photos stay.
    EXPECT_EQ(run("denoise.cancel", R"({"all":false})"), R"({"cancelled":1})");
    EXPECT_EQ(queue().size(), 2u);
    // An id that is no photo id cancels nothing; without one, everything is cancelled.
    EXPECT_EQ(run("denoise.cancel", R"({"id":"x"})"),
              bad("denoise.cancel", R"(`id` must be a photo id, not "x")"));
    EXPECT_EQ(queue().size(), 2u);
    // Two queued photos and the running job make 3. The job is counted although the call above
    // already cancelled it, because nothing here has taken it out of the state.
    EXPECT_EQ(run("denoise.cancel", "{}"), R"({"cancelled":3})");
    EXPECT_TRUE(queue().empty());

    (void)s.close_library();
    s.drop_library();
    EXPECT_EQ(run("denoise.queue", "{}"),
              bad("denoise.queue",
                  "denoise keeps its pictures in the library's folder: open a library on disk first"));
}

TEST_F(DenoiseCommands, ClearDeletesThePictures) {
    const fs::path cache = dir.path / "lib.vmlx" / "denoise";
    // The two .vmdn files hold 5 + 3 = 8 bytes. The .part file must be neither counted in the
    // status nor deleted by the clear.
    write_file(cache / "a.vmdn", "12345");
    write_file(cache / "b.vmdn", "123");
    write_file(cache / "c.part", "1");
    choose_model();
    refresh_active(s, true);
    // Gives the queue, the failures and the rescan flag the opposite of what is expected after the
    // clear, so that each check below can fail.
    state(s).queue = {raws[0]};
    state(s).failures[raws[1]] = {"k", "x", false};
    state(s).rescan = false;
    EXPECT_EQ(json::to_string(*json::parse(run("denoise.status", "{}"))->find("cache")),
              R"({"bytes":8,"files":2,"limitBytes":21474836480})");
    EXPECT_EQ(run("denoise.clear", "{}"), R"({"bytes":8,"deleted":2})");
    EXPECT_FALSE(fs::exists(cache / "a.vmdn"));
    EXPECT_TRUE(fs::exists(cache / "c.part"));
    EXPECT_TRUE(state(s).queue.empty());
    EXPECT_TRUE(state(s).failures.empty());
    EXPECT_TRUE(state(s).rescan);
}

}  // namespace
