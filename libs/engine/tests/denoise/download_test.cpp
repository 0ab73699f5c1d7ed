/*
 * Drives model downloads and background installations through the session's commands, with a
 * scripted local TLS server as the network. A download thread writes into the ".downloads" folder
 * and records its outcome in the session's registry; a later call of the download list collects
 * that outcome, starts the installation and in a further call takes its result. Time alone
 * therefore does not move an entry from done to installed: the helpers states() and settle()
 * advance the work by asking, while reaches() merely looks. Tests give the network a known row
 * with know() before they start a download, and share the models folder, the registry and the
 * pending installation.
 */
#include <gtest/gtest.h>

#include <base/fault.hpp>
#include <chrono>
#include <cstdlib>
#include <denoise_core/manifest.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <models/denoise/download.hpp>
#include <models/denoise/settings.hpp>
#include <thread>

#include "../run_command.hpp"
#include "denoise/session_state.hpp"
#include "fake_card.hpp"
#include "fetch_support.hpp"
#include "known_rows.hpp"
#include "scripted_server.hpp"
#include "test_seams.hpp"

namespace download_test {

namespace fs = std::filesystem;
namespace json = vm::json;
namespace ft = vm::fetch::test;
namespace known = vm::denoise_core::known;
namespace md = vm::models::denoise;
using vm::engine::Session;
using vm::engine::test_commands::error_of;
using vm::engine::test_commands::run;

// Holds no digest: know() adds that of the generated model. The install tests write the same text
// beside the offered file as denoise-model.json, which lets a file outside the known table be
// accepted.
constexpr std::string_view kManifest =
    R"({"id":"mean","name":"Mean","version":"2","domain":"bayerToRgb","tile":64,"overlap":16,)"
    R"("gain":{"kind":"matchMean","nominal":1,"max_deviation":0.01}})";
// An upper limit for each wait, so a thread that hangs becomes a failed test and not an endless
// one. A wait that goes well ends as soon as its condition holds.
constexpr auto kSettleLimit = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(10);

std::string bad(std::string_view command, std::string_view text) {
    return "invalid parameters for `" + std::string(command) + "`: " + std::string(text);
}

// With an empty argument it gives the fixed part of the message, which the length check on cut
// messages uses.
std::string no_connection(std::string_view attempts) {
    return "could not download the model (" + std::string(attempts) +
           "): check the internet connection, or get the file from its page and add it yourself";
}

// The state texts of the download list, "id:state" in list order.
std::vector<std::string> states(Session& s) {
    std::vector<std::string> out;
    // Listing is not a plain read: it also collects finished work. An entry that was done before
    // this call can come back as installing.
    const json::Value listed = run(s, "denoise.models.downloads", "{}");
    for (const auto& row : listed.find("downloads")->as_array())
        out.push_back(row.find("id")->as_string() + ":" + row.find("state")->as_string());
    return out;
}

// The stages of the downloads `ids` as the interface reads them, by the typed call.
std::vector<vm::engine::cmd::DownloadStage> typed_stages(Session& s, const std::vector<std::string>& ids) {
    auto stages = vm::engine::cmd::denoise::download_stages(s, ids);
    // A refused call gives an empty list, which fails the caller's comparison where using the
    // missing value would break the run.
    return stages ? *stages : std::vector<vm::engine::cmd::DownloadStage>{};
}

// Calls the download list until the id's entry is neither running, done nor installing; that entry.
json::Value settle(Session& s, std::string_view id) {
    // The polling is what carries the entry forward, since each list call collects finished work.
    // "done" counts as unsettled because an installation still follows. An id that is not listed
    // is waited for until the limit, and then a null value is returned with the failure.
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < until) {
        const json::Value listed = run(s, "denoise.models.downloads", "{}");
        for (const auto& row : listed.find("downloads")->as_array()) {
            const std::string state = row.find("state")->as_string();
            if (row.find("id")->as_string() == id && state != "running" && state != "done" &&
                state != "installing")
                return row;
        }
        std::this_thread::sleep_for(kPoll);
    }
    ADD_FAILURE() << "the download of " << id << " did not end";
    return json::Value();
}

