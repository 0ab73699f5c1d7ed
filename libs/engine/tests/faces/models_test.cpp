#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <base/temp_file.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <engine/commands/command.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <faces/hash.hpp>
#include <faces/known.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <models/faces/settings.hpp>
#include <string_view>
#include <thread>
#include <utility>

#include "../denoise/model_folder.hpp"
#include "../run_command.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"

namespace {

using namespace vm::engine;
using denoise_test::Folder;
using denoise_test::read_file;
using denoise_test::write_file;
using face_test::embedder_bytes;
namespace fs = std::filesystem;
namespace json = vm::json;
using vm::engine::test_commands::error_of;
using vm::engine::test_commands::run;
namespace fm = vm::engine::cmd::face_models;
namespace mfaces = vm::models::faces;

// The rename that would give the install record its written bytes fails, once when armed.
std::atomic<bool> g_record_rename_fails{false};
int fail_record_rename(const fs::path& target) {
    return target.filename() == "installed.json" && g_record_rename_fails.exchange(false) ? EIO : 0;
}

std::string quoted(const fs::path& p) {
    return json::to_string(json::Value(p.string()));
}

struct FaceModels : ::testing::Test {
    Folder tmp;
    fs::path models = tmp.path / "models";
    Session session;
    void SetUp() override {
        faces::state(session).models_dir = models;
        session.use_clock([] { return std::string("2026-01-31T09:05:07"); });
    }
};

TEST_F(FaceModels, ListWithoutFolderAndWithAMissingOne) {
    Session bare;
    const json::Value none = run(bare, "faces.models.list", "{}");
    EXPECT_TRUE(none.find("dir")->is_null());
    EXPECT_FALSE(none.find("enabled")->as_bool());
    EXPECT_TRUE(none.find("embedder")->is_null());
    EXPECT_TRUE(none.find("catalog")->find("path")->is_null());
    const auto& rows = none.find("models")->as_array();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].find("id")->as_string(), "yunet-2023mar");
    EXPECT_EQ(rows[0].find("role")->as_string(), "detector");
    for (const auto& r : rows) EXPECT_FALSE(r.find("installed")->as_bool());

    const json::Value missing = run(session, "faces.models.list", "{}");
    EXPECT_EQ(missing.find("dir")->as_string(), models.string());
    EXPECT_EQ(missing.find("catalog")->find("path")->as_string(), (models / "catalog.json").string());
    EXPECT_EQ(missing.find("models")->as_array().size(), 3U);
}

