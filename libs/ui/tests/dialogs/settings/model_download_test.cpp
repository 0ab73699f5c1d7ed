// The face-model and denoise-model downloads end to end in frames without a window: the row's Download,
// the terms dialog with its box, the loopback HTTPS server sending the file, the row's bar while it
// arrives, and the pump announcing the installed model; and a denoise model file installed in the
// background from its dialog.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <denoise_core/manifest.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <faces/hash.hpp>
#include <filesystem>
#include <models/denoise/settings.hpp>
#include <models/faces/settings.hpp>
#include <optional>
#include <thread>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/settings/model_row.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/control.hpp>

#include "app_frames.hpp"
#include "denoise/fake_card.hpp"
#include "denoise/known_rows.hpp"
#include "faces/face_nets.hpp"
#include "fetch_support.hpp"
#include "onnx_writer.hpp"
#include "scripted_server.hpp"
#include "widget_frames.hpp"

namespace vm::ui::dialogs::settings {
namespace {

namespace ft = fetch::test;

TEST(ModelDownload, TickConfirmWatchAndAnnounce) {
    denoise_test::Folder dir;
    const std::string model = face_test::embedder_bytes();
    const std::size_t half = model.size() / 2;
    std::atomic<bool> release{false};
    ft::ScopedAnchors anchors{{ft::pki().ca.cert_pem}};
    // The first half arrives at once, the rest once the test lets it go.
    ft::ScriptedServer server(
        [&](ft::Exchange& ex) {
            ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", model.size()));
            ex.send(std::string_view(model).substr(0, half));
            for (int i = 0; i < 1500 && !release.load(); ++i) ex.pause(std::chrono::milliseconds(10));
            ex.send(std::string_view(model).substr(half));
        },
        &ft::pki().leaf);
    denoise_test::write_file(dir.path / "m.onnx", model);
    const std::string digest = *faces::hash::sha256_file((dir.path / "m.onnx").string());

    testing::AppFrames f(std::make_unique<engine::Session>());
    engine::testing::use_face_models(f.s(), dir.path / "faces");
    engine::testing::set_face_download_attempts(f.s(), 1);
    denoise_test::write_file(
        dir.path / "faces" / "catalog.json",
        face_test::catalogue_json("cat-net", server.url("/models/cat-net.onnx"), digest, model.size()));

    f.open(dialogs::Dialog{dialogs::settings::Settings{"faces"}});
    f.click("faces:download:cat-net");
    ASSERT_NE(f.dialog(), nullptr);
    ASSERT_TRUE(f.dialog()->is<dialogs::face_model::FaceModel>());
    f.click("check:faceModel.accept");
    f.click("button:dialogOk");
    EXPECT_EQ(panels::faces::scan(f.app).download_ids, std::vector<std::string>{"cat-net"});

    // While the second half waits the row shows its bar and Cancel.
    bool bar = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bar && std::chrono::steady_clock::now() < until) {
        f.frame();
        bar = f.rect("faces:progress:cat-net").has_value() &&
              f.rect("faces:cancelDownload:cat-net").has_value();
    }
    EXPECT_TRUE(bar) << json::to_string(*f.s().execute("faces.models.downloads", json::Value::object()));
    release = true;
    const auto done_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!panels::faces::scan(f.app).download_ids.empty() && std::chrono::steady_clock::now() < done_by)
        f.frame();
    EXPECT_TRUE(panels::faces::scan(f.app).download_ids.empty());
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].target, "/models/cat-net.onnx");
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_EQ(f.app.state().status, "Cat net is installed and in use: face recognition is on");
    f.frames(40);
    EXPECT_TRUE(f.rect("faces:remove:cat-net")) << "installed and in use: Remove, no Use";
    EXPECT_FALSE(f.rect("faces:use:cat-net"));
    // Remove takes it away again.
    f.click("faces:remove:cat-net");
    f.frames(2);
    EXPECT_TRUE(f.rect("faces:download:cat-net"));
}