// Waits until the registry's entry of the id holds the state T (without collecting anything).
template <class T>
bool reaches(const md::Downloads& registry, std::string_view id) {
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < until) {
        // Reads a snapshot and not the list command, which would take a Done entry onward to the
        // installation before the test could see it.
        for (const auto& [entry, state] : registry.snapshot())
            if (entry == id && std::holds_alternative<T>(state)) return true;
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

// A session with a denoise models folder, a test network and a known row that downloads it.
struct DenoiseDownloads : ::testing::Test {
    // Declared before the session, so the folder is removed after the session is destroyed.
    denoise_test::Folder tmp;
    fs::path models = tmp.path / "models";
    Session session;
    std::string model;
    std::string digest;
    // Makes the test authority's certificate a trust anchor while the fixture lives, so that
    // connections to servers using its leaf certificate are accepted.
    ft::ScopedAnchors anchors{{ft::pki().ca.cert_pem}};
    // Empty until know() is called. Several tests need it so, because they check what happens to a
    // model that has no known row.
    std::optional<denoise_test::KnownRow> row;

    void SetUp() override {
        // The network is written outside the models folder, so nothing is installed at the start;
        // its bytes are what the servers send.
        denoise_test::write_model(tmp.path / "net", true);
        model = denoise_test::read_file(tmp.path / "net" / "model.onnx");
        digest = ft::sha256_hex(model);
        auto& st = vm::engine::denoise::state(session);
        st.models_dir = models;
        st.downloads.options.connect_timeout = std::chrono::milliseconds(5'000);
        st.downloads.options.stall_timeout = std::chrono::milliseconds(5'000);
        // One attempt makes a failing server show up as a failure at once, without retries that
        // would lengthen the test and the message.
        st.downloads.options.attempts = 1;
    }
    md::Downloads& registry() { return vm::engine::denoise::state(session).downloads; }
    // The known row "mean" fetched from `url` as `file` and checked against `sha256`; for an archive, the
    // model's name inside it.
    void know(const std::string& url, const std::string& sha256, const std::string& file = "mean.onnx",
              std::optional<std::uint64_t> size = std::nullopt,
              std::optional<std::string> member = std::nullopt) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(kManifest.data());
        auto manifest = vm::denoise_core::manifest::parse({bytes, kManifest.size()});
        ASSERT_TRUE(manifest);
        // Two digests are in play: the manifest has that of the model, and the download row that
        // of the file fetched. They are equal for a plain model file and differ for an archive.
        manifest->sha256 = digest;
        row.reset();
        row.emplace(known::Known{
            *manifest, known::Download{"mean", url, file, sha256, size.value_or(model.size()), member}});
    }
};

TEST_F(DenoiseDownloads, RunsArrivesInstallsInTheBackgroundAndIsChosen) {
    // The body comes in two halves, so the download is seen running.
    std::atomic<bool> release{false};
    ft::ScriptedServer server(
        [&](ft::Exchange& ex) {
            // The full length is announced before the first half is sent, so the list can show a
            // total while just half of the bytes are there.
            ex.send(ft::response_text(200, {{"Content-Length", std::to_string(model.size())}}, std::nullopt));
            ex.send(model.substr(0, model.size() / 2));
            while (!release) ex.pause(kPoll);
            ex.send(model.substr(model.size() / 2));
        },
        &ft::pki().leaf);
    know(server.url("/files/mean.onnx"), digest);
    const json::Value started =
        run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    // `from` names the host and port, not the whole address of the file.
    EXPECT_EQ(json::to_string(started),
              R"({"from":"127.0.0.1:)" + std::to_string(server.port()) + R"(","started":"mean"})");
    // The server is still holding back the second half, so the first download is sure to be
    // running here.
    EXPECT_EQ(error_of(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})"),
              bad("denoise.models.download", "that model is already downloading"));

    // Running, with the bytes so far and the total, and the pump says a download runs.
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    json::Value running;
    // Waits for the first bytes, since the download thread may not have connected yet when the
    // start command returns.
    while (std::chrono::steady_clock::now() < until) {
        running = run(session, "denoise.models.downloads", "{}").find("downloads")->as_array().at(0);
        if (running.find("bytes")->as_u64() > 0) break;
        std::this_thread::sleep_for(kPoll);
    }
    EXPECT_EQ(json::to_string(running), R"({"bytes":)" + std::to_string(model.size() / 2) +
                                            R"(,"from":"127.0.0.1:)" + std::to_string(server.port()) +
                                            R"(","id":"mean","state":"running","total":)" +
                                            std::to_string(model.size()) + "}");
    // The pump is asked to pause, yet it still reports the download: the pace does not hide it.
    EXPECT_TRUE(run(session, "denoise.pump", R"({"pace":"pause"})").find("downloading")->as_bool());
    // The typed readings the interface takes say the same: under way, an id not listed ended.
    using Stage = vm::engine::cmd::DownloadStage;
    // Answers come in the order of the ids asked for, and an unknown id is no error.
    EXPECT_EQ(typed_stages(session, {"mean", "other"}), (std::vector{Stage::under_way, Stage::ended}));
    const auto report = vm::engine::cmd::denoise::step_pump(session, vm::engine::denoise::Pace::Pause);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->downloading);
    // A running download by itself does not make the pump active.
    EXPECT_FALSE(report->active);
    release = true;

    // Done in the table until the finisher takes it; then installing, then installed and chosen.
    ASSERT_TRUE(reaches<md::Done>(registry(), "mean"));
    EXPECT_EQ(registry().finished().at(0).path, models / ".downloads" / "mean.onnx");
    EXPECT_EQ(states(session), std::vector<std::string>{"mean:installing"});
    const json::Value done = settle(session, "mean");
    EXPECT_EQ(json::to_string(done), R"({"from":"127.0.0.1:)" + std::to_string(server.port()) +
                                         R"(","id":"mean","state":"installed"})");
    EXPECT_EQ(denoise_test::read_file(models / "mean" / "model.onnx"), model);
    // No model was chosen before, and the arrival of this one made it the chosen and the active
    // one.
    EXPECT_EQ(vm::models::denoise::read_settings(models).model, std::optional<std::string>("mean"));
    EXPECT_EQ(vm::engine::denoise::state(session).active->id, "mean");
    EXPECT_TRUE(fs::is_empty(models / ".downloads"));  // the arrived file was moved into place
    EXPECT_FALSE(run(session, "denoise.pump", R"({"pace":"pause"})").find("downloading")->as_bool());
    EXPECT_EQ(typed_stages(session, {"mean"}), std::vector{Stage::installed});
    // The refusal now has another reason than above: the model is installed, and a listed entry
    // that has ended does not count as a download under way.
    EXPECT_EQ(error_of(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})"),
              bad("denoise.models.download", "that model is already installed"));

    // Forgetting the finished entry takes it off the list.
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloadCancel", R"({"id":"mean"})")),
              R"({"discarded":true})");
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloads", "{}")),
              R"({"downloads":[],"running":false})");
    // The stage follows the list entry, so once that is forgotten the answer is ended and no
    // longer installed.
    EXPECT_EQ(typed_stages(session, {"mean"}), std::vector{Stage::ended});
}

