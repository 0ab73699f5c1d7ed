// The AI model dialogs and the Faces and AI Denoise settings tabs end to end: the built program on a
// library of a JPEG and a small DNG, with its denoise and face models kept in the test's own folders and a
// fake `zenity` answering the file dialogs. A denoise model file is picked, its terms accepted and
// installed in the background, then turned off, used again and removed; the face tab's download and file
// dialogs show a known model, a draft and a file that cannot be used. Runs without a window and, under Xvfb
// (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts, in English and French.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <ui/shell/control.hpp>
#include <vector>

#include "denoise/fake_card.hpp"
#include "faces/face_nets.hpp"
#include "onnx_writer.hpp"
#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::models_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::FrameWatch;

constexpr std::string_view kMeanManifest =
    R"({"id":"mean","name":"Mean","version":"2","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("licence":{"name":"MIT","commercial":"yes","notice":"Test network made by the tests."},)"
    R"("provenance":"Made by the tests","gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})";

// A fake `zenity` on the PATH that answers at once with the text of its "answer" file.
struct AnsweringZenity {
    fs::path bin;
    explicit AnsweringZenity(const fs::path& folder) : bin(folder / "bin") {
        fs::create_directories(bin);
        testing::spit(bin / "zenity", "#!/bin/sh\nanswer=$(cat \"" + (bin / "answer").string() +
                                          "\")\n[ -n \"$answer\" ] || exit 1\nprintf '%s\\n' \"$answer\"\n");
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        answer("");
    }
    void answer(const std::string& text) const { testing::spit(bin / "answer", text); }
};

// The sample pair with its own model folders and the files the dialogs are given.
struct ModelsLibrary : testing::SamplePairLibrary {
    AnsweringZenity zenity{home.path};
    fs::path denoise_models = home.path / "denoise-models";
    fs::path face_models = home.path / "face-models";
    fs::path network = home.path / "offer" / "model.onnx";
    fs::path face_network = home.path / "faces" / "cat-net.onnx";
    fs::path junk = home.path / "junk.onnx";
    ModelsLibrary() {
        env = {"VELMORA_DENOISE_MODELS=" + denoise_models.string(),
               "VELMORA_FACE_MODELS=" + face_models.string(),
               "PATH=" + zenity.bin.string() + ":/usr/bin:/bin"};
        denoise_test::write_model(network.parent_path(), true);
        testing::spit(network.parent_path() / "denoise-model.json", std::string(kMeanManifest));
        fs::create_directories(face_network.parent_path());
        testing::spit(face_network, face_test::embedder_bytes());
        testing::spit(junk, "not a model");
    }
};

struct ModelsRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    bool gone(std::string_view name) {
        return !until([&] { return rect_of(name).has_value(); }, [](bool present) { return !present; });
    }
    // The settings window at one tab.
    void tab(std::string_view id) { command("app.settings", fmt::format(R"({{"tab":"{}"}})", id)); }
    std::string chosen_denoise_model() {
        const json::Value& model = at(command("denoise.models.list"), {"model"});
        return model.is_string() ? model.as_string() : "";
    }
};

void denoise_tab_flow(ModelsLibrary& lib, ModelsRemote& r, const std::string& tag) {
    r.tab("denoise");
    ASSERT_TRUE(r.wait_for("denoise:installFile"));
    r.shot(lib, "models-denoise-empty-" + tag);

    // A picked file opens the dialog with its terms; nothing happens until the box is ticked.
    lib.zenity.answer(lib.network.string());
    r.click("denoise:installFile");
    ASSERT_TRUE(r.wait_for("check:denoiseModel.accept"));
    r.shot(lib, "models-denoise-dialog-" + tag);
    r.click("button:dialogOk");
    EXPECT_FALSE(fs::exists(lib.denoise_models / "mean")) << "the dialog's confirm is off until accepted";
    r.click("check:denoiseModel.accept");
    r.click("button:dialogOk");

    // Installed in the background: the tab comes back with the model in use.
    ASSERT_TRUE(r.wait_for("denoise:off:mean"));
    EXPECT_EQ(r.chosen_denoise_model(), "mean");
    EXPECT_TRUE(fs::exists(lib.denoise_models / "mean" / "model.onnx"));
    EXPECT_TRUE(fs::exists(lib.network)) << "a picked file is copied, not moved";
    EXPECT_EQ(json::to_string(r.command("denoise.models.downloads")), R"({"downloads":[],"running":false})")
        << "the pump cleared the finished installation";
    r.shot(lib, "models-denoise-installed-" + tag);

    // Turn off, Use, Remove.
    r.click("denoise:off:mean");
    ASSERT_TRUE(r.wait_for("denoise:use:mean"));
    EXPECT_EQ(r.chosen_denoise_model(), "");
    r.shot(lib, "models-denoise-off-" + tag);
    r.click("denoise:use:mean");
    ASSERT_TRUE(r.wait_for("denoise:off:mean"));
    EXPECT_EQ(r.chosen_denoise_model(), "mean");
    r.click("denoise:remove:mean");
    EXPECT_TRUE(r.gone("denoise:remove:mean"));
    EXPECT_FALSE(fs::exists(lib.denoise_models / "mean"));
}