// The time one frame takes.
double frame_ms(testing::AppFrames& f) {
    const auto started = std::chrono::steady_clock::now();
    f.frame();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// A recognition network made large by an unused field of 300 MiB of zeros after it, offered by a
// loopback HTTPS server as the catalogue's model "big-net", and a session of frames whose face models are
// kept in a folder of their own.
struct BigFaceDownload {
    static constexpr std::uint64_t kPadding = std::uint64_t{300} << 20;
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    denoise_test::Folder dir;
    std::string head = [] {
        std::string bytes = face_test::embedder_bytes();
        bytes += onnx_test::Proto().key(100, onnx_test::Proto::kLen).data();
        // The field's length, written with a fixed 5-byte varint.
        for (int i = 0; i < 5; ++i)
            bytes += static_cast<char>(((kPadding >> (7 * i)) & 0x7f) | (i < 4 ? 0x80 : 0));
        return bytes;
    }();
    std::uint64_t size = head.size() + kPadding;
    std::string zeros = std::string(kChunk, '\0');
    ft::ScopedAnchors anchors{{ft::pki().ca.cert_pem}};
    ft::ScriptedServer server{[this](ft::Exchange& ex) {
                                  ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", size));
                                  ex.send(head);
                                  for (std::uint64_t sent = 0; sent < kPadding; sent += kChunk)
                                      ex.send(zeros);
                              },
                              &ft::pki().leaf};
    testing::AppFrames f{std::make_unique<engine::Session>()};
    std::filesystem::path models = dir.path / "faces";

    BigFaceDownload() {
        const std::filesystem::path whole = dir.path / "whole.onnx";
        denoise_test::write_file(whole, head);
        std::filesystem::resize_file(whole, size);  // sparse: the padding reads as zeros
        const std::string digest = *faces::hash::sha256_file(whole.string());
        std::filesystem::remove(whole);
        engine::testing::use_face_models(f.s(), models);
        engine::testing::set_face_download_attempts(f.s(), 1);
        denoise_test::write_file(
            models / "catalog.json",
            face_test::catalogue_json("big-net", server.url("/models/big-net.onnx"), digest, size));
    }
    // The model installed and in use.
    void expect_in_use() {
        EXPECT_EQ(models::faces::read_settings(models), (models::faces::Settings{true, "big-net"}));
        EXPECT_EQ(std::filesystem::file_size(models / "big-net" / "model.onnx"), size);
    }
};

constexpr double kLoadedFrameMs = 200.0;
constexpr auto kInstallWait = std::chrono::seconds(120);

// The longest frame allowed beside the longest `before`: a frame held up by loading a large model lasts
// hundreds of milliseconds, while on a loaded machine an ordinary one can reach several tens.
double unfrozen_bound_ms(double before) {
    return std::max(2.0 * before, kLoadedFrameMs);
}

// The download started from the Faces tab is installed off the frame thread once it has arrived: its
// inspection, its move into its folder, the embedder's load and its self-test. With the tab open on its
// row, no frame is held up by the file, and the pump then announces the model in use.
TEST(ModelDownload, ALargeFaceModelInstallsWithoutAFrozenFrame) {
    constexpr int kFramesBefore = 5;
    BigFaceDownload d;
    testing::AppFrames& f = d.f;
    f.open(dialogs::Dialog{dialogs::settings::Settings{"faces"}});
    f.click("faces:download:big-net");
    f.click("check:faceModel.accept");
    f.frames(2);
    double before = 0.0;
    for (int i = 0; i < kFramesBefore; ++i) before = std::max(before, frame_ms(f));
    f.click("button:dialogOk");
    ASSERT_EQ(panels::faces::scan(f.app).download_ids, std::vector<std::string>{"big-net"});

    double longest = 0.0;
    const auto done_by = std::chrono::steady_clock::now() + kInstallWait;
    while (!panels::faces::scan(f.app).download_ids.empty() && std::chrono::steady_clock::now() < done_by)
        longest = std::max(longest, frame_ms(f));
    ASSERT_TRUE(panels::faces::scan(f.app).download_ids.empty()) << "the download was not installed in time";
    EXPECT_EQ(f.app.state().status, "Cat net is installed and in use: face recognition is on");
    d.expect_in_use();
    EXPECT_LE(longest, unfrozen_bound_ms(before)) << "longest frame before: " << before << " ms";
    std::printf("longest frame while the download arrived and installed: %.1f ms (before: %.1f ms)\n",
                longest, before);
}

// The same download started and followed over the control channel: "faces.models.downloads", asked for
// again as soon as it has answered, lists it running until it answers it installed, as the command run at
// once does (it installs what has arrived before it answers), while the frames go on.
TEST(ModelDownload, ALargeFaceModelDownloadIsListedAsTheCommandListsIt) {
    BigFaceDownload d;
    testing::AppFrames& f = d.f;
    auto [tx, rx] = base::channel<shell::ControlRequest>();
    f.app.with_control(std::move(rx));
    double longest = 0.0;
    const auto ask = [&](std::string_view command, std::string_view params) -> std::optional<json::Value> {
        json::Value p = json::Value::object();
        p.set("command", command);
        p.set("params", *json::parse(params));
        auto [request, reply] = shell::ControlRequest::make("command", std::move(p));
        if (!tx.send(std::move(request))) return std::nullopt;
        const auto done_by = std::chrono::steady_clock::now() + kInstallWait;
        while (std::chrono::steady_clock::now() < done_by) {
            longest = std::max(longest, frame_ms(f));
            if (auto got = reply.try_recv()) return std::move(got->value);
        }
        return std::nullopt;
    };
    f.frames(2);
    double before = 0.0;
    for (int i = 0; i < 5; ++i) before = std::max(before, frame_ms(f));
    const auto started = ask("faces.models.download", R"({"id":"big-net","acknowledged":true})");
    ASSERT_TRUE(started);
    EXPECT_EQ(json::to_string(*started),
              fmt::format(R"({{"ok":true,"result":{{"from":"127.0.0.1:{}","started":"big-net"}}}})",
                          d.server.port()));
    std::vector<std::string> states;
    const auto done_by = std::chrono::steady_clock::now() + kInstallWait;
    while ((states.empty() || states.back() == "running") && std::chrono::steady_clock::now() < done_by) {
        const auto listed = ask("faces.models.downloads", "{}");
        ASSERT_TRUE(listed);
        const json::Value* rows =
            listed->find("result") ? listed->find("result")->find("downloads") : nullptr;
        ASSERT_TRUE(rows != nullptr && rows->is_array() && rows->as_array().size() == 1)
            << json::to_string(*listed);
        states.push_back(rows->as_array()[0].find("state")->as_string());
        if (states.back() == "installed") {
            EXPECT_EQ(json::to_string(*listed),
                      R"({"ok":true,"result":{"downloads":[{"from":"127.0.0.1:)" +
                          std::to_string(d.server.port()) +
                          R"(","id":"big-net","state":"installed"}],"running":false}})");
        }
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "installed");
    for (const std::string& state : states) EXPECT_TRUE(state == "running" || state == "installed") << state;
    d.expect_in_use();
    EXPECT_LE(longest, unfrozen_bound_ms(before)) << "longest frame before: " << before << " ms";
    std::printf("longest frame while the channel followed the download: %.1f ms (before: %.1f ms)\n", longest,
                before);
}