TEST_F(FaceModels, InstallListInspectSelectEnableRemove) {
    const fs::path file = tmp.path / "my-face-net.onnx";
    write_file(file, embedder_bytes());
    const json::Value inspected = run(session, "faces.models.inspect", "{\"path\":" + quoted(file) + "}");
    ASSERT_EQ(inspected.find("kind")->as_string(), "draft") << json::to_string(inspected);
    EXPECT_EQ(inspected.find("assumptions")->as_array().size(), 3U);
    EXPECT_FALSE(inspected.find("alreadyInstalled")->as_bool());
    const std::string id = inspected.find("model")->find("id")->as_string();
    EXPECT_EQ(inspected.find("sha256")->as_string(), *vm::faces::hash::sha256_file(file.string()));

    const json::Value installed =
        run(session, "faces.models.install", "{\"acknowledged\":true,\"path\":" + quoted(file) + "}");
    EXPECT_EQ(json::to_string(*installed.find("active")), "{\"embedder\":\"" + id + "\",\"enabled\":true}");
    const json::Value& model_row = *installed.find("installed");
    EXPECT_TRUE(model_row.find("selected")->as_bool());
    EXPECT_FALSE(model_row.find("known")->as_bool());
    EXPECT_TRUE(model_row.find("downloadHost")->is_null());
    const json::Value& record = *model_row.find("accepted");
    EXPECT_EQ(record.find("acceptedAt")->as_string(), "2026-01-31T09:05:07");
    EXPECT_EQ(record.find("fileName")->as_string(), "my-face-net.onnx");
    EXPECT_TRUE(record.find("selfTest")->find("ok")->as_bool());
    EXPECT_TRUE(fs::exists(file));  // copied, not moved
    EXPECT_EQ(read_file(models / id / "model.onnx"), read_file(file));
    EXPECT_FALSE(fs::exists(models / id / "model.onnx.part"));

    EXPECT_TRUE(run(session, "faces.models.inspect", "{\"path\":" + quoted(file) + "}")
                    .find("alreadyInstalled")
                    ->as_bool());
    const json::Value listed = run(session, "faces.models.list", "{}");
    const auto& rows = listed.find("models")->as_array();
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[3].find("id")->as_string(), id);
    EXPECT_TRUE(rows[3].find("installed")->as_bool());
    EXPECT_EQ(listed.find("embedder")->as_string(), id);

    // A detector folder written by hand: not a recognition model to choose, nor one with a self-test.
    fs::create_directories(models / "yunet-2023mar");
    write_file(models / "yunet-2023mar" / "model.onnx", "x");
    write_file(models / "yunet-2023mar" / "face-model.json",
               vm::faces::manifest::write(vm::faces::known::yunet()));
    EXPECT_EQ(error_of(session, "faces.models.select", R"({"id":"yunet-2023mar"})"),
              "invalid parameters for `faces.models.select`: that recognition model is not installed");
    EXPECT_EQ(error_of(session, "faces.models.select", R"({"id":7})"),
              "invalid parameters for `faces.models.select`: `id` must be a model id or null");
    EXPECT_EQ(error_of(session, "faces.models.test", R"({"id":"yunet-2023mar"})"),
              "invalid parameters for `faces.models.test`: only recognition models have a self-test");
    EXPECT_TRUE(
        run(session, "faces.models.list", "{}").find("models")->as_array()[0].find("installed")->as_bool());

    const json::Value tested = run(session, "faces.models.test", "{\"id\":\"" + id + "\"}");
    EXPECT_TRUE(tested.find("ok")->as_bool());
    EXPECT_TRUE(
        json::parse(read_file(models / id / "installed.json"))->find("selfTest")->find("ok")->as_bool());

    // The switch toggles without a value and takes a boolean; "yes" toggles.
    EXPECT_FALSE(run(session, "faces.enable", "{}").find("enabled")->as_bool());
    EXPECT_TRUE(run(session, "faces.enable", R"({"enabled":"yes"})").find("enabled")->as_bool());
    EXPECT_TRUE(run(session, "faces.enable", R"({"enabled":true})").find("enabled")->as_bool());
    EXPECT_TRUE(run(session, "faces.models.select", R"({"id":null})").find("embedder")->is_null());
    EXPECT_EQ(mfaces::read_settings(models), (mfaces::Settings{true, std::nullopt}));
    run(session, "faces.models.select", "{\"id\":\"" + id + "\"}");

    // Removing the detector keeps the choice and does not rewrite the settings; removing the chosen
    // model leaves no recogniser, so the choice is cleared and the switch kept.
    const auto settings_before = fs::last_write_time(models / "settings.json");
    const json::Value removed = run(session, "faces.models.remove", R"({"id":"yunet-2023mar"})");
    EXPECT_EQ(removed.find("embedder")->as_string(), id);
    EXPECT_EQ(fs::last_write_time(models / "settings.json"), settings_before);
    EXPECT_TRUE(run(session, "faces.models.remove", "{\"id\":\"" + id + "\"}").find("embedder")->is_null());
    EXPECT_EQ(mfaces::read_settings(models), (mfaces::Settings{true, std::nullopt}));
    EXPECT_FALSE(fs::exists(models / id));
    const struct {
        std::string params;
        std::string error;
    } refusals[] = {
        {"{}", "missing `id`"},
        {R"({"id":"../x"})", "not a model id"},
        {R"({"id":"gone"})", "that model is not installed"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(error_of(session, "faces.models.remove", r.params),
                  "invalid parameters for `faces.models.remove`: " + r.error);
}

TEST_F(FaceModels, InstallRefusalsCreateNothing) {
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    write_file(tmp.path / "empty.onnx", "");
    write_file(tmp.path / "text.onnx", "{ not a model");
    fs::create_directories(tmp.path / "folder.onnx");
    const std::string at = "invalid parameters for `faces.models.install`: ";
    const std::string licence =
        "the licence has not been accepted: show the user its terms and pass `acknowledged: true` once they "
        "agree";
    const struct {
        std::string params;
        std::string error;
    } rows[] = {
        {"{}", at + "missing `path`"},
        {"{\"path\":" + quoted(good) + "}", at + licence},
        {"{\"acknowledged\":false,\"path\":" + quoted(good) + "}", at + licence},
        {"{\"acknowledged\":\"true\",\"path\":" + quoted(good) + "}", at + licence},
        {"{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "empty.onnx") + "}",
         at + "a model file must be between 1 byte and 512 MiB"},
        {"{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "folder.onnx") + "}",
         at + "`" + (tmp.path / "folder.onnx").string() + "` is not a file"},
        {"{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "nope.onnx") + "}",
         at + "cannot read `" + (tmp.path / "nope.onnx").string() + "`: No such file or directory"},
        {"{\"path\":" + quoted(tmp.path / "text.onnx") + "}",
         at + "this model cannot be used yet: not an ONNX model: "},
    };
    for (const auto& row : rows) {
        const std::string error = error_of(session, "faces.models.install", row.params);
        EXPECT_EQ(error.substr(0, row.error.size()), row.error) << row.params;
        EXPECT_FALSE(fs::exists(models)) << row.params;
    }
    // A file of exactly 512 MiB passes the size check (sparse; refused later as not ONNX).
    const fs::path big = tmp.path / "big.onnx";
    write_file(big, "x");
    fs::resize_file(big, vm::faces::manifest::kMaxModelBytes);
    const json::Value inspected = run(session, "faces.models.inspect", "{\"path\":" + quoted(big) + "}");
    EXPECT_EQ(inspected.find("kind")->as_string(), "unsupported");
    EXPECT_TRUE(inspected.find("model")->is_null());
    EXPECT_EQ(inspected.find("sizeBytes")->as_u64(), vm::faces::manifest::kMaxModelBytes);
}

