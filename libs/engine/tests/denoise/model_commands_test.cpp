/*
 * Sends the denoise.models commands through Session::execute and compares the JSON or error text
 * that comes back. run() returns either as one string, value() parses a successful answer for
 * access by field, and bad() builds the text expected for refused parameters. The tests write
 * manifests, installed.json and settings.json straight into a temporary models folder, and the
 * commands read them from there. Selecting and removing must keep three things in step: the
 * answer, the active model in the session state and the saved settings.
 */
#include <gtest/gtest.h>

#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>

#include "denoise/session_state.hpp"
#include "fake_card.hpp"

namespace {

using namespace vm;
using namespace vm::engine::denoise;
using namespace denoise_test;
namespace fs = std::filesystem;

// A session whose denoise models folder the test fills.
class DenoiseModelCommands : public ::testing::Test {
  protected:
    // Only the path is set. The folder itself does not exist until a test writes a model or a
    // settings file into it.
    void SetUp() override { state(s).models_dir = models(); }

    fs::path models() const { return dir.path / "models"; }
    std::string run(std::string_view name, std::string_view params) {
        auto parsed = json::parse(params);
        EXPECT_TRUE(parsed) << params;
        auto r = s.execute(name, std::move(*parsed));
        return r ? json::to_string(*r) : r.error().to_string();
    }
    // A refused command returns plain text that does not parse as JSON, so it shows up as a failed
    // expectation and a null value. ASSERT cannot be used here because it returns void.
    json::Value value(std::string_view name, std::string_view params) {
        const std::string text = run(name, params);
        auto parsed = json::parse(text);
        EXPECT_TRUE(parsed) << text;
        return parsed ? *parsed : json::Value();
    }
    static std::string bad(std::string_view name, std::string_view text) {
        return fmt::format("invalid parameters for `{}`: {}", name, text);
    }