// A download that arrives between a frame's look at the downloads and the command the frame then runs is
// not installed by that command on the frame: the command lists it arrived, its installation goes on on
// its own thread, and later frames install it; over the control channel that answer is dropped and the
// command answered once it is installed.
TEST(ModelDownload, ACommandAFrameRunsNeverWaitsForAnInstallation) {
    BigFaceDownload d;
    testing::AppFrames& f = d.f;
    const auto started =
        f.s().execute("faces.models.download", *json::parse(R"({"id":"big-net","acknowledged":true})"));
    ASSERT_TRUE(started) << started.error().to_string();
    // No frame runs while it arrives.
    const auto arrived_by = std::chrono::steady_clock::now() + kInstallWait;
    while (!engine::testing::face_download_arrived(f.s()) && std::chrono::steady_clock::now() < arrived_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine::testing::face_download_arrived(f.s()));

    const auto listed = f.app.run_sent("faces.models.downloads", json::Value::object());
    ASSERT_TRUE(listed) << listed.error();
    const json::Value& row = listed->find("downloads")->as_array().at(0);
    EXPECT_EQ(row.find("state")->as_string(), "done") << json::to_string(*listed);
    EXPECT_TRUE(engine::cmd::face_models::installing_downloads(f.s()));

    const auto done_by = std::chrono::steady_clock::now() + kInstallWait;
    while (engine::cmd::face_models::installing_downloads(f.s()) &&
           std::chrono::steady_clock::now() < done_by)
        f.frame();
    const auto after = f.app.run_sent("faces.models.downloads", json::Value::object());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->find("downloads")->as_array().at(0).find("state")->as_string(), "installed");
    d.expect_in_use();
}

}  // namespace
}  // namespace vm::ui::dialogs::settings