void faces_tab_flow(ModelsLibrary& lib, ModelsRemote& r, const std::string& tag) {
    r.tab("faces");
    ASSERT_TRUE(r.wait_for("faces:download:sface-2021dec"));
    r.shot(lib, "models-faces-tab-" + tag);

    // A known model's download dialog, closed without fetching anything.
    r.click("faces:download:sface-2021dec");
    ASSERT_TRUE(r.wait_for("check:faceModel.accept"));
    r.shot(lib, "models-face-download-dialog-" + tag);
    r.click("button:dialogCancel");
    EXPECT_TRUE(r.gone("check:faceModel.accept"));
    EXPECT_EQ(json::to_string(r.command("faces.models.downloads")), R"({"downloads":[],"running":false})");

    // A recognition network the system does not know: a draft with its assumptions.
    lib.zenity.answer(lib.face_network.string());
    r.command("dialog.faceModel");
    ASSERT_TRUE(r.wait_for("check:faceModel.accept"));
    r.shot(lib, "models-face-draft-dialog-" + tag);
    r.click("button:dialogCancel");
    EXPECT_TRUE(r.gone("check:faceModel.accept"));

    // A file that is no model: the reason, and only Close.
    lib.zenity.answer(lib.junk.string());
    r.command("dialog.faceModel");
    ASSERT_TRUE(r.wait_for("button:dialogOk"));
    EXPECT_FALSE(r.rect_of("check:faceModel.accept"));
    EXPECT_FALSE(r.rect_of("button:dialogCancel"));
    r.shot(lib, "models-face-unusable-dialog-" + tag);
    r.click("button:dialogOk");
    EXPECT_TRUE(r.gone("button:dialogOk"));
    EXPECT_FALSE(fs::exists(lib.face_models / "cat-net"));
}

void models_flow(std::string_view language) {
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ModelsRemote r(lib.start_ui(testing::window_run(), language));
    ASSERT_TRUE(r.client);
    const std::string tag(language);
    denoise_tab_flow(lib, r, tag);
    faces_tab_flow(lib, r, tag);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ModelsProgram, DenoiseAndFaceModelDialogsAndTabs) {
    models_flow("en");
}

TEST(ModelsProgram, InFrench) {
    models_flow("fr");
}

// The width of the dialog window once its layout has settled.
float dialog_width(ModelsRemote& r) {
    r.frames(3);
    const auto box = r.wait_for("dialog:window");
    return box ? (*box)[2] : 0.0f;
}

// The error of the face model's last download once it failed, or empty after a while.
std::string failed_download(ModelsRemote& r, std::string_view id) {
    constexpr int kPolls = 600;  // the download tries each of its sources in turn
    for (int i = 0; i < kPolls; ++i) {
        const json::Value rows = at(r.command("faces.models.downloads"), {"downloads"});
        if (rows.is_array())
            for (const auto& row : rows.as_array())
                if (at(row, {"id"}) == json::Value(std::string(id)) &&
                    at(row, {"state"}) == json::Value("failed"))
                    return at(row, {"error"}).is_string() ? at(row, {"error"}).as_string() : std::string();
        std::this_thread::sleep_for(testing::kUiPollGap);
    }
    return {};
}