    // Declared before the session, so it is destroyed after it: the folder is still there while
    // the session shuts down.
    Folder dir;
    engine::Session s;
};

TEST_F(DenoiseModelCommands, ListRowsAndSettings) {
    state(s).models_dir.reset();
    EXPECT_EQ(
        run("denoise.models.list", "{}"),
        R"({"auto":true,"cacheGb":20,"dir":null,"model":null,"models":[],"productsDir":null,"runOn":"auto","runtime":true,"threads":null})");
    for (const char* name : {"denoise.models.inspect", "denoise.models.select", "denoise.models.remove",
                             "denoise.models.test"}) {
        // Inspect looks at a file the caller names and needs no models folder, so with empty
        // parameters it must complain about something else. The other three have to stop at the
        // lack of a folder even though their id is well formed.
        const bool needs_path = std::string_view(name) == "denoise.models.inspect";
        EXPECT_EQ(
            run(name, needs_path ? R"({})" : R"({"id":"m"})").find("nowhere to keep") != std::string::npos,
            !needs_path)
            << name;
    }
    state(s).models_dir = models();
    add_model(models(), "b", "b");
    add_model(models(), "a", "a");
    // The folder name and the manifest's id differ, so the list leaves this one out: three folders
    // give two rows.
    add_model(models(), "c", "other");
    write_file(models() / "b" / "installed.json", R"({"acknowledged":true})");
    // A cache size of 0 is raised to 1 in the answer, and `gpu` false with no `runOn` beside it is
    // reported as "cpu".
    write_file(models() / "settings.json", R"({"model":"b","cacheGb":0,"gpu":false})");
    const auto listed = value("denoise.models.list", "{}");
    EXPECT_EQ(listed.find("cacheGb")->as_u64(), 1u);
    EXPECT_EQ(listed.find("runOn")->as_string(), "cpu");
    EXPECT_EQ(listed.find("dir")->as_string(), models().string());
    const auto& rows = listed.find("models")->as_array();
    ASSERT_EQ(rows.size(), 2u);
    // Rows are ordered by id and not by when they were written, so `b` is second although it was
    // added first. Its installed.json comes back whole under `accepted`.
    EXPECT_EQ(
        json::to_string(rows[1]),
        R"({"accepted":{"acknowledged":true},"downloadHost":null,"id":"b","installed":true,"known":false,)"
        R"("licence":{"commercial":"unknown","name":"","notice":"","url":null},"name":"N","provenance":"",)"
        R"("selected":true,"sha256":null,"sizeBytes":null,"source":null,"tile":64,"version":"1"})");
    EXPECT_FALSE(rows[0].find("selected")->as_bool());
    EXPECT_TRUE(rows[0].find("accepted")->is_null());
    // No refresh happens in between: the list command reads the settings file again. 50000 is cut
    // to the upper limit of 10000.
    write_file(models() / "settings.json", R"({"cacheGb":50000})");
    EXPECT_EQ(value("denoise.models.list", "{}").find("cacheGb")->as_u64(), 10000u);
}

TEST_F(DenoiseModelCommands, InspectReadsOnlyTheManifest) {
    const fs::path offered = dir.path / "offer";
    // These 18 bytes are no network, so a successful answer shows that the model file is measured
    // but not parsed. The extension in capitals is accepted, and the name is returned as written.
    write_file(offered / "Net.ONNX", "not even a network");
    write_file(offered / "denoise-model.json", manifest_text("m"));
    const auto got =
        value("denoise.models.inspect", fmt::format(R"({{"path":"{}"}})", (offered / "Net.ONNX").string()));
    EXPECT_EQ(got.find("kind")->as_string(), "model");
    EXPECT_EQ(got.find("fileName")->as_string(), "Net.ONNX");
    EXPECT_EQ(got.find("sizeBytes")->as_u64(), 18u);
    EXPECT_EQ(got.find("model")->find("id")->as_string(), "m");
    EXPECT_FALSE(got.find("alreadyInstalled")->as_bool());
    // The installed model has the same id but other bytes, so `alreadyInstalled` goes by the id
    // alone.
    add_model(models(), "m", "m");
    EXPECT_TRUE(
        value("denoise.models.inspect", fmt::format(R"({{"path":"{}"}})", (offered / "Net.ONNX").string()))
            .find("alreadyInstalled")
            ->as_bool());

    write_file(dir.path / "bare" / "x.onnx", "x");
    write_file(dir.path / "broken" / "x.onnx", "x");
    write_file(dir.path / "broken" / "denoise-model.json", "{}");
    const std::string name = "denoise.models.inspect";
    // `noext` is never written, yet it gets the answer about the extension: the name is checked
    // before the disk is. The manifest itself exists, but is refused as the file to choose.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"path":1})", "missing `path`"},
        {fmt::format(R"({{"path":"{}"}})", (offered / "denoise-model.json").string()),
         "choose an .onnx file with denoise-model.json beside it"},
        {fmt::format(R"({{"path":"{}"}})", (offered / "noext").string()),
         "choose an .onnx file with denoise-model.json beside it"},
        {fmt::format(R"({{"path":"{}"}})", (dir.path / "bare" / "x.onnx").string()),
         fmt::format("denoise-model.json is missing or too large beside `{}` (No such file or directory)",
                     (dir.path / "bare" / "x.onnx").string())},
    };
    for (const auto& [params, text] : refused) EXPECT_EQ(run(name, params), bad(name, text)) << params;
    // Only the start is compared, because what follows the colon is the manifest reader's own
    // account of what is wrong.
    EXPECT_EQ(
        run(name, fmt::format(R"({{"path":"{}"}})", (dir.path / "broken" / "x.onnx").string()))
            .rfind("invalid parameters for `denoise.models.inspect`: not a denoise-model manifest: ", 0),
        0u);
}