// The answer of an installation on its own thread, collected as the frame loop collects it.
faces::InstallAnswer install_on_thread(Session& session, const std::string& params) {
    constexpr auto kPollGap = std::chrono::milliseconds(5);
    constexpr int kPolls = 12'000;
    auto started = fm::install_later(session, vm::test_json::parse(params));
    if (!started) return vm::base::unexpected(started.error().to_string());
    for (int i = 0; i < kPolls && !fm::collect_install(session); ++i) std::this_thread::sleep_for(kPollGap);
    auto answer = started->try_recv();
    if (!answer) return vm::base::unexpected(std::string("no answer"));
    return std::move(*answer);
}

// An install answer without the self-test's running times, which differ from run to run.
json::Value without_timings(json::Value answer) {
    if (json::Value* installed = answer.find("installed"))
        if (json::Value* accepted = installed->find("accepted"))
            if (json::Value* test = accepted->find("selfTest"); test != nullptr && test->is_object())
                for (const char* key : {"embedMs", "loadMs"}) test->set(key, json::Value());
    return answer;
}

// An installation on its own thread answers what the command answers on the calling thread, for a model
// that installs and for each refusal; one runs at a time.
TEST_F(FaceModels, AnInstallOnItsThreadAnswersAsTheCommand) {
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    write_file(tmp.path / "text.onnx", "{ not a model");
    fs::create_directories(tmp.path / "folder.onnx");
    const std::string rows[] = {
        "{\"acknowledged\":true,\"path\":" + quoted(good) + "}",
        "{\"acknowledged\":true,\"activate\":false,\"path\":" + quoted(good) + "}",
        "{}",
        "{\"path\":" + quoted(good) + "}",
        "{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "folder.onnx") + "}",
        "{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "nope.onnx") + "}",
        "{\"acknowledged\":true,\"path\":" + quoted(tmp.path / "text.onnx") + "}",
    };
    for (const std::string& params : rows) {
        SCOPED_TRACE(params);
        // Each in a session of its own, with its own model folder.
        Folder here, there;
        Session threaded, direct;
        for (auto [s, folder] : {std::pair{&threaded, &here}, std::pair{&direct, &there}}) {
            faces::state(*s).models_dir = folder->path / "models";
            s->use_clock([this] { return session.now(); });
        }
        auto want = direct.execute("faces.models.install", vm::test_json::parse(params));
        const auto got = install_on_thread(threaded, params);
        ASSERT_EQ(got.has_value(), want.has_value()) << (got ? json::to_string(*got) : got.error());
        if (want)
            EXPECT_EQ(json::to_string(without_timings(*got)), json::to_string(without_timings(*want)));
        else
            EXPECT_EQ(got.error(), want.error().to_string());
        EXPECT_EQ(mfaces::read_settings(here.path / "models"), mfaces::read_settings(there.path / "models"));
        EXPECT_EQ(fs::exists(here.path / "models"), fs::exists(there.path / "models"));
        EXPECT_FALSE(faces::state(threaded).pending_install);
    }

    // A second installation while one runs is refused; the first still answers.
    auto first = fm::install_later(session, vm::test_json::parse(rows[0]));
    ASSERT_TRUE(first);
    auto second = fm::install_later(session, vm::test_json::parse(rows[0]));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().to_string(),
              "invalid parameters for `faces.models.install`: another face model is being installed");
    while (!fm::collect_install(session)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto answered = first->try_recv();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->has_value());
}