// A download that failed (no network here: every source is named with its reason, a long line) shows its
// error wrapped in the Faces tab, left of the row's buttons: the settings window keeps its width, and the
// dialog opened after it opens at its own.
TEST(ModelsProgram, ALongDownloadErrorWrapsInsideTheSettingsWindow) {
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ModelsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("app.about");
    const float about = dialog_width(r);
    r.ok("ui.dialog.cancel");
    r.tab("faces");
    ASSERT_TRUE(r.wait_for("faces:download:sface-2021dec"));
    const float settings = dialog_width(r);
    r.command("faces.models.download", R"({"id":"sface-2021dec","acknowledged":true})");
    const std::string error = failed_download(r, "sface-2021dec");
    ASSERT_FALSE(error.empty()) << "the download neither failed nor ended";
    const auto button = r.wait_for("faces:download:sface-2021dec");  // "Try again"
    ASSERT_TRUE(button);
    r.frames(10);  // a window fitted to a line too wide grows over several frames
    EXPECT_EQ(dialog_width(r), settings) << error.size() << " characters: " << error;
    const auto window = r.wait_for("dialog:window");
    ASSERT_TRUE(window);
    EXPECT_LE((*button)[0] + (*button)[2], (*window)[0] + (*window)[2])
        << "the row's button is inside the window";
    r.shot(lib, "models-faces-download-failed");
    r.ok("ui.dialog.cancel");
    r.command("app.about");
    EXPECT_EQ(dialog_width(r), about);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A large file offered as a face model over the control channel is hashed, probed and refused off the
// frame thread: while the install runs on a second connection the program keeps drawing (no frame held
// up by the file), and the answer is the install's own refusal (zeros are no network) once it ends, with no
// model folder left behind.
TEST(ModelsProgram, ALargeFaceModelFileIsReadWithoutAFrozenFrame) {
    constexpr std::uintmax_t kSize = std::uintmax_t{480} << 20;  // under the 512 MiB cap of a face model
    constexpr auto kAnswerWait = std::chrono::seconds(60);
    constexpr auto kPollGap = std::chrono::milliseconds(20);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path big = lib.home.path / "offer" / "big-face.onnx";
    testing::spit(big, "");
    fs::resize_file(big, kSize);  // sparse: every byte reads as zero
    ModelsRemote r(lib.start());
    ASSERT_TRUE(r.client);
    const auto port = r.program->control_port();
    ASSERT_TRUE(port);
    FrameWatch watch{r};
    r.frames(3);
    watch.start();
    std::string reply;
    std::atomic<bool> answered{false};
    std::thread installing([&] {
        testing::Client other(*port);
        other.send(fmt::format(R"({{"method":"command","params":{{"command":"faces.models.install","params":)"
                               R"({{"path":"{}","acknowledged":true}}}},"id":1}})"
                               "\n",
                               big.string()));
        reply = other.line(kAnswerWait).value_or("{}");
        answered = true;
    });
    while (!answered) {
        (void)r.command("faces.models.downloads");
        (void)watch.look();
        std::this_thread::sleep_for(kPollGap);
    }
    installing.join();
    const FrameWatch::Frame longest = watch.finish();
    const json::Value answer = *json::parse(reply);
    EXPECT_EQ(at(answer, {"ok"}), json::Value(false)) << reply;
    EXPECT_NE(reply.find("this model cannot be used yet: "), std::string::npos) << reply;
    EXPECT_FALSE(fs::exists(lib.face_models / "big-face"));
    watch.expect_unfrozen(longest, "the install", "the large file was read");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// A recognition network the system does not know, made large by an unused field of 300 MiB of zeros
// after it (sparse on disk): reading, hashing and loading it reads the whole file.
fs::path write_big_net(const fs::path& path) {
    constexpr std::uint64_t kPadding = std::uint64_t{300} << 20;
    std::string head = face_test::embedder_bytes();
    head += vm::onnx_test::Proto().key(100, vm::onnx_test::Proto::kLen).data();
    // The field's length, written with a fixed 5-byte varint.
    for (int i = 0; i < 5; ++i)
        head += static_cast<char>(((kPadding >> (7 * i)) & 0x7f) | (i < 4 ? 0x80 : 0));
    testing::spit(path, head);
    fs::resize_file(path, head.size() + kPadding);
    return path;
}

// Installs the network `net` over the channel, which makes it the chosen model; its id, or empty (and a
// failure) when the install is refused.
std::string install_net(ModelsRemote& r, const fs::path& net) {
    const json::Value installed = r.command(
        "faces.models.install",
        fmt::format(R"({{"acknowledged":true,"path":{}}})", json::to_string(json::Value(net.string()))));
    const json::Value id = at(installed, {"active", "embedder"});
    EXPECT_TRUE(id.is_string()) << json::to_string(installed);
    return id.is_string() ? id.as_string() : std::string();
}

// Model files offered to the inspection besides the samples: a large network it must read whole, and
// files it refuses (empty, over the size limit, a folder).
struct OfferedFiles {
    fs::path big, empty, huge, folder;
    explicit OfferedFiles(const fs::path& home)
        : big(write_big_net(home / "faces" / "big-net.onnx")),
          empty(home / "empty.onnx"),
          huge(home / "huge.onnx"),
          folder(home / "folder.onnx") {
        testing::spit(empty, "");
        testing::spit(huge, "");
        fs::resize_file(huge, (std::uint64_t{512} << 20) + 1);
        fs::create_directories(folder);
    }
};

// The replies of "dialog.faceModel" over the control channel, byte for byte as they have always been:
// each comes once the file was read, with the dialog open on it, or with why the file cannot be read;
// a refused file opens no dialog.
TEST(ModelsProgram, TheFaceModelDialogCommandRepliesAsItAlwaysHas) {
    constexpr auto kReplyWait = std::chrono::seconds(60);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const OfferedFiles offered(lib.home.path);
    const auto& [big, empty, huge, folder] = offered;
    const fs::path missing = lib.home.path / "missing.onnx";
    const auto quoted = [](const fs::path& p) { return json::to_string(json::Value(p.string())); };
    const std::string refused = "invalid parameters for `faces.models.inspect`: ";
    const auto size_refused = [&](const fs::path& p, std::uint64_t size) {
        return fmt::format("{}a model file must be between 1 byte and 512 MiB (`{}` is {} bytes)", refused,
                           p.string(), size);
    };
    const struct {
        std::string params;
        std::optional<std::string> error;  // none: the command succeeded
        std::string_view shown;            // the widget the dialog then shows; empty: no dialog
    } rows[] = {
        {R"({"path":)" + quoted(big) + "}", std::nullopt, "check:faceModel.accept"},
        {R"({"path":)" + quoted(lib.face_network) + "}", std::nullopt, "check:faceModel.accept"},
        {R"({"path":)" + quoted(lib.junk) + "}", std::nullopt, "button:dialogOk"},
        {R"({"path":)" + quoted(missing) + "}",
         refused + "cannot read `" + missing.string() + "`: No such file or directory", ""},
        {R"({"path":)" + quoted(folder) + "}", refused + "`" + folder.string() + "` is not a file", ""},
        {R"({"path":)" + quoted(empty) + "}", size_refused(empty, 0), ""},
        {R"({"path":)" + quoted(huge) + "}", size_refused(huge, (std::uint64_t{512} << 20) + 1), ""},
    };
    ModelsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params);
        const int id = r.next_id++;
        ASSERT_TRUE(r.client->send(fmt::format(
            R"({{"method":"command","params":{{"command":"dialog.faceModel","params":{}}},"id":{}}})"
            "\n",
            row.params, id)));
        const auto reply = r.client->line(kReplyWait);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, row.error ? fmt::format(R"({{"error":{},"id":{},"ok":false}})"
                                                  "\n",
                                                  json::to_string(json::Value(*row.error)), id)
                                    : fmt::format(R"({{"id":{},"ok":true,"result":null}})"
                                                  "\n",
                                                  id));
        if (row.shown.empty()) {
            r.frames(2);
            EXPECT_FALSE(r.rect_of("dialog:window"));
        } else {
            EXPECT_TRUE(r.wait_for(row.shown));
            r.ok("ui.dialog.cancel");
            EXPECT_TRUE(r.gone("dialog:window"));
        }
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The face-model dialog opened in the real window on a large file, picked with a real click on the
// Faces tab's "Add a model file…" and the file chooser, reads and hashes the file off the frame thread:
// the dialog says it checks the file, in the interface's language, and the program keeps drawing (no frame
// held up by the file) until the dialog shows the model.
void face_dialog_opens_on_a_large_file(std::string_view language, std::string_view checking,
                                       std::string_view accept) {
    constexpr auto kOpenWait = std::chrono::seconds(60);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path big = write_big_net(lib.home.path / "faces" / "big-net.onnx");
    ModelsRemote r(lib.start_ui(true, language));
    ASSERT_TRUE(r.client);
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok());
    const double ppp = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    FrameWatch watch{r};

    r.tab("faces");
    const auto add = r.wait_for("faces:addModel");
    ASSERT_TRUE(add);
    r.frames(3);
    watch.start();
    lib.zenity.answer(big.string());
    x.click(((*add)[0] + (*add)[2] / 2) * ppp, ((*add)[1] + (*add)[3] / 2) * ppp);
    bool shown = false;
    bool checking_seen = false;
    const auto deadline = std::chrono::steady_clock::now() + kOpenWait;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        const json::Value seen = watch.look();
        checking_seen = checking_seen || FrameWatch::shows(seen, checking);
        shown = FrameWatch::shows(seen, accept);
        std::this_thread::sleep_for(kPollGap);
    }
    ASSERT_TRUE(shown) << "the dialog did not show the model in time";
    const FrameWatch::Frame longest = watch.finish();
    EXPECT_TRUE(r.rect_of("check:faceModel.accept"));
    const std::string texts = json::to_string(at(r.ok("ui.inspect"), {"texts"}));
    EXPECT_NE(texts.find("big-net"), std::string::npos) << "the dialog names the file's model";
    EXPECT_TRUE(checking_seen) << "the dialog showed that it checks the file while it read it";
    watch.expect_unfrozen(longest, "the dialog", "the dialog opened");
    r.shot(lib, fmt::format("models-face-dialog-large-file-{}", language));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(ModelsProgram, TheFaceModelDialogOpensOnALargeFileWithoutAFrozenFrame) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    const struct {
        std::string_view language;
        std::string_view checking;
        std::string_view accept;
    } rows[] = {{"en", "Checking big-net.onnx", "I have read these terms and accept them"},
                {"fr", "Vérification de big-net.onnx", "J'ai lu ces conditions et je les accepte"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        face_dialog_opens_on_a_large_file(row.language, row.checking, row.accept);
    }
}