TEST_F(DenoiseModelCommands, SelectAndRemove) {
    for (const char* id : {"a", "b", "c"}) add_model(models(), id, id);
    // Its manifest names another id, so it cannot be selected. It can still be removed further
    // down, because removing goes by the folder name.
    add_model(models(), "stray", "other");
    EXPECT_EQ(run("denoise.models.select", R"({"id":"b"})"), R"({"model":"b"})");
    ASSERT_TRUE(state(s).active);
    EXPECT_EQ(state(s).active->id, "b");
    EXPECT_EQ(run("denoise.models.select", R"({"id":7})"),
              bad("denoise.models.select", "`id` must be a model id or null"));
    EXPECT_EQ(run("denoise.models.select", R"({"id":"stray"})"),
              bad("denoise.models.select", "that denoise model is not installed"));

    // Each breaks the form of an id: a leading dot, a slash, a capital, a path upwards, too many
    // characters. Joined to the models folder, `../models` would name that folder itself, so the
    // form has to be refused before anything is deleted.
    for (const char* id :
         {".a", "a/b", "A", "../models", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_EQ(run("denoise.models.remove", fmt::format(R"({{"id":"{}"}})", id)),
                  bad("denoise.models.remove", "not a model id"))
            << id;
    // Well formed but absent, so it gets a different text from the malformed ids above.
    EXPECT_EQ(run("denoise.models.remove", R"({"id":"zz"})"),
              bad("denoise.models.remove", "that model is not installed"));
    EXPECT_EQ(run("denoise.models.remove", R"({"id":"stray"})"), R"({"model":"b","removed":"stray"})");
    // Removing the selected model passes the selection on to the first id left, here `a` out of
    // `a` and `c`. Removing one that is not selected, as with `c` below, leaves the selection
    // alone, and removing the last one ends it.
    EXPECT_EQ(run("denoise.models.remove", R"({"id":"b"})"), R"({"model":"a","removed":"b"})");
    EXPECT_FALSE(fs::exists(models() / "b"));
    EXPECT_EQ(state(s).active->id, "a");
    EXPECT_EQ(run("denoise.models.remove", R"({"id":"c"})"), R"({"model":"a","removed":"c"})");
    EXPECT_EQ(run("denoise.models.remove", R"({"id":"a"})"), R"({"model":null,"removed":"a"})");
    EXPECT_FALSE(state(s).active);

    // Removing `a` deleted its folder, so it has to be written again before it can be selected.
    add_model(models(), "a", "a");
    EXPECT_EQ(run("denoise.models.select", R"({"id":"a"})"), R"({"model":"a"})");
    // A missing id counts as null and clears the selection, whereas an id of the wrong type, such
    // as 7, is refused.
    EXPECT_EQ(run("denoise.models.select", "{}"), R"({"model":null})");
    EXPECT_EQ(vm::models::denoise::read_settings(models()).model, std::nullopt);
}

TEST_F(DenoiseModelCommands, TestRecordsTheOutcome) {
    // An enlarging network fails "takes noise down"; an averaging one with a matched gain passes.
    write_model(models() / "plain", false);
    write_file(models() / "plain" / "denoise-model.json", manifest_text("plain"));
    write_file(models() / "plain" / "installed.json", R"({"acknowledged":true})");
    write_model(models() / "mean", true);
    write_file(models() / "mean" / "denoise-model.json",
               R"({"id":"mean","name":"N","version":"1","domain":"bayerToRgb","tile":64,"overlap":16,)"
               R"("gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})");
    write_file(models() / "mean" / "installed.json", R"({"acknowledged":true})");
    write_model(models() / "norecord", false);
    write_file(models() / "norecord" / "denoise-model.json", manifest_text("norecord"));
    write_file(models() / "settings.json", R"({"runOn":"cpu"})");
    // The models and the settings were written without the session knowing, so its active state is
    // brought up to date before the commands run.
    refresh_active(s, true);

    const auto failed = value("denoise.models.test", R"({"id":"plain"})");
    EXPECT_FALSE(failed.find("ok")->as_bool());
    const std::string why = failed.find("result")->as_string();
    EXPECT_EQ(why.rfind("the model failed its self-test: it does not takes noise down", 0), 0u) << why;
    const auto record = json::parse(read_file(models() / "plain" / "installed.json"));
    ASSERT_TRUE(record);
    // The outcome is added to the record that was there: the acknowledgement from before the test
    // has to survive.
    EXPECT_TRUE(record->find("acknowledged")->as_bool());
    // `why` is pasted in unescaped, which works as long as the text holds no quote or backslash.
    EXPECT_EQ(json::to_string(*record->find("selfTest")), R"({"error":")" + why + R"(","ok":false})");

    const auto passed = value("denoise.models.test", R"({"id":"mean"})");
    ASSERT_TRUE(passed.find("ok") != nullptr && passed.find("ok")->as_bool()) << json::to_string(passed);
    EXPECT_EQ(json::to_string(*passed.find("result")->find("device")),
              R"({"kind":"cpu","reason":"the processor is chosen in Settings","retry":false})");
    const auto stored = json::parse(read_file(models() / "mean" / "installed.json"));
    ASSERT_TRUE(stored);
    // A passed test stores its whole result, the same value the command returned, while a failed
    // one stores just `error` and `ok`.
    EXPECT_EQ(*stored->find("selfTest"), *passed.find("result"));

    // The test still runs and reports its failure, but a model without installed.json does not get
    // one from it.
    EXPECT_FALSE(value("denoise.models.test", R"({"id":"norecord"})").find("ok")->as_bool());
    EXPECT_FALSE(fs::exists(models() / "norecord" / "installed.json"));
    EXPECT_EQ(run("denoise.models.test", R"({"id":"zz"})"),
              bad("denoise.models.test", "that model is not installed"));
    EXPECT_EQ(run("denoise.models.test", R"({})"), bad("denoise.models.test", "missing `id`"));
}

}  // namespace
