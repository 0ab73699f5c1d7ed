/*
 * Downloads a small recognition model from a scripted HTTPS server on this machine and follows it
 * until it is installed or has failed. Each test writes a catalogue that names the server's
 * address and a digest, starts the download by command and then polls the downloads list until
 * nothing is running. The checks cover the files left on disk, the chosen model, the exact error
 * texts and what cancelling does to a finished entry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/hash.hpp>
#include <json/value.hpp>
#include <models/faces/download.hpp>
#include <models/faces/settings.hpp>
#include <thread>

#include "../denoise/model_folder.hpp"
#include "../run_command.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"
#include "fetch_support.hpp"
#include "scripted_server.hpp"

namespace {

using namespace vm::engine;
using denoise_test::Folder;
using denoise_test::read_file;
using denoise_test::write_file;
namespace fs = std::filesystem;
namespace json = vm::json;
using vm::engine::test_commands::error_of;
using vm::engine::test_commands::run;
namespace ft = vm::fetch::test;

// Polls the downloads list until nothing runs; the list of the last call.
json::Value settle(Session& s) {
    // The deadline keeps a stuck download from hanging the test: after 30 s the last list is
    // returned as it is, still running, and the caller's checks on the state fail.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json::Value listed = run(s, "faces.models.downloads", "{}");
    while (listed.find("running")->as_bool() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listed = run(s, "faces.models.downloads", "{}");
    }
    return listed;
}

// `models` is derived from `tmp`, so it must stay below it. The test authority's certificate is an
// anchor for as long as the fixture lives, which lets the server's leaf certificate be accepted.
struct FaceDownloads : ::testing::Test {
    Folder tmp;
    fs::path models = tmp.path / "models";
    Session session;
    const std::string model = face_test::embedder_bytes();
    ft::ScopedAnchors anchors{{ft::pki().ca.cert_pem}};
    void SetUp() override {
        auto& st = faces::state(session);
        st.models_dir = models;
        // These limits stay well below the 30 s that `settle` waits, and a single attempt makes
        // the first failure final, so a failing download ends while the test is still polling.
        st.downloads.options.connect_timeout = std::chrono::milliseconds(5'000);
        st.downloads.options.stall_timeout = std::chrono::milliseconds(5'000);
        st.downloads.options.attempts = 1;
    }
    // The URL contains the server's port, so the server has to be started before this is called.
    // The size is that of the real model, leaving the digest as the one thing a test can get
    // wrong. A second call overwrites the first catalogue.
    void catalogue(const std::string& url, const std::string& digest) {
        write_file(models / "catalog.json", face_test::catalogue_json("cat-net", url, digest, model.size()));
    }
};

TEST_F(FaceDownloads, ArrivesOverHttpsIsInstalledChosenAndClearedByCancel) {
    ft::ScriptedServer server([&](ft::Exchange& ex) { ft::serve_body(ex, model); }, &ft::pki().leaf);
    // The hash function takes a path, so the lambda, called on the spot, first writes the model to
    // a scratch file and then hands over its name.
    const std::string digest = vm::faces::hash::sha256_file([&] {
                                   write_file(tmp.path / "m.onnx", model);
                                   return (tmp.path / "m.onnx").string();
                               }())
                                   .value();
    catalogue(server.url("/models/cat-net.onnx"), digest);
    const json::Value started =
        run(session, "faces.models.download", R"({"id":"cat-net","acknowledged":true})");
    EXPECT_EQ(started.find("started")->as_string(), "cat-net");
    // The answer names host and port and leaves out the path of the URL.
    EXPECT_EQ(started.find("from")->as_string(), "127.0.0.1:" + std::to_string(server.port()));

    const json::Value listed = settle(session);
    ASSERT_EQ(listed.find("downloads")->as_array().size(), 1U);
    const json::Value& row = listed.find("downloads")->as_array()[0];
    EXPECT_EQ(row.find("state")->as_string(), "installed") << json::to_string(listed);
    EXPECT_EQ(server.requests().at(0).target, "/models/cat-net.onnx");
    EXPECT_EQ(read_file(models / "cat-net" / "model.onnx"), model);
    // Nothing in the test selects the model: the installation itself wrote it to the settings.
    EXPECT_EQ(vm::models::faces::read_settings(models), (vm::models::faces::Settings{true, "cat-net"}));
    // `is_empty` throws for a path that does not exist, so this also shows that the folder is
    // still there once the file has left it.
    EXPECT_TRUE(fs::is_empty(models / ".downloads"));

    EXPECT_EQ(error_of(session, "faces.models.download", R"({"id":"cat-net","acknowledged":true})"),
              "invalid parameters for `faces.models.download`: that model is already installed");
    // Cancelling a finished download removes its entry from the list and reports true; with no
    // entry left, the second call reports false instead of an error.
    EXPECT_TRUE(
        run(session, "faces.models.downloadCancel", R"({"id":"cat-net"})").find("discarded")->as_bool());
    EXPECT_TRUE(run(session, "faces.models.downloads", "{}").find("downloads")->as_array().empty());
    EXPECT_FALSE(
        run(session, "faces.models.downloadCancel", R"({"id":"cat-net"})").find("discarded")->as_bool());
}

TEST_F(FaceDownloads, RefusalsAndFailures) {
    const std::string at = "invalid parameters for `faces.models.download`: ";
    const std::string no_download =
        at + "Kestrane Ruzidav has no download for that model: get the file from its page, then add it";
    // The request carries no acknowledgement and is still refused for the missing download, so the
    // model is looked up before the licence is considered.
    EXPECT_EQ(error_of(session, "faces.models.download", R"({"id":"nobody"})"), no_download);
    EXPECT_EQ(error_of(session, "faces.models.download", R"({})"), at + "missing `id`");
    // The text "yes" does not count as the boolean true. No catalogue file has been written yet,
    // so this id is known without one.
    EXPECT_EQ(error_of(session, "faces.models.download", R"({"id":"yunet-2023mar","acknowledged":"yes"})"),
              at + "the licence has not been accepted: show the user the model's terms (see "
                   "`faces.models.list`) and "
                   "pass `acknowledged: true` once they agree");

    // A file that does not match its digest fails in the downloader and leaves nothing behind.
    ft::ScriptedServer server([&](ft::Exchange& ex) { ft::serve_body(ex, model); }, &ft::pki().leaf);
    // The digest has the right length but belongs to another content, so the transfer completes
    // and the comparison afterwards fails.
    catalogue(server.url("/m/cat-net.onnx"), std::string(64, 'a'));
    run(session, "faces.models.download", R"({"id":"cat-net","acknowledged":true})");
    const json::Value listed = settle(session);
    const json::Value& row = listed.find("downloads")->as_array().at(0);
    EXPECT_EQ(row.find("state")->as_string(), "failed");
    // The message quotes the digest of the file that arrived, so the same bytes are hashed here to
    // build the expected text. The address in it ends at the folder, "/m", without the file name.
    write_file(tmp.path / "m.onnx", model);
    EXPECT_EQ(row.find("error")->as_string(),
              "could not download the model (" + server.url("/m") +
                  ": the file is damaged or not the official one (SHA-256 " +
                  *vm::faces::hash::sha256_file((tmp.path / "m.onnx").string()) +
                  ")): check the internet connection, or get the file from its page and add it yourself");
    EXPECT_TRUE(fs::is_empty(models / ".downloads"));

    // An arrived file that fails installation: failed with the installer's message alone, file gone.
    auto& registry = faces::state(session).downloads;
    write_file(models / ".downloads" / "junk.onnx", "not a model");
    // The outcome is put in by hand, as if a transfer had succeeded, so the installer meets a file
    // that is no model without any server taking part.
    registry.set_outcome("junk",
                         vm::models::faces::Done{models / ".downloads" / "junk.onnx", std::string(64, 'b')});
    const json::Value after = run(session, "faces.models.downloads", "{}");
    // The failed cat-net entry is still listed at index 0, which puts this one at index 1.
    const json::Value& junk = after.find("downloads")->as_array().at(1);
    EXPECT_EQ(junk.find("id")->as_string(), "junk");
    EXPECT_EQ(junk.find("state")->as_string(), "failed");
    // The first 41 characters end inside the word ONNX; the details after it are left open.
    EXPECT_EQ(junk.find("error")->as_string().substr(0, 41), "this model cannot be used yet: not an ONN");
    // No download was started for this entry, so there is no host to name.
    EXPECT_TRUE(junk.find("from")->is_null());
    EXPECT_FALSE(fs::exists(models / ".downloads" / "junk.onnx"));

    // Deleting the catalogue empties it: the catalogue-only model has no download any more.
    fs::remove(models / "catalog.json");
    // The list command runs between the deletion and the next request, so that the changed folder
    // is looked at again.
    run(session, "faces.models.list", "{}");
    // The licence is acknowledged here, so the refusal can come from the missing download alone.
    EXPECT_EQ(error_of(session, "faces.models.download", R"({"id":"cat-net","acknowledged":true})"),
              no_download);
}

}  // namespace