// A face model installed from its dialog in the real window is read, copied, loaded and self-tested off
// the frame thread, as an installation over the control channel is: the terms are ticked and Install is
// clicked with real X input, and while the model is installed the program keeps drawing (no frame held
// up by the file); the model then ends installed and in use.
TEST(ModelsProgram, TheFaceModelDialogInstallsWithoutAFrozenFrame) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr auto kInstallWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path big = write_big_net(lib.home.path / "faces" / "big-net.onnx");

    ModelsRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok());
    const double ppp = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    const auto click = [&](std::string_view name) {
        const auto box = r.wait_for(name);
        ASSERT_TRUE(box) << name;
        x.click(((*box)[0] + (*box)[2] / 2) * ppp, ((*box)[1] + (*box)[3] / 2) * ppp);
    };
    FrameWatch watch{r};
    // Recognition runs once the window says how many faces it has learned, or scans for them: the model
    // is then loaded and in use.
    const auto recognising = [](const json::Value& seen) {
        return FrameWatch::shows(seen, "faces learned.") ||
               FrameWatch::shows(seen, "Scanning photos for faces");
    };

    lib.zenity.answer(big.string());
    r.command("dialog.faceModel");
    ASSERT_TRUE(r.wait_for("check:faceModel.accept"));
    r.frames(3);
    watch.start();
    click("check:faceModel.accept");
    r.frames(2);
    click("button:dialogOk");
    bool running = false;
    const auto deadline = std::chrono::steady_clock::now() + kInstallWait;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        running = recognising(watch.look());
        std::this_thread::sleep_for(kPollGap);
    }
    const FrameWatch::Frame longest = watch.finish();
    ASSERT_TRUE(running) << "face recognition did not start with the new model in time";
    const json::Value listed = r.command("faces.models.list");
    const json::Value& chosen = at(listed, {"embedder"});
    // A drafted model is named after its file and digest.
    ASSERT_TRUE(chosen.is_string() && chosen.as_string().starts_with("custom-big-net-"))
        << json::to_string(listed);
    EXPECT_TRUE(fs::exists(lib.face_models / chosen.as_string() / "model.onnx"));
    EXPECT_EQ(at(listed, {"enabled"}), json::Value(true));
    watch.expect_unfrozen(longest, "the install", "the model installed and recognition started");
    r.shot(lib, "models-face-installed-from-dialog");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// With a large face model installed and in use from an earlier run, turning recognition on in the real