TEST_F(DenoiseDownloads, AnArchiveIsKnownByItsDigestAndOnlyItsModelIsTakenOut) {
    const fs::path zip = tmp.path / "mean.dtmodel";
    // Builds a compressed zip with a readme beside the model, which sits in a subfolder under the
    // name later given as the member. It needs python3 on the path, and the assertion on the exit
    // code stops the test if the script fails.
    const std::string script =
        "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('readme.txt', 'hello')\n    z.write(sys.argv[2], 'model/model.onnx')\n";
    denoise_test::write_file(tmp.path / "zip.py", script);
    const std::string command = "python3 '" + (tmp.path / "zip.py").string() + "' '" + zip.string() + "' '" +
                                (tmp.path / "net" / "model.onnx").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string archive = denoise_test::read_file(zip);
    ft::ScriptedServer server([&](ft::Exchange& ex) { ft::serve_body(ex, archive); }, &ft::pki().leaf);
    // Digest and size are those of the archive, because they are checked against the bytes that
    // arrive; the model inside is described by the manifest's own digest.
    know(server.url("/files/mean.dtmodel"), ft::sha256_hex(archive), "mean.dtmodel", archive.size(),
         "model/model.onnx");
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    EXPECT_EQ(settle(session, "mean").find("state")->as_string(), "installed");
    // The member's folder is not kept: model/model.onnx lands directly in the model's folder as
    // model.onnx.
    EXPECT_EQ(denoise_test::read_file(models / "mean" / "model.onnx"), model);
    // The installation record names the file that was downloaded, not the member taken out of it.
    EXPECT_EQ(json::to_string(*json::parse(denoise_test::read_file(models / "mean" / "installed.json"))
                                   .value()
                                   .find("fileName")),
              R"("mean.dtmodel")");
    EXPECT_TRUE(fs::is_empty(models / ".downloads"));
}

