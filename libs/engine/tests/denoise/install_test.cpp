/*
 * Runs the `denoise.models.install` command on a real session and checks both its reply and what
 * it leaves on disk. The fixture points the session at a temporary models folder and prepares an
 * offered model with its manifest beside it. install() reduces a reply or an error to one string,
 * and tree() lists the models folder, so a failed install can be compared with the state before
 * it. The tests go from a successful install, through refusals that copy nothing, to failures
 * after the copy that must be undone.
 */
#include <gtest/gtest.h>

#include <denoise_core/manifest.hpp>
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

// Some tests edit this text in place: they rely on the first lower-case "mean" being the id and on
// the last character being the closing brace.
constexpr std::string_view kMeanManifest =
    R"({"id":"mean","name":"Mean","version":"2","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})";

// A session with a denoise models folder and model files offered for installation.
class DenoiseInstall : public ::testing::Test {
  protected:
    // The models folder is only named here, not filled. The offered network averages its planes,
    // since one that merely enlarges fails the self-test.
    void SetUp() override {
        state(s).models_dir = models();
        write_model(offer(), true);
        write_file(offer() / "denoise-model.json", kMeanManifest);
    }

    fs::path models() const { return dir.path / "models"; }
    fs::path offer() const { return dir.path / "offer"; }
    // `more` is spliced in before the closing brace, so it must start with a comma, as in
    // `,"activate":false`. The path goes into the JSON unescaped and so must not contain quotes or
    // backslashes.
    std::string install(const fs::path& path, std::string_view more = "") {
        auto params =
            json::parse(fmt::format(R"({{"path":"{}","acknowledged":true{}}})", path.string(), more));
        EXPECT_TRUE(params);
        auto r = s.execute("denoise.models.install", std::move(*params));
        return r ? json::to_string(*r) : r.error().to_string();
    }
    // The prefix marks errors blamed on the parameters; failures such as a differing SHA-256 or an
    // unwritable record come without it.
    static std::string bad(std::string_view text) {
        return fmt::format("invalid parameters for `denoise.models.install`: {}", text);
    }
    // The models folder's entries, recursively, as relative paths.
    std::vector<std::string> tree() const {
        std::vector<std::string> out;
        if (!fs::exists(models())) return out;
        for (const auto& e : fs::recursive_directory_iterator(models()))
            out.push_back(fs::relative(e.path(), models()).string());
        // Directory iteration has no fixed order, so sorting is what makes two listings
        // comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared before the session so that it is destroyed after it, and the files outlast their
    // user.
    Folder dir;
    engine::Session s;
};

TEST_F(DenoiseInstall, InstallsChecksRecordsAndActivates) {
    const auto result = json::parse(install(offer() / "model.onnx"));
    // The install in the failure message runs only if the assertion fails, so it does not disturb
    // the passing case.
    ASSERT_TRUE(result && result->find("model")) << install(offer() / "model.onnx");
    EXPECT_EQ(result->find("model")->as_string(), "mean");
    // This and the record below are references into the parsed reply, which must stay alive while
    // they are used.
    const auto& row = *result->find("installed");
    EXPECT_TRUE(row.find("selected")->as_bool());
    EXPECT_EQ(row.find("version")->as_string(), "2");
    const auto& record = *row.find("accepted");
    EXPECT_EQ(record.find("accepted")->as_string(), s.now());
    EXPECT_EQ(record.find("fileName")->as_string(), "model.onnx");
    // The manifest says nothing about commercial use, and the record shows that as unknown.
    EXPECT_EQ(record.find("commercial")->as_string(), "unknown");
    EXPECT_EQ(record.find("sha256")->as_string(), *denoise_core::hash::sha256_file(offer() / "model.onnx"));
    EXPECT_TRUE(record.find("selfTest")->find("ok")->as_bool());
    // The exact list also shows that no partial file remains; settings.json is there because the
    // install activated the model.
    EXPECT_EQ(tree(), (std::vector<std::string>{"mean", "mean/denoise-model.json", "mean/installed.json",
                                                "mean/model.onnx", "settings.json"}));
    // The record in the reply and the one stored beside the model must be the same.
    EXPECT_EQ(*json::parse(read_file(models() / "mean" / "installed.json")), record);
    EXPECT_EQ(read_file(models() / "mean" / "model.onnx"), read_file(offer() / "model.onnx"));
    EXPECT_TRUE(fs::exists(offer() / "model.onnx"));  // copied, not moved
    ASSERT_TRUE(state(s).active);
    EXPECT_EQ(state(s).active->id, "mean");
    EXPECT_NE(state(s).active->model->model, nullptr);  // the first job need not load it again

    // The same id again: refused, the first left as it was.
    EXPECT_EQ(install(offer() / "model.onnx"),
              bad("that model is already installed; remove it before installing a replacement"));
    // The five entries are those listed above, so the refused install added nothing.
    EXPECT_EQ(tree().size(), 5u);

    // Without activation the choice stays.
    write_file(models() / "settings.json", "{}");
    // The settings were just emptied, so a choice written by the next install would show. The file
    // name differs as well, so the model need not be called model.onnx.
    write_file(dir.path / "two" / "m2.onnx", read_file(offer() / "model.onnx"));
    std::string second(kMeanManifest);
    // Only the id changes, which is enough for the same network to count as another model.
    second.replace(second.find("mean"), 4, "second");
    write_file(dir.path / "two" / "denoise-model.json", second);
    EXPECT_EQ(json::to_string(
                  *json::parse(install(dir.path / "two" / "m2.onnx", R"(,"activate":false)"))->find("model")),
              "null");
    EXPECT_EQ(vm::models::denoise::read_settings(models()).model, std::nullopt);
}

TEST_F(DenoiseInstall, RefusalsBeforeAnyCopy) {
    write_file(dir.path / "empty" / "model.onnx", "");
    write_file(dir.path / "empty" / "denoise-model.json", kMeanManifest);
    write_file(dir.path / "big" / "model.onnx", "");
    // One byte more than 2 GiB (2^31 + 1), made by resizing instead of writing the data. No
    // manifest lies beside it, so the size refusal expected below must come before any complaint
    // about a missing one.
    fs::resize_file(dir.path / "big" / "model.onnx", 2'147'483'649ull);
    // The manifest beside this file is a good one, so a description alone does not make a file
    // installable.
    write_file(dir.path / "other" / "model.bin", "x");
    write_file(dir.path / "other" / "denoise-model.json", kMeanManifest);
    write_file(dir.path / "huge" / "model.onnx", "x");
    // Padded with spaces to 65537 bytes, one more than 64 KiB. Trailing spaces keep the JSON
    // valid, so it is the length that makes the manifest unusable.
    write_file(dir.path / "huge" / "denoise-model.json",
               std::string(kMeanManifest) + std::string(65537 - kMeanManifest.size(), ' '));
    const std::string unknown =
        "Velmora does not know this file. A denoise model is an .onnx file with a denoise-model.json beside "
        "it that "
        "says how to use it (see docs/denoise.md), or an archive Velmora can fetch itself "
        "(`denoise.models.download`)";
    const auto unknown_at = [&](const fs::path& p) { return fmt::format("{} (`{}`)", unknown, p.string()); };
    const auto size_of = [](const fs::path& p, std::uint64_t n) {
        return fmt::format("a model file must be between 1 byte and 2 GiB (`{}` is {} bytes)", p.string(), n);
    };
    const std::pair<fs::path, std::string> rows[] = {
        {dir.path / "empty" / "model.onnx", size_of(dir.path / "empty" / "model.onnx", 0)},
        {dir.path / "big" / "model.onnx", size_of(dir.path / "big" / "model.onnx", 2'147'483'649ull)},
        {offer(), "`" + offer().string() + "` is not a file"},
        {dir.path / "none.onnx",
         "cannot read `" + (dir.path / "none.onnx").string() + "`: No such file or directory"},
        {dir.path / "other" / "model.bin", unknown_at(dir.path / "other" / "model.bin")},
        {dir.path / "huge" / "model.onnx", unknown_at(dir.path / "huge" / "model.onnx")},
    };
    for (const auto& [path, text] : rows) EXPECT_EQ(install(path), bad(text)) << path;
    // The text "yes" does not count as true. The path names no real file, yet the licence is what
    // gets reported, so it is checked first.
    EXPECT_EQ(s.execute("denoise.models.install", *json::parse(R"({"path":"x","acknowledged":"yes"})"))
                  .error()
                  .to_string(),
              bad("the licence has not been accepted: show its terms first"));
    EXPECT_EQ(
        s.execute("denoise.models.install", *json::parse(R"({"acknowledged":true})")).error().to_string(),
        bad("missing `path`"));
    // None of the refusals above may leave anything in the models folder.
    EXPECT_TRUE(tree().empty());
}

TEST_F(DenoiseInstall, FailuresAfterTheCopyLeaveTheFolderAsItWas) {
    // A model already in use stays chosen through every failure below.
    write_model(models() / "prev", false);
    write_file(models() / "prev" / "denoise-model.json", manifest_text("prev"));
    write_file(models() / "settings.json", R"({"model":"prev"})");
    // Taken after the model in use and its setting are written, so each later comparison covers
    // them too.
    const auto before = tree();

    std::string wrong(kMeanManifest);
    // Inserted just before the closing brace. 64 hex digits make a well-formed SHA-256, so the
    // install fails on the comparison and not on the format.
    wrong.insert(wrong.size() - 1, R"(,"sha256":")" + std::string(64, 'a') + "\"");
    write_file(offer() / "denoise-model.json", wrong);
    EXPECT_EQ(install(offer() / "model.onnx"),
              "the model file is not the one its description names (its SHA-256 differs)");
    EXPECT_EQ(tree(), before);

    // A self-test failure (a network that only enlarges).
    write_model(dir.path / "plain", false);
    write_file(dir.path / "plain" / "denoise-model.json", manifest_text("plain"));
    // rfind from position 0 is a prefix test: the message must start with this text, and its
    // ending is left open.
    EXPECT_EQ(install(dir.path / "plain" / "model.onnx")
                  .rfind(bad("the model failed its self-test: it does not "), 0),
              0u);
    EXPECT_EQ(tree(), before);

    // The install record cannot be written: the model and its manifest, already in place, go again.
    write_file(offer() / "denoise-model.json", kMeanManifest);
    // Writing a file below installed.json makes that name a directory, so the record cannot be
    // written there. The model folder now exists without a model in it, which must not count as
    // already installed.
    write_file(models() / "mean" / "installed.json" / "blocker", "x");
    EXPECT_EQ(install(offer() / "model.onnx"), "could not write " +
                                                   (models() / "mean" / "installed.json").string() +
                                                   ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(models() / "mean" / "model.onnx"));
    EXPECT_FALSE(fs::exists(models() / "mean" / "denoise-model.json"));
    EXPECT_FALSE(fs::exists(models() / "mean" / "model.onnx.part"));
    // The blocker belongs to the test and is not the install's to remove, so it goes before the
    // listings are compared.
    fs::remove_all(models() / "mean");
    EXPECT_EQ(tree(), before);

    // A fault while loading ends the command; the folder goes with it.
    state(s).loader = std::make_shared<const Loader>(
        [](const fs::path&,
           const denoise_core::DenoiserManifest&) -> base::expected<std::shared_ptr<Model>, std::string> {
            // Thrown instead of returned, to show that the clean-up also runs when an exception
            // ends the command.
            throw std::runtime_error("injected fault");
        });
    // Only the exception's own words are looked for, whatever text the session puts around them.
    EXPECT_NE(install(offer() / "model.onnx").find("injected fault"), std::string::npos);
    EXPECT_EQ(tree(), before);
    EXPECT_EQ(vm::models::denoise::read_settings(models()).model, "prev");
}

}  // namespace
