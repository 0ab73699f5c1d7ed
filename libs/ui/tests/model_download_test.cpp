// The face-model download end to end in frames without a window: the row's Download, the terms dialog
// with its box, the loopback HTTPS server sending the file, the row's bar while it arrives, and the face
// pump announcing the installed model.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/faces/state.hpp>
#include <engine/session.hpp>
#include <faces/hash.hpp>
#include <ui/dialog.hpp>

#include "app_frames.hpp"
#include "denoise/model_folder.hpp"
#include "faces/face_nets.hpp"
#include "fetch_support.hpp"
#include "scripted_server.hpp"

namespace vm::ui {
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
    auto& st = engine::faces::state(f.s());
    st.models_dir = dir.path / "faces";
    st.downloads.options.attempts = 1;
    denoise_test::write_file(
        dir.path / "faces" / "catalog.json",
        face_test::catalogue_json("cat-net", server.url("/models/cat-net.onnx"), digest, model.size()));

    f.open(Dialog{dialog::Settings{"faces"}});
    f.click("faces:download:cat-net");
    ASSERT_NE(f.dialog(), nullptr);
    ASSERT_TRUE(std::holds_alternative<dialog::FaceModel>(f.dialog()->kind));
    f.click("check:faceModel.accept");
    f.click("button:dialogOk");
    EXPECT_EQ(f.app.face_download_ids, std::vector<std::string>{"cat-net"});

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
    while (!f.app.face_download_ids.empty() && std::chrono::steady_clock::now() < done_by) f.frame();
    EXPECT_TRUE(f.app.face_download_ids.empty());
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

}  // namespace
}  // namespace vm::ui