TEST_F(DenoiseDownloads, FailuresKeepThePartialFile) {
    // A file that does not match its digest: failed with the downloader's reason.
    ft::ScriptedServer server([&](ft::Exchange& ex) { ft::serve_body(ex, model); }, &ft::pki().leaf);
    // 64 characters have the length of a SHA-256 in hex, so the row is well formed but cannot
    // match; the error must quote the digest that was really found.
    know(server.url("/files/mean.onnx"), std::string(64, 'a'));
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    const json::Value failed = settle(session, "mean");
    EXPECT_EQ(json::to_string(failed),
              R"({"error":")" +
                  no_connection(server.url("/files/mean.onnx") +
                                ": the file is damaged or not the official one (SHA-256 " + digest + ")") +
                  R"(","from":"127.0.0.1:)" + std::to_string(server.port()) +
                  R"(","id":"mean","state":"failed"})");

    // A body cut short: failed, and the partial file stays for the next attempt to resume from.
    ft::ScriptedServer cut(
        [&](ft::Exchange& ex) {
            ex.send(ft::response_text(200, {{"Content-Length", std::to_string(model.size())}}, std::nullopt));
            ex.send(model.substr(0, model.size() / 2));
            ex.close_abruptly();
        },
        &ft::pki().leaf);
    // The same id is used again while its failed entry is still listed: a failure does not block a
    // new start.
    know(cut.url("/files/mean.onnx"), digest);
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    EXPECT_EQ(settle(session, "mean").find("state")->as_string(), "failed");
    EXPECT_EQ(denoise_test::read_file(models / ".downloads" / "mean.onnx.part"),
              model.substr(0, model.size() / 2));

    // A failure message over 300 characters is cut.
    const std::string long_path = "/" + std::string(400, 'p') + "/mean.onnx";
    // The address alone is over 400 characters long, so a message that quotes it must exceed the
    // limit.
    ft::ScriptedServer missing([&](ft::Exchange& ex) { ex.send(ft::response_text(404, {}, "")); },
                               &ft::pki().leaf);
    know(missing.url(long_path), digest);
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    const std::string error = settle(session, "mean").find("error")->as_string();
    // The limit applies to the reason inside the brackets. The sentence around it comes on top, so
    // the advice at its end is not cut off.
    EXPECT_EQ(error.size(), no_connection("").size() + vm::models::downloads::kMaxFailureChars) << error;
    // The address still begins the reason, so the cut falls at the end of the text.
    EXPECT_TRUE(error.starts_with("could not download the model (" + missing.url("/ppp"))) << error;
}