// An installation the control channel asks for is a job of the driver, started from the command's row:
// refused with the command's text before it starts, and answered, once the face work has collected it,
// with what the command answers.
TEST_F(FaceModels, AnInstallAsAJobOfTheDriverAnswersAsTheCommand) {
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    const std::string params = "{\"acknowledged\":true,\"path\":" + quoted(good) + "}";
    Folder there;
    Session direct;
    faces::state(direct).models_dir = there.path / "models";
    direct.use_clock([this] { return session.now(); });
    const auto want = direct.execute("faces.models.install", vm::test_json::parse(params));
    ASSERT_TRUE(want) << want.error().to_string();

    jobs::Driver driver;
    jobs::DriverHost host;
    int resumed = 0;
    host.resume_held = [&resumed] { ++resumed; };
    const CommandSpec* row = cmd::find("faces.models.install");
    ASSERT_NE(row, nullptr);
    const auto refused = driver.start(session, *row, json::Value::object(), host);
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error(),
              direct.execute("faces.models.install", json::Value::object()).error().to_string());
    auto started = driver.start(session, *row, vm::test_json::parse(params), host);
    ASSERT_TRUE(started);
    ASSERT_TRUE(*started) << started->error();
    auto& answer = **started;
    const auto second = driver.start(session, *row, vm::test_json::parse(params), host);
    ASSERT_TRUE(second);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error(),
              "invalid parameters for `faces.models.install`: another face model is being installed");
    // The driver's steps answer nothing until the installation is collected.
    driver.step_jobs(session, host);
    while (!fm::collect_install(session)) {
        EXPECT_EQ(answer.try_recv().error(), vm::base::RecvError::empty);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(answer.try_recv().error(), vm::base::RecvError::empty) << "answered by the driver's step";
    driver.step_jobs(session, host);
    const auto got = answer.try_recv();
    ASSERT_TRUE(got) << static_cast<int>(got.error());
    ASSERT_TRUE(got->has_value()) << got->error();
    EXPECT_EQ(json::to_string(without_timings(**got)), json::to_string(without_timings(*want)));
    EXPECT_EQ(resumed, 1) << "the held requests go on once it has answered";
}

// The recognition model an installation made the one in use is the embedder its self-test loaded: the
// pump that follows (on the frame thread, in the program) reads no model file, on either road. The
// model file is spoiled after the installation to show it; a later load, once the library changed,
// reads the file again and finds it spoiled.
TEST_F(FaceModels, ThePumpAfterAnInstallUsesTheModelTheInstallLoaded) {
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    const std::string params = "{\"acknowledged\":true,\"path\":" + quoted(good) + "}";
    const auto on_thread = [&](Session& s) { return install_on_thread(s, params); };
    const auto by_command = [&](Session& s) -> faces::InstallAnswer {
        auto done = s.execute("faces.models.install", vm::test_json::parse(params));
        if (!done) return vm::base::unexpected(done.error().to_string());
        return std::move(*done);
    };
    for (const auto& install : {std::function<faces::InstallAnswer(Session&)>(on_thread),
                                std::function<faces::InstallAnswer(Session&)>(by_command)}) {
        Folder here;
        Session s;
        faces::state(s).models_dir = here.path / "models";
        const auto installed = install(s);
        ASSERT_TRUE(installed) << installed.error();
        const std::string id = installed->find("active")->find("embedder")->as_string();
        write_file(here.path / "models" / id / "model.onnx", "spoiled");
        EXPECT_EQ(json::to_string(*run(s, "faces.pump", "{}").find("active")), "true");
        faces::state(s).library_changed();
        EXPECT_EQ(json::to_string(run(s, "faces.pump", "{}")), "{\"active\":false}");
    }

    // A model installed and then not chosen after all: its loaded embedder is not kept.
    Folder here;
    Session s;
    faces::state(s).models_dir = here.path / "models";
    ASSERT_TRUE(on_thread(s));
    EXPECT_TRUE(faces::state(s).installed);
    run(s, "faces.models.select", R"({"id":null})");
    EXPECT_EQ(json::to_string(run(s, "faces.pump", "{}")), "{\"active\":false}");
    EXPECT_FALSE(faces::state(s).installed);
}