// window (a real click on the Faces tab's "Recognise faces") reads the model off the frame thread: the
// program keeps drawing (no frame held up by the file) until the window shows recognition running.
TEST(ModelsProgram, RecognitionStartsOnALargeFaceModelWithoutAFrozenFrame) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    constexpr auto kStartWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path big = write_big_net(lib.home.path / "faces" / "big-net.onnx");
    {
        ModelsRemote r(lib.start_ui(false));
        ASSERT_TRUE(r.client);
        ASSERT_FALSE(install_net(r, big).empty());
        r.command("faces.enable", R"({"enabled":false})");
        r.ok("app.quit");
        ASSERT_EQ(r.program->wait(), 0) << r.program->err();
    }

    ModelsRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok());
    const double ppp = at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64();
    FrameWatch watch{r};
    r.tab("faces");
    const auto enable = r.wait_for("check:settings.facesEnabled");
    ASSERT_TRUE(enable);
    r.frames(3);
    watch.start();
    x.click(((*enable)[0] + (*enable)[2] / 2) * ppp, ((*enable)[1] + (*enable)[3] / 2) * ppp);
    bool running = false;
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        const json::Value seen = watch.look();
        running =
            FrameWatch::shows(seen, "faces learned.") || FrameWatch::shows(seen, "Scanning photos for faces");
        std::this_thread::sleep_for(kPollGap);
    }
    const FrameWatch::Frame longest = watch.finish();
    ASSERT_TRUE(running) << "face recognition did not start with the model in use in time";
    EXPECT_EQ(at(r.command("faces.models.list"), {"enabled"}), json::Value(true));
    watch.expect_unfrozen(longest, "recognition was turned on", "recognition started on the model in use");
    r.shot(lib, "models-face-recognition-started");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The members of the faces pump's answer while it runs.
constexpr std::string_view kPumpKeys[] = {"active",        "embedded",       "inFlight", "indexedFaces",
                                          "pendingPhotos", "searchedPhotos", "workers"};

// Whether `reply` (a reply line of request `id`) is the faces pump's own: inactive, or running with its
// counts.
::testing::AssertionResult pump_reply(const std::string& reply, int id) {
    const auto parsed = json::parse(reply);
    if (!parsed) return ::testing::AssertionFailure() << "not JSON: " << reply;
    if (reply == fmt::format(R"({{"id":{},"ok":true,"result":{{"active":false}}}})"
                             "\n",
                             id))
        return ::testing::AssertionSuccess();
    const json::Value& result = at(*parsed, {"result"});
    std::vector<std::string> keys;
    if (result.is_object())
        for (const auto& [key, value] : result.as_object()) keys.push_back(key);
    if (at(*parsed, {"ok"}) != json::Value(true) || at(*parsed, {"id"}) != json::Value(std::uint64_t(id)) ||
        keys != std::vector<std::string>(std::begin(kPumpKeys), std::end(kPumpKeys)) ||
        at(result, {"active"}) != json::Value(true))
        return ::testing::AssertionFailure() << "not the pump's answer: " << reply;
    return ::testing::AssertionSuccess();
}