TEST_F(DenoiseDownloads, CancelEndsCancelledAndLeavesTheList) {
    ft::ScriptedServer server(
        [&](ft::Exchange& ex) {
            // Promises the whole model, sends one byte and then holds the connection for 1.5
            // seconds, so that the cancel arrives in the middle of the transfer.
            ex.send(ft::response_text(200, {{"Content-Length", std::to_string(model.size())}}, std::nullopt));
            ex.send(model.substr(0, 1));
            ex.pause(std::chrono::milliseconds(1'500));
        },
        &ft::pki().leaf);
    know(server.url("/files/mean.onnx"), digest);
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    const auto begun = [&] {
        const auto listed = registry().snapshot();
        // std::get throws if the entry is in another state than running, so a download that ended
        // early fails the test here and does not loop on.
        return !listed.empty() && std::get<md::Running>(listed[0].second).bytes > 0;
    };
    const auto until_begun = std::chrono::steady_clock::now() + kSettleLimit;
    while (!begun() && std::chrono::steady_clock::now() < until_begun) std::this_thread::sleep_for(kPoll);
    // Checked now so that the absence of the partial file after the cancel means that it was
    // deleted.
    ASSERT_TRUE(fs::exists(models / ".downloads" / "mean.onnx.part"));
    // The answer comes at once and says that the request was taken, not that the thread has
    // stopped.
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloadCancel", R"({"id":"mean"})")),
              R"({"discarded":true})");
    // The entry stays, running, until its thread sees the flag; then it ends cancelled and leaves the list.
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (registry().running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kPoll);
    ASSERT_FALSE(registry().running());
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloads", "{}")),
              R"({"downloads":[],"running":false})");
    // Unlike a failure, which keeps the partial file to resume from, a cancel removes it.
    EXPECT_FALSE(fs::exists(models / ".downloads" / "mean.onnx.part"));
    // A cancelled download may start again.
    EXPECT_EQ(run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})")
                  .find("started")
                  ->as_string(),
              "mean");
    // Cancels the second download too, so that the test does not leave it to run to its end.
    run(session, "denoise.models.downloadCancel", R"({"id":"mean"})");
}

TEST_F(DenoiseDownloads, AFaultInTheDownloadThreadIsAFailure) {
    // The name lookup of the download thread breaks an invariant.
    vm_fetch_test_seams()->resolve = [](const std::string&, std::uint16_t,
                                        std::vector<vm::fetch::detail::SocketAddress>&,
                                        std::string&) -> bool { vm::base::fault("the resolver broke"); };
    // The address is not contacted: the lookup faults before a connection could be made.
    know("https://models.example.org/files/mean.onnx", digest);
    run(session, "denoise.models.download", R"({"id":"mean","acknowledged":true})");
    const json::Value failed = settle(session, "mean");
    // Put back only after settle(), because the download thread uses the hook until then, and
    // before the checks, so that later tests look up names normally.
    vm_fetch_test_seams()->resolve = nullptr;
    EXPECT_EQ(failed.find("state")->as_string(), "failed");
    EXPECT_NE(failed.find("error")->as_string().find("the resolver broke"), std::string::npos)
        << json::to_string(failed);
    // The faulted thread must not leave its entry running, or a new download of that model would
    // be refused.
    EXPECT_FALSE(registry().running());
}

TEST_F(DenoiseDownloads, Refusals) {
    const std::string_view download = "denoise.models.download";
    const std::string no_download =
        "Kestrane Ruzidav has no download for that model: get the file from its page, then add it";
    // know() has not been called yet: the first refusals below depend on the table being empty.
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloads", "{}")),
              R"({"downloads":[],"running":false})");
    // An `id` that is a number is treated the same as one that is absent.
    const std::pair<std::string_view, std::string> rows[] = {
        {R"({"id":5})", bad(download, "missing `id`")},
        {R"({"id":"mean"})", bad(download, no_download)},  // the empty table, before `acknowledged`
    };
    for (const auto& [params, text] : rows) EXPECT_EQ(error_of(session, download, params), text) << params;
    EXPECT_EQ(error_of(session, "denoise.models.downloadCancel", R"({"id":5})"),
              bad("denoise.models.downloadCancel", "missing `id`"));
    // Cancelling something that is not listed is no error; `discarded` is simply false.
    EXPECT_EQ(json::to_string(run(session, "denoise.models.downloadCancel", R"({"id":"mean"})")),
              R"({"discarded":false})");

    know("https://models.example.org/mean.onnx", digest);
    EXPECT_EQ(
        error_of(session, download, R"({"id":"mean","acknowledged":"yes"})"),
        bad(download,
            "the licence has not been accepted: show the user the model's terms (see `denoise.models.list`) "
            "and pass `acknowledged: true` once they agree"));
    // Put in place after the licence check above, so each request runs into one obstacle at a
    // time.
    denoise_test::add_model(models, "mean", "mean");
    EXPECT_EQ(error_of(session, download, R"({"id":"mean","acknowledged":true})"),
              bad(download, "that model is already installed"));
    // A second session is used, so the fixture's own models folder stays set for the last case.
    Session nowhere;
    vm::engine::denoise::state(nowhere).models_dir.reset();
    EXPECT_EQ(error_of(nowhere, download, R"({"id":"mean","acknowledged":true})"),
              bad(download, "this build has nowhere to keep denoise models (the desktop app does)"));
    // A models folder that cannot hold the ".downloads" folder.
    fs::remove_all(models);
    // A plain file now stands where the folder was, so ".downloads" cannot be created below it.
    // Removing the folder also removed the model "mean", which would otherwise be refused earlier
    // as installed.
    denoise_test::write_file(models, "a file");
    EXPECT_EQ(error_of(session, download, R"({"id":"mean","acknowledged":true})"),
              bad(download, "could not create the download folder: Not a directory"));
}