// Polls `reading_model` until the model in use has been read from its file on its own thread; whether it
// ended.
bool read_in_time(Session& s) {
    constexpr int kPolls = 12'000;
    for (int i = 0; i < kPolls; ++i) {
        if (!vm::engine::cmd::face_recognize::reading_model(s)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The model in use, read from its file by a later session (the program started again), is read off the
// calling thread when asked whether the pump would wait for it: the pump that follows runs on it with its
// usual answer, and a command that needs the model (faces.index) waits for that same read. A spoiled file
// ends its read with the pump resting and inactive, as after its own failed load.
TEST_F(FaceModels, ThePumpsModelInUseIsReadOffTheCallingThread) {
    namespace fr = vm::engine::cmd::face_recognize;
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    const json::Value installed =
        run(session, "faces.models.install", "{\"acknowledged\":true,\"path\":" + quoted(good) + "}");
    const std::string id = installed.find("active")->find("embedder")->as_string();
    const auto later = [&] {
        auto s = std::make_unique<Session>();
        faces::state(*s).models_dir = models;
        return s;
    };

    const auto waiting = later();
    (void)fr::reading_model(*waiting);
    const json::Value indexed = run(*waiting, "faces.index", R"({"budgetMs":0})");
    EXPECT_TRUE(indexed.find("model")->as_string().starts_with(id + "@")) << json::to_string(indexed);
    EXPECT_FALSE(faces::state(*waiting).loading);
    EXPECT_FALSE(fr::reading_model(*waiting));

    const auto pumping = later();
    ASSERT_TRUE(read_in_time(*pumping));
    EXPECT_TRUE(faces::state(*pumping).model);
    const json::Value pumped = run(*pumping, "faces.pump", "{}");
    EXPECT_EQ(json::to_string(*pumped.find("active")), "true");
    EXPECT_EQ(pumped.find("loading"), nullptr) << json::to_string(pumped);
    // The typed step the interface takes reports what the command answered.
    const auto report = fr::indexing::step_pump(*pumping, vm::engine::faces::worker::kNormal);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->active);
    EXPECT_EQ(report->indexed_faces, pumped.find("indexedFaces")->as_u64());
    EXPECT_EQ(report->searched_photos, pumped.find("searchedPhotos")->as_u64());
    EXPECT_EQ(report->workers, pumped.find("workers")->as_u64());

    write_file(models / id / "model.onnx", "spoiled");
    const auto spoiled = later();
    ASSERT_TRUE(read_in_time(*spoiled));
    EXPECT_TRUE(faces::state(*spoiled).retry_at);
    EXPECT_EQ(json::to_string(run(*spoiled, "faces.pump", "{}")), "{\"active\":false}");
    const auto resting = fr::indexing::step_pump(*spoiled, vm::engine::faces::worker::kNormal);
    ASSERT_TRUE(resting);
    EXPECT_FALSE(resting->active);

    // Recognition off: nothing is read.
    run(session, "faces.enable", R"({"enabled":false})");
    const auto off = later();
    EXPECT_FALSE(fr::reading_model(*off));
    EXPECT_FALSE(faces::state(*off).loading);
}

// An installation on its own thread also makes the model the one in use there: the settings (written
// with their sync to the disk) name it before the installation is collected, and collecting it, which
// the program does on the frame thread, writes them no more.
TEST_F(FaceModels, AnInstallOnItsThreadWritesTheSettingsOnItsThread) {
    constexpr auto kPollGap = std::chrono::milliseconds(5);
    constexpr int kPolls = 12'000;
    const fs::path good = tmp.path / "net.onnx";
    write_file(good, embedder_bytes());
    auto started = fm::install_later(
        session, vm::test_json::parse("{\"acknowledged\":true,\"path\":" + quoted(good) + "}"));
    ASSERT_TRUE(started);
    for (int i = 0; i < kPolls && !mfaces::read_settings(models).embedder; ++i)
        std::this_thread::sleep_for(kPollGap);
    const mfaces::Settings chosen = mfaces::read_settings(models);
    ASSERT_TRUE(chosen.embedder) << "the installation's thread did not make the model the one in use";
    EXPECT_TRUE(chosen.enabled);
    const auto written = fs::last_write_time(models / fm::kSettingsFile);
    struct stat before {};
    ASSERT_EQ(::stat((models / fm::kSettingsFile).c_str(), &before), 0);
    for (int i = 0; i < kPolls && !fm::collect_install(session); ++i) std::this_thread::sleep_for(kPollGap);
    const auto answer = started->try_recv();
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(answer->value().find("active")->find("embedder")->as_string(), *chosen.embedder);
    struct stat after {};
    ASSERT_EQ(::stat((models / fm::kSettingsFile).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the settings were written again when collected";
    EXPECT_EQ(fs::last_write_time(models / fm::kSettingsFile), written);
    EXPECT_EQ(mfaces::read_settings(models), chosen);
}

// A reinstall that fails after the new model took its name puts the earlier model back, so the model
// file never sits beside another file's manifest and digest.
TEST_F(FaceModels, FailedReinstallKeepsTheEarlierModelWhole) {
    const fs::path first = tmp.path / "first.onnx";
    const fs::path second = tmp.path / "second.onnx";
    write_file(first, embedder_bytes(0.3F));
    write_file(second, embedder_bytes(0.9F));
    // The catalogue names one id; its digest changes between the two installations.
    const auto catalogue = [&](const fs::path& file) {
        const std::string digest = *vm::faces::hash::sha256_file(file.string());
        write_file(models / "catalog.json",
                   face_test::catalogue_json("cat-net", "https://models.example/cat.onnx", digest,
                                             fs::file_size(file)));
    };
    catalogue(first);
    const json::Value installed =
        run(session, "faces.models.install", "{\"acknowledged\":true,\"path\":" + quoted(first) + "}");
    ASSERT_EQ(installed.find("installed")->find("id")->as_string(), "cat-net") << json::to_string(
        run(session, "faces.models.list", "{}").find("catalog")->find("errors")->as_array()[0]);
    EXPECT_TRUE(installed.find("installed")->find("fromCatalog")->as_bool());
    EXPECT_EQ(installed.find("installed")->find("downloadHost")->as_string(), "models.example");
    const fs::path folder = models / "cat-net";
    const std::string model_before = read_file(folder / "model.onnx");
    const std::string manifest_before = read_file(folder / "face-model.json");
    const std::string record_before = read_file(folder / "installed.json");

    catalogue(second);
    session.use_clock([] { return std::string("2026-02-01T10:00:00"); });
    g_record_rename_fails = true;  // the record cannot be written
    vm::base::set_before_rename(&fail_record_rename);
    const std::string error =
        error_of(session, "faces.models.install", "{\"acknowledged\":true,\"path\":" + quoted(second) + "}");
    vm::base::set_before_rename(nullptr);
    EXPECT_EQ(error.substr(0, 15), "could not write");
    EXPECT_EQ(read_file(folder / "model.onnx"), model_before);
    EXPECT_EQ(read_file(folder / "face-model.json"), manifest_before);
    EXPECT_EQ(read_file(folder / "installed.json"), record_before);
    EXPECT_FALSE(fs::exists(folder / "model.onnx.part"));
    EXPECT_FALSE(fs::exists(folder / "model.onnx.old"));

    run(session, "faces.models.install", "{\"acknowledged\":true,\"path\":" + quoted(second) + "}");
    EXPECT_EQ(read_file(folder / "model.onnx"), read_file(second));
    EXPECT_NE(read_file(folder / "face-model.json"), manifest_before);
    EXPECT_NE(read_file(folder / "installed.json").find("2026-02-01T10:00:00"), std::string::npos);
}

TEST_F(FaceModels, CatalogueOfTooManyBytesIsEmptyWithItsProblem) {
    write_file(models / "catalog.json", std::string(262'145, ' '));
    const json::Value listed = run(session, "faces.models.list", "{}");
    EXPECT_EQ(listed.find("catalog")->find("models")->as_u64(), 0U);
    ASSERT_EQ(listed.find("catalog")->find("errors")->as_array().size(), 1U);
    EXPECT_EQ(listed.find("catalog")->find("errors")->as_array()[0].as_string(),
              "catalog.json is larger than 256 KB: not read");
}

}  // namespace