// With a large face model installed from an earlier run, turning recognition on or choosing that model
// over the control channel, and then pumping there, reads the model off the frame thread: the program
// keeps drawing (no frame held up by the file), and the replies are the commands' own, byte for byte:
// the switch or the choice at once, then the pump's until it runs on the model, at its first call when
// recognition was only off (a pump that found no model chosen rests a few seconds first).
TEST(ModelsProgram, PumpingFacesOverTheChannelReadsALargeModelWithoutAFrozenFrame) {
    constexpr auto kReplyWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    constexpr auto kRunWait = std::chrono::seconds(60);
    constexpr auto kPumpGap = std::chrono::milliseconds(20);
    const struct {
        std::string_view before;  // what the earlier run changes after the install
        std::string_view command;
        std::string_view params;
        std::string_view result;  // the command's result, where `{id}` is the model's
        bool first_runs;          // the first pump runs on the model
    } rows[] = {
        {R"({"command":"faces.enable","params":{"enabled":false}})", "faces.enable", R"({"enabled":true})",
         R"({"enabled":true})", true},
        {R"({"command":"faces.models.select","params":{"id":null}})", "faces.models.select",
         R"({"id":"{id}"})", R"({"embedder":"{id}"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        ModelsLibrary lib;
        if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path big = write_big_net(lib.home.path / "faces" / "big-net.onnx");
        std::string id;
        {
            ModelsRemote r(lib.start_ui(false));
            ASSERT_TRUE(r.client);
            id = install_net(r, big);
            ASSERT_FALSE(id.empty());
            r.ok("command", row.before);
            r.ok("app.quit");
            ASSERT_EQ(r.program->wait(), 0) << r.program->err();
        }
        const auto with_id = [&](std::string_view given) {
            std::string text(given);
            for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}"))
                text.replace(at, 4, id);
            return text;
        };

        ModelsRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        const auto port = r.program->control_port();
        ASSERT_TRUE(port);
        FrameWatch watch{r};
        r.frames(3);
        watch.start();
        std::string changed;
        std::vector<std::string> pumped;
        std::atomic<bool> answered{false};
        std::thread asking([&] {
            testing::Client other(*port);
            other.send(fmt::format(R"({{"method":"command","params":{{"command":"{}","params":{}}},"id":1}})"
                                   "\n",
                                   row.command, with_id(row.params)));
            changed = other.line(kReplyWait).value_or("");
            const auto deadline = std::chrono::steady_clock::now() + kRunWait;
            for (int i = 0; pumped.empty() || (pumped.back().find(R"("active":true)") == std::string::npos &&
                                               std::chrono::steady_clock::now() < deadline);
                 ++i) {
                if (i > 0) std::this_thread::sleep_for(kPumpGap);
                other.send(fmt::format(R"({{"method":"command","params":{{"command":"faces.pump"}},"id":{}}})"
                                       "\n",
                                       i + 2));
                pumped.push_back(other.line(kReplyWait).value_or(""));
            }
            answered = true;
        });
        while (!answered) {
            (void)watch.look();
            std::this_thread::sleep_for(kPollGap);
        }
        asking.join();
        const FrameWatch::Frame longest = watch.finish();
        EXPECT_EQ(changed, R"({"id":1,"ok":true,"result":)" + with_id(row.result) + "}\n");
        ASSERT_FALSE(pumped.empty());
        for (std::size_t i = 0; i < pumped.size(); ++i) EXPECT_TRUE(pump_reply(pumped[i], int(i) + 2));
        EXPECT_NE(pumped.back().find(R"("active":true)"), std::string::npos)
            << "the pump did not run in time: " << pumped.back();
        if (row.first_runs) {
            EXPECT_EQ(pumped.size(), 1U) << pumped.front();
        }
        watch.expect_unfrozen(longest, "the model was needed",
                              fmt::format("{} and the pump read the model", row.command));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// With a large face model chosen in an earlier run, turning recognition on over the control channel and
// then asking for what needs the model (the unnamed faces, as the People view does, an indexing step, name
// suggestions, an evaluation) reads the model off the frame thread: the program keeps drawing (no frame held
// up by the file), and the reply is, byte for byte but for its time taken, the one the earlier run gave with
// the model loaded there at once.
TEST(ModelsProgram, FaceCommandsOverTheChannelReadALargeModelWithoutAFrozenFrame) {
    constexpr auto kReplyWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    const std::string enable =
        R"({"method":"command","params":{"command":"faces.enable","params":{"enabled":true}},"id":1})"
        "\n";
    const struct {
        std::string_view command;
        std::string_view answered;  // a piece of the reply that only the model gives
    } rows[] = {{"faces.unnamed", R"("ready":true)"},
                {"faces.index", R"("model":")"},
                {"faces.suggest", R"("photos":[)"},
                {"faces.evaluate", R"("model":")"}};
    // The time a command took, the one part of its reply that differs from run to run.
    const auto timeless = [](const std::string& reply) {
        return std::regex_replace(reply, std::regex(R"("ms":[0-9.eE+-]+)"), R"("ms":0)");
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        const std::string asked = fmt::format(R"({{"method":"command","params":{{"command":"{}"}},"id":2}})"
                                              "\n",
                                              row.command);
        ModelsLibrary lib;
        if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path big = write_big_net(lib.home.path / "faces" / "big-net.onnx");
        std::string expected;
        {
            ModelsRemote r(lib.start_ui(false));
            ASSERT_TRUE(r.client);
            ASSERT_FALSE(install_net(r, big).empty());
            const auto port = r.program->control_port();
            ASSERT_TRUE(port);
            testing::Client other(*port);
            other.send(enable);
            ASSERT_TRUE(other.line(kReplyWait));
            other.send(asked);
            expected = other.line(kReplyWait).value_or("");
            r.ok("command", R"({"command":"faces.enable","params":{"enabled":false}})");
            r.ok("app.quit");
            ASSERT_EQ(r.program->wait(), 0) << r.program->err();
        }
        // The model was there to answer with.
        ASSERT_NE(expected.find(row.answered), std::string::npos) << expected;

        ModelsRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        const auto port = r.program->control_port();
        ASSERT_TRUE(port);
        FrameWatch watch{r};
        r.frames(3);
        watch.start();
        // The switch writes the face settings, and its frame waits for their disk sync, as every settings
        // change does before it answers: the frames are counted from its answer on, the command asked once
        // they are.
        std::string enabled;
        std::string reply;
        std::atomic<bool> switched{false};
        std::atomic<bool> counting{false};
        std::atomic<bool> answered{false};
        std::thread asking([&] {
            testing::Client other(*port);
            other.send(enable);
            enabled = other.line(kReplyWait).value_or("");
            switched = true;
            while (!counting) std::this_thread::sleep_for(kPollGap);
            other.send(asked);
            reply = other.line(kReplyWait).value_or("");
            answered = true;
        });
        while (!answered) {
            if (switched && !counting) {
                watch.restart();
                counting = true;
            }
            (void)watch.look();
            std::this_thread::sleep_for(kPollGap);
        }
        asking.join();
        const FrameWatch::Frame longest = watch.finish();
        EXPECT_EQ(enabled, R"({"id":1,"ok":true,"result":{"enabled":true}})"
                           "\n");
        EXPECT_EQ(timeless(reply), timeless(expected));
        watch.expect_unfrozen(longest, "the model was needed", fmt::format("{} read the model", row.command));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// The face commands that embed before they answer (an indexing step, name suggestions, an evaluation) do
// that work off the frame thread: asked over the control channel on a library of portraits whose faces are
// not embedded yet, with a budget that takes them all, the program keeps drawing while they are embedded,
// and the reply holds every photo done.
TEST(ModelsProgram, FaceCommandsEmbedOffTheFrame) {
    constexpr auto kReplyWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    constexpr int kPortraits = 24;
    constexpr const char* kPortrait = "jpeg/immich_portrait_mwg_faces.jpg";
    constexpr int kFacesEach = 2;  // the face regions the portrait's XMP packet holds
    const struct {
        std::string_view command;
        std::string_view params;
        std::string_view all_done;  // a piece of the reply that says no photo is left to embed
    } rows[] = {{"faces.index", R"({"budgetMs":600000})", R"("pendingPhotos":0)"},
                {"faces.suggest", R"({"budgetMs":600000})", R"("pendingPhotos":[])"},
                {"faces.evaluate", R"({"budgetMs":600000})", R"("pendingPhotos":0)"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        ModelsLibrary lib;
        const fs::path sample = testing::sample_dir() / kPortrait;
        if (!fs::exists(sample)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
        const fs::path card = lib.home.path / "card";
        fs::create_directories(card);
        const std::string bytes = testing::slurp(sample);
        for (int i = 0; i < kPortraits; ++i)  // distinct files of one picture
            testing::spit(card / fmt::format("P{:02}.jpg", i),
                          bytes + std::string(static_cast<std::size_t>(i + 1), 'x'));
        ModelsRemote r(lib.start_ui(testing::window_run()));
        ASSERT_TRUE(r.client);
        ASSERT_FALSE(install_net(r, lib.face_network).empty());
        const auto port = r.program->control_port();
        ASSERT_TRUE(port);
        // Sends `lines` on a connection of its own and reads `replies` answers while `watch` looks at the
        // frames; the last answer.
        const auto watched = [&](FrameWatch& watch, const std::string& lines, int replies) {
            std::string last;
            std::atomic<bool> answered{false};
            std::thread asking([&] {
                testing::Client other(*port);
                other.send(lines);
                for (int i = 0; i < replies; ++i) last = other.line(kReplyWait).value_or("");
                answered = true;
            });
            while (!answered) {
                (void)watch.look();
                std::this_thread::sleep_for(kPollGap);
            }
            asking.join();
            return last;
        };
        // The frames while the import reads the same portraits off the frame thread: the pace the frames
        // keep beside work of that size in this run (a busy machine's stalls show there as well).
        FrameWatch alongside{r};
        r.frames(3);
        alongside.start();
        const std::string imported = watched(
            alongside,
            fmt::format(
                R"({{"method":"command","params":{{"command":"library.import","params":{{"paths":[{}]}}}},"id":1}})",
                json::to_string(json::Value(card.string()))) +
                "\n",
            1);
        ASSERT_NE(imported.find(R"("ok":true)"), std::string::npos) << imported;
        const FrameWatch::Frame import_longest = alongside.finish();
        // The switch that starts recognition writes the face settings, and its frame waits for their disk
        // sync, as every settings change does before it answers: it is not watched. The background
        // indexing it starts has taken few photos when the command comes, which embeds the rest itself.
        EXPECT_EQ(json::to_string(r.command("faces.enable", R"({"enabled":true})")), R"({"enabled":true})");
        FrameWatch watch{r};
        r.frames(3);
        watch.start();
        watch.before.longest_with(import_longest);
        const std::string reply =
            watched(watch,
                    fmt::format(R"({{"method":"command","params":{{"command":"{}","params":{}}},"id":2}})",
                                row.command, row.params) +
                        "\n",
                    1);
        const FrameWatch::Frame longest = watch.finish();
        EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
        EXPECT_NE(reply.find(row.all_done), std::string::npos) << reply;
        // Every face of every portrait is in the index now.
        EXPECT_EQ(at(r.command("faces.index", R"({"budgetMs":0})"), {"indexedFaces"}),
                  json::Value(static_cast<std::uint64_t>(kFacesEach * kPortraits)));
        watch.expect_unfrozen(longest, "the command was asked (or while the import ran)",
                              fmt::format("{} embedded the faces", row.command));
        r.ok("app.quit");
        EXPECT_EQ(r.program->wait(), 0) << r.program->err();
    }
}

// Files offered to "faces.models.inspect" over the control channel are hashed and probed off the frame
// thread: while a large file is read the program keeps drawing (no frame held up by the file), and every
// reply is, byte for byte, the one the command gives when run at once in a session on the same model
// folder: a known model, a draft, a file that cannot be used, and each refusal.
TEST(ModelsProgram, InspectingFaceModelFilesOverTheChannelKeepsTheFramesAndTheReplies) {
    constexpr auto kReplyWait = std::chrono::seconds(120);
    constexpr auto kPollGap = std::chrono::milliseconds(10);
    ModelsLibrary lib;
    if (!lib.fill(2)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const OfferedFiles offered(lib.home.path);
    const auto& [big, empty, huge, folder] = offered;
    const auto path_of = [](const fs::path& p) {
        return R"({"path":)" + json::to_string(json::Value(p.string())) + "}";
    };
    const std::string rows[] = {path_of(big),      path_of(lib.face_network),
                                path_of(lib.junk), path_of(lib.home.path / "missing.onnx"),
                                path_of(folder),   path_of(empty),
                                path_of(huge),     R"({})",
                                R"({"path":3})"};

    ModelsRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const auto port = r.program->control_port();
    ASSERT_TRUE(port);
    FrameWatch watch{r};
    r.frames(3);
    watch.start();
    std::vector<std::string> replies;
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        testing::Client other(*port);
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            other.send(fmt::format(
                R"({{"method":"command","params":{{"command":"faces.models.inspect","params":{}}},"id":{}}})"
                "\n",
                rows[i], i + 1));
            replies.push_back(other.line(kReplyWait).value_or(""));
        }
        answered = true;
    });
    while (!answered) {
        (void)watch.look();
        std::this_thread::sleep_for(kPollGap);
    }
    asking.join();
    const FrameWatch::Frame longest = watch.finish();
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();

    engine::Session at_once;
    engine::testing::use_face_models(at_once, lib.face_models);
    ASSERT_EQ(replies.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i]);
        auto result = at_once.execute("faces.models.inspect", *json::parse(rows[i]));
        json::Value expected =
            ui::shell::control::wrap(result ? base::expected<json::Value, std::string>(*result)
                                            : base::unexpected(result.error().to_string()));
        expected.set("id", std::uint64_t(i + 1));
        EXPECT_EQ(replies[i], json::to_string(expected) + "\n");
    }
    watch.expect_unfrozen(longest, "the inspections", "face model files were inspected");
}

}  // namespace
}  // namespace vm::app::models_program_test