TEST_F(DenoiseDownloads, ArrivedFilesInstallOneAtATimeInIdOrder) {
    // Two arrived files that are not models: "a" goes first; "b" waits until a's result is in.
    for (const std::string id : {"b", "a"}) {
        denoise_test::write_file(models / ".downloads" / (id + ".onnx"), "not a model");
        // Outcomes are put straight into the registry, with no download thread. "b" is entered
        // before "a", so the order seen below comes from the ids and not from the order of
        // arrival.
        registry().set_outcome(id, md::Done{models / ".downloads" / (id + ".onnx"), digest});
    }
    // A cancelled entry is dropped by the next list call. "B" sorts before "a" by byte value, so
    // it also shows that such an entry does not hold up the ones after it.
    registry().set_outcome("B", md::Cancelled{});
    EXPECT_EQ(states(session), (std::vector<std::string>{"a:installing", "b:done"}));
    const json::Value a = settle(session, "a");
    EXPECT_EQ(a.find("state")->as_string(), "failed");
    EXPECT_TRUE(a.find("error")->as_string().starts_with("Velmora does not know this file."))
        << json::to_string(a);
    // There was no known row or server for this id, so no source can be named.
    EXPECT_TRUE(a.find("from")->is_null());
    EXPECT_FALSE(fs::exists(models / ".downloads" / "a.onnx"));  // the arrived file goes whatever the outcome
    // With a's result collected, the installation of "b" can begin; settle() drives it by listing.
    EXPECT_EQ(settle(session, "b").find("state")->as_string(), "failed");
    EXPECT_EQ(states(session), (std::vector<std::string>{"a:failed", "b:failed"}));

    // Discarding: an installing entry stays, an arrived file is deleted with its entry.
    registry().set_outcome("i", md::Installing{});
    denoise_test::write_file(models / "d.onnx", "x");
    // True here means that the entry was found, not that it is gone: the next line still sees it.
    // Once the outcome is Failed, the same call removes it.
    EXPECT_TRUE(registry().discard("i"));
    EXPECT_EQ(registry().snapshot().back().first, "i");
    registry().set_outcome("i", md::Failed{"x"});
    EXPECT_TRUE(registry().discard("i"));
    EXPECT_TRUE(registry().discard("a"));
    EXPECT_EQ(states(session), std::vector<std::string>{"b:failed"});
}