namespace vm::ui::dialogs::settings {
namespace {

constexpr std::string_view kMeanManifest =
    R"({"id":"mean","name":"Mean","version":"2","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("licence":{"name":"MIT","commercial":"yes","notice":"n"},)"
    R"("gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})";
constexpr auto kWatchLimit = std::chrono::seconds(30);

// Frames until nothing is watched any more.
void until_unwatched(testing::AppFrames& f) {
    const auto done_by = std::chrono::steady_clock::now() + kWatchLimit;
    while (!panels::denoise::work(f.app).download_ids.empty() && std::chrono::steady_clock::now() < done_by)
        f.frame();
}

// A model file the AI Denoise tab inspected: the dialog installs it in the background, the tab says so,
// and the denoise pump announces it once it is in use.
TEST(DenoiseModelDownload, AFileInstallsInTheBackgroundAndIsAnnounced) {
    denoise_test::Folder dir;
    denoise_test::write_model(dir.path / "offer", true);
    denoise_test::write_file(dir.path / "offer" / "denoise-model.json", kMeanManifest);
    testing::AppFrames f(std::make_unique<engine::Session>());
    engine::testing::use_denoise_models(f.s(), dir.path / "denoise");

    json::Value p = json::Value::object();
    p.set("path", (dir.path / "offer" / "model.onnx").string());
    const auto inspected = f.s().execute("denoise.models.inspect", std::move(p));
    ASSERT_TRUE(inspected);
    dialogs::denoise_model::open_file_dialog(f.app, *inspected);
    f.frames(2);
    f.click("button:dialogOk");
    EXPECT_TRUE(panels::denoise::work(f.app).download_ids.empty()) << "nothing before the box is ticked";
    f.click("check:denoiseModel.accept");
    f.click("button:dialogOk");
    EXPECT_EQ(panels::denoise::work(f.app).download_ids, std::vector<std::string>{"local-install"});
    ASSERT_NE(f.dialog(), nullptr);
    ASSERT_TRUE(f.dialog()->is<dialogs::settings::Settings>());
    until_unwatched(f);
    EXPECT_TRUE(panels::denoise::work(f.app).download_ids.empty());
    EXPECT_EQ(
        f.app.state().status,
        "The denoise model is installed and in use: the AI Denoise Amount slider under Detail now works");
    ASSERT_TRUE(f.app.state().toast);
    f.frames(40);  // the list is read again within 1.5 s
    EXPECT_TRUE(f.rect("denoise:off:mean")) << "installed and in use: Turn off";
    EXPECT_TRUE(f.rect("denoise:remove:mean"));
    const auto listed = f.s().execute("denoise.models.downloads", json::Value::object());
    EXPECT_EQ(json::to_string(*listed), R"({"downloads":[],"running":false})")
        << "the finished entry is cleared";
}