// A direct installation run in the background answers, once collected, what the direct form answers: the
// installed row and the chosen model, or the whole error text; the table's last word is its outcome, with
// all three reads of the file counted.
TEST_F(DenoiseDownloads, ADirectInstallRunInTheBackgroundAnswersAsTheDirectForm) {
    namespace cmd = vm::engine::cmd::denoise;
    const fs::path offer = tmp.path / "offer";
    denoise_test::write_model(offer, true);
    // No known row exists in this test, so this manifest beside the model is what identifies the
    // file. It is deleted further down to provoke the refusal.
    denoise_test::write_file(offer / "denoise-model.json", kManifest);
    const std::string params =
        R"({"path":")" + (offer / "model.onnx").string() + R"(","acknowledged":true,"activate":true})";
    // Starts an installation and returns what its receiver delivers. finish_downloads comes before
    // each look, because the answer arrives once the outcome has been collected. A start that was
    // refused skips the loop, and that or a timeout ends in an error with empty text.
    const auto answer_of = [&](const std::string& text) {
        auto started = cmd::install_later(session, *json::parse(text));
        EXPECT_TRUE(started) << (started ? "" : started.error().to_string());
        const auto until = std::chrono::steady_clock::now() + kSettleLimit;
        while (started && std::chrono::steady_clock::now() < until) {
            cmd::finish_downloads(session);
            if (auto got = started->try_recv()) return std::move(*got);
            std::this_thread::sleep_for(kPoll);
        }
        ADD_FAILURE() << "no answer";
        return vm::engine::denoise::InstallAnswer(vm::base::unexpected(std::string()));
    };

    const auto later = answer_of(params);
    ASSERT_TRUE(later) << later.error();
    const json::Value listed = run(session, "denoise.models.downloads", "{}");
    // The row goes by the fixed id "local-install" and not by the model's own id, and it stays
    // listed after the answer is taken.
    EXPECT_EQ(json::to_string(listed.find("downloads")->as_array().at(0)),
              R"({"from":null,"id":"local-install","state":"installed"})");
    // Takes the model out again, so the direct installation below starts from the same state as
    // the background one.
    run(session, "denoise.models.remove", R"({"id":"mean"})");
    // The self-test's report holds its timings: it is compared apart from the rest.
    const auto untimed = [](json::Value answer) {
        // Works on a copy of the answer, so `later` is unchanged for the check after the
        // comparison. The self-test must have passed before its report is blanked.
        json::Value* record = answer.find("installed")->find("accepted");
        EXPECT_EQ(record->find("selfTest")->find("ok")->as_bool(), true);
        record->set("selfTest", json::Value());
        return json::to_string(answer);
    };
    EXPECT_EQ(untimed(*later), untimed(run(session, "denoise.models.install", params)));
    EXPECT_EQ(later->find("model")->as_string(), "mean");

    // Refused at the start, or by the installation itself: the texts the direct form gives.
    EXPECT_EQ(cmd::install_later(session, *json::parse(R"({"acknowledged":true})")).error().to_string(),
              bad("denoise.models.install", "missing `path`"));
    fs::remove(offer / "denoise-model.json");
    // With the manifest and the installed copy both gone, nothing is left that identifies the
    // file, and the worker itself must refuse it.
    run(session, "denoise.models.remove", R"({"id":"mean"})");
    const auto refused = answer_of(params);
    ASSERT_FALSE(refused);
    // The worker's error is the complete text, with the command's prefix, so a caller can show
    // either form unchanged.
    EXPECT_EQ(refused.error(), error_of(session, "denoise.models.install", params));
    EXPECT_TRUE(
        refused.error().starts_with(bad("denoise.models.install", "Velmora does not know this file.")))
        << refused.error();
}

// While the installation reads, the table shows how far it has come of the three reads of the file.
TEST_F(DenoiseDownloads, ABackgroundInstallShowsTheBytesItHasRead) {
    // 256 * 1048576 = 268435456 bytes. The size gives the poll below time to catch a read in
    // progress, and growing an empty file avoids writing that much data. Three reads make a total
    // of 805306368.
    constexpr std::uintmax_t kSize = std::uintmax_t{256} << 20;  // sparse
    const fs::path offer = tmp.path / "offer";
    denoise_test::write_file(offer / "model.onnx", "");
    fs::resize_file(offer / "model.onnx", kSize);
    denoise_test::write_file(offer / "denoise-model.json", kManifest);
    run(session, "denoise.models.install",
        R"({"path":")" + (offer / "model.onnx").string() + R"(","acknowledged":true,"background":true})");
    std::uint64_t partly = 0;
    std::uint64_t total = 0;
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < until) {
        const json::Value row =
            run(session, "denoise.models.downloads", "{}").find("downloads")->as_array().at(0);
        // Ends the loop when the installation is over, which leaves `partly` and `total` at the
        // last values seen while it ran.
        if (row.find("state")->as_string() != "installing") break;
        const auto bytes = static_cast<std::uint64_t>(row.find("bytes")->number_as_f64());
        total = static_cast<std::uint64_t>(row.find("total")->number_as_f64());
        // Keeps just the readings strictly between nothing and the total; one such reading is
        // enough to show that progress is reported.
        if (bytes > 0 && bytes < total) partly = bytes;
        // A shorter pause than kPoll, to have more chances of meeting the installation half-way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(partly, 0U);
    EXPECT_EQ(total, 3 * kSize);
    EXPECT_EQ(settle(session, "local-install").find("state")->as_string(), "failed");  // zeros are no network
}

TEST_F(DenoiseDownloads, BackgroundInstallShowsAsLocalInstall) {
    const fs::path offer = tmp.path / "offer";
    denoise_test::write_model(offer, true);
    denoise_test::write_file(offer / "denoise-model.json", kManifest);
    // The closing brace is left off on purpose, so that each call can add its own fields or just
    // close the object.
    const std::string params = R"({"path":")" + (offer / "model.onnx").string() + R"(","acknowledged":true)";
    EXPECT_EQ(json::to_string(run(session, "denoise.models.install", params + R"(,"background":true})")),
              R"({"started":"local-install"})");
    // Compares the position of the state in the registry's variant, so reordering its alternatives
    // would change this number.
    EXPECT_EQ(json::to_string(registry().snapshot().at(0).second.index()), "2");  // installing
    const std::string busy = bad("denoise.models.install", "another model is being installed");
    // Both forms are refused while an installation is pending, the direct one as well as the
    // background one.
    EXPECT_EQ(error_of(session, "denoise.models.install", params + "}"), busy);
    EXPECT_EQ(error_of(session, "denoise.models.install", params + R"(,"background":true})"), busy);
    EXPECT_EQ(json::to_string(settle(session, "local-install")),
              R"({"from":null,"id":"local-install","state":"installed"})");
    EXPECT_EQ(vm::engine::denoise::state(session).active->id, "mean");
    EXPECT_TRUE(fs::exists(offer / "model.onnx"));  // copied, not moved

    // A fault in the installation thread ends as a failure; the next installation may start.
    vm::engine::denoise::state(session).loader = std::make_shared<const vm::engine::denoise::Loader>(
        [](const fs::path&, const vm::denoise_core::DenoiserManifest&)
            -> vm::base::expected<std::shared_ptr<vm::engine::denoise::Model>, std::string> {
            vm::base::fault("the loader broke");
        });
    // Removes the model installed above, so that the second run gets as far as the loader and the
    // later check on its folder means something.
    run(session, "denoise.models.remove", R"({"id":"mean"})");
    run(session, "denoise.models.install", params + R"(,"background":true})");
    const json::Value faulted = settle(session, "local-install");
    EXPECT_EQ(faulted.find("state")->as_string(), "failed");
    EXPECT_NE(faulted.find("error")->as_string().find("the loader broke"), std::string::npos)
        << json::to_string(faulted);
    // The failed installation leaves no model folder behind, and the pending entry is cleared,
    // which is what lets another one start.
    EXPECT_FALSE(fs::exists(models / "mean"));
    EXPECT_FALSE(vm::engine::denoise::state(session).pending_install);

    // An installation thread that ended without a word.
    auto [sender, receiver] = vm::base::channel<vm::engine::denoise::InstallDelivery>();
    vm::engine::denoise::state(session).pending_install =
        vm::engine::denoise::PendingInstall{std::move(receiver), "gone", true, nullptr, std::nullopt};
    { auto dropped = std::move(sender); }
    // The closed channel must be turned into a failure with its own text; otherwise the entry
    // would stay installing and settle() would run into its limit.
    EXPECT_EQ(json::to_string(settle(session, "gone")),
              R"({"error":"the installation worker stopped","from":null,"id":"gone","state":"failed"})");
}

}  // namespace download_test