// A known model's download from its row's entry: the terms dialog, the loopback HTTPS server, the row's
// bar and Cancel while it arrives, then the announcement.
TEST(DenoiseModelDownload, TickConfirmWatchAndAnnounce) {
    denoise_test::Folder dir;
    denoise_test::write_model(dir.path / "net", true);
    const std::string model = denoise_test::read_file(dir.path / "net" / "model.onnx");
    const std::size_t half = model.size() / 2;
    std::atomic<bool> release{false};
    ft::ScopedAnchors anchors{{ft::pki().ca.cert_pem}};
    ft::ScriptedServer server(
        [&](ft::Exchange& ex) {
            ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", model.size()));
            ex.send(std::string_view(model).substr(0, half));
            for (int i = 0; i < 1500 && !release.load(); ++i) ex.pause(std::chrono::milliseconds(10));
            ex.send(std::string_view(model).substr(half));
        },
        &ft::pki().leaf);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kMeanManifest.data());
    auto manifest = denoise_core::manifest::parse({bytes, kMeanManifest.size()});
    ASSERT_TRUE(manifest);
    manifest->sha256 = ft::sha256_hex(model);
    denoise_test::KnownRow row(denoise_core::known::Known{
        *manifest,
        denoise_core::known::Download{
            "mean", server.url("/files/mean.onnx"), "mean.onnx", *manifest->sha256, model.size(), {}}});

    testing::AppFrames f(std::make_unique<engine::Session>());
    engine::testing::use_denoise_models(f.s(), dir.path / "denoise");
    engine::testing::set_denoise_download_attempts(f.s(), 1);
    // The row of a known model as the list gives it.
    json::Value entry = json::Value::object();
    entry.set("id", "mean");
    entry.set("name", "Mean");
    entry.set("sizeBytes", model.size());
    entry.set("downloadHost", fmt::format("127.0.0.1:{}", server.port()));
    entry.set("licence", *json::parse(R"({"name":"MIT","commercial":"yes","notice":"n"})"));
    dialogs::denoise_model::open_download_dialog(f.app, entry);
    f.frames(2);
    f.click("check:denoiseModel.accept");
    f.click("button:dialogOk");
    EXPECT_EQ(panels::denoise::work(f.app).download_ids, std::vector<std::string>{"mean"});

    // While the second half waits, the row drawn from that entry and the download shows its bar and Cancel.
    testing::WidgetFrames w;
    w.body = [&] {
        const auto listed = f.s().execute("denoise.models.downloads", json::Value::object());
        const json::Value* download = nullptr;
        for (const auto& d : listed->find("downloads")->as_array()) download = &d;
        dialogs::settings::model_row::draw(
            f.app, kit::Tokens::get(), dialogs::settings::model_row::Kind::denoise, entry, download, true);
    };
    bool bar = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!bar && std::chrono::steady_clock::now() < until) {
        w.frames(1);
        bar = w.has("denoise:progress:mean") && w.has("denoise:cancelDownload:mean");
    }
    EXPECT_TRUE(bar) << json::to_string(*f.s().execute("denoise.models.downloads", json::Value::object()));
    release = true;
    until_unwatched(f);
    EXPECT_TRUE(panels::denoise::work(f.app).download_ids.empty());
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].target, "/files/mean.onnx");
    EXPECT_EQ(
        f.app.state().status,
        "The denoise model is installed and in use: the AI Denoise Amount slider under Detail now works");
    EXPECT_EQ(vm::models::denoise::read_settings(dir.path / "denoise").model,
              std::optional<std::string>("mean"));

    // Cancel on a running row stops the download and forgets the watch.
    release = false;
    ASSERT_TRUE(f.s().execute("denoise.models.remove", *json::parse(R"({"id":"mean"})")));
    ASSERT_TRUE(
        dialogs::denoise_model::install(f.app, panels::model_info::download_info(entry, "denoise"), true));
    bool cancelled = false;
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cancelled && std::chrono::steady_clock::now() < by) {
        w.frames(1);
        if (w.has("denoise:cancelDownload:mean")) {
            w.click(testing::WidgetFrames::centre(w.rect("denoise:cancelDownload:mean")));
            cancelled = true;
        }
    }
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(panels::denoise::work(f.app).download_ids.empty());
    release = true;
}

}  // namespace
}  // namespace vm::ui::dialogs::settings
