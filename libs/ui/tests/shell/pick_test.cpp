// File-dialog requests: the answer parameters, asking with and without the background service, and
// the answers collected frame by frame running their commands again.

#include <gtest/gtest.h>

#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <optional>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/pick.hpp>
#include <vector>

#include "gui_fixture.hpp"
#include "parsed_json.hpp"

namespace vm::ui::shell {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace pick_test {
namespace {

namespace fs = std::filesystem;

using testing::parsed;

// Follows a file-dialog request from the question to the command that runs again with the chosen
// path. Asking leaves a pending entry and returns at once; a later poll takes the answers that
// have come in, puts them into the command's parameters and runs it. The fixture stands in for the
// dialog service and keeps the sending end of each channel, so a test decides when and in what
// order dialogs are answered. Errors of the second run have no caller to return to and are shown
// as a toast.
TEST(PickAnswer, ParametersOfTheSecondRun) {
    struct Case {
        const char* params;
        const char* field;
        PickKind kind;
        std::vector<std::string> paths;
        const char* expected;
    };
    // Files keep every path as an array, while the other kinds take the first: "/a" and "/b" give
    // "/a". Parameters that are not an object, such as null or [1,2], are replaced by a new one,
    // and an old value in the field is overwritten. With no paths the result is an empty string or
    // an empty array.
    const Case cases[] = {
        {R"({"group":"A"})",
         "paths",
         PickKind::Files,
         {"/a", "/b", "/c"},
         R"({"group":"A","paths":["/a","/b","/c"]})"},
        {R"({})", "path", PickKind::File, {"/a", "/b"}, R"({"path":"/a"})"},
        {R"(null)", "folder", PickKind::Folder, {"/d"}, R"({"folder":"/d"})"},
        {R"([1,2])", "path", PickKind::Save, {"/s.vmpreset"}, R"({"path":"/s.vmpreset"})"},
        {R"({"path":"/old","id":4})", "path", PickKind::File, {"/new"}, R"({"id":4,"path":"/new"})"},
        {R"({})", "path", PickKind::Folder, {}, R"({"path":""})"},
        {R"({})", "paths", PickKind::Files, {}, R"({"paths":[]})"},
    };
    // Both sides are compared as parsed values, so the spelling of the JSON text does not matter.
    for (const auto& c : cases)
        EXPECT_EQ(shell::pick::with_answer(parsed(c.params), c.field, c.kind, c.paths), parsed(c.expected))
            << c.params;
}

TEST(PickAnswer, PathsThatLostBytesAreRefusedUnlessTheyExist) {
    // Nothing exists at this path, yet it passes: existence counts just for names that hold the
    // replacement character.
    EXPECT_TRUE(shell::pick::usable_path("/no/such/folder"));
    // The three bytes are U+FFFD in UTF-8, the character put in where bytes could not be decoded.
    // The hyphen after them also ends the hex escape, which would otherwise take in following hex
    // digits.
    EXPECT_FALSE(shell::pick::usable_path("/tmp/caf\xEF\xBF\xBD-no-such"));
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path odd = fs::temp_directory_path() / ("vm-pick-\xEF\xBF\xBD-" + std::to_string(::getpid()));
    fs::create_directories(odd);
    EXPECT_TRUE(shell::pick::usable_path(odd.string()));  // a name that really holds the character
    fs::remove_all(odd);
}

// An application whose file-dialog service hands out channels the test answers.
struct PickApp {
    testing::Gui gui;
    VelmoraApp app{std::make_unique<engine::Session>(), UiState::make_default(),
                   std::make_shared<FrameWaker>()};
    // Senders by order of asking, at the same index as their entry in `requests`. They are
    // optional so that a test can destroy one and so end a dialog without an answer.
    std::vector<std::optional<base::Sender<std::vector<std::string>>>> dialogs;
    std::vector<PickRequest> requests;
    bool service_fails = false;
    PickApp() {
        HostServices services;
        // The service captures `this`, so the fixture must stay where it was built and not be
        // copied or moved.
        services.file_dialog =
            [this](PickRequest r) -> base::expected<base::Receiver<std::vector<std::string>>, std::string> {
            // Fails before anything is recorded, so a failed start leaves no request and no
            // channel.
            if (service_fails)
                return base::unexpected(std::string("could not start the file dialog: no threads"));
            requests.push_back(std::move(r));
            auto [tx, rx] = base::channel<std::vector<std::string>>();
            dialogs.push_back(std::move(tx));
            return std::move(rx);
        };
        app.set_services(std::move(services));
    }
    shell::pick::AskOutcome ask(std::string_view command, std::string_view params, std::string_view field) {
        return shell::pick::ask(app, command, parsed(params), field, PickRequest::folder("Choose"));
    }
    // Answered commands run inside this call, so the fixture's GUI context is made current first.
    void poll() {
        gui.ctx.make_current();
        shell::pick::poll(app);
    }
    std::vector<std::string> waiting() const {
        std::vector<std::string> out;
        for (const auto& p : app.pending_picks()) out.push_back(p.command);
        return out;
    }
};

TEST(PickAsk, WaitsInTheBackgroundOnceAndAnswersRunTheirCommands) {
    PickApp f;
    const std::string a = (fs::temp_directory_path()).string();
    EXPECT_TRUE(std::holds_alternative<shell::pick::Waiting>(f.ask("local.addRoot", "{}", "path")));
    // A second ask of the same command opens no dialog; another command may wait at the same time.
    EXPECT_TRUE(std::holds_alternative<shell::pick::Waiting>(f.ask("local.addRoot", "{}", "path")));
    EXPECT_TRUE(std::holds_alternative<shell::pick::Waiting>(f.ask("local.hide", R"({"keep":1})", "path")));
    // Three questions but two dialogs: the repeated one joined the wait already there.
    EXPECT_EQ(f.dialogs.size(), 2u);
    EXPECT_EQ(f.requests.front().kind, PickKind::Folder);
    EXPECT_EQ(f.requests.front().title, "Choose");
    EXPECT_EQ(f.waiting(), (std::vector<std::string>{"local.addRoot", "local.hide"}));
    f.poll();  // nothing answered yet
    EXPECT_EQ(f.waiting().size(), 2u);
    // The second dialog is answered first. Just its command runs, and the first goes on waiting.
    ASSERT_TRUE(f.dialogs[1]->send({"/hidden/place"}));
    f.poll();
    EXPECT_EQ(f.app.state().hiddenLocations, std::vector<std::string>{"/hidden/place"});
    EXPECT_EQ(f.waiting(), std::vector<std::string>{"local.addRoot"});
    ASSERT_TRUE(f.dialogs[0]->send({a}));
    f.poll();
    ASSERT_EQ(f.app.state().localRoots.size(), 1u);
    EXPECT_TRUE(f.waiting().empty());
}

TEST(PickAsk, CancelGoneAndBadAnswersRunNothing) {
    PickApp f;
    f.ask("local.hide", "{}", "path");
    f.ask("local.addRoot", "{}", "path");
    f.ask("folder.move", R"({"path":"/x"})", "into");
    // Three ways to end without a usable path, collected by a single poll. Each must drop its
    // pending entry, or the same command could not open a dialog again.
    ASSERT_TRUE(f.dialogs[0]->send({}));                             // cancelled
    f.dialogs[1].reset();                                            // ended without an answer
    ASSERT_TRUE(f.dialogs[2]->send({"/tmp/caf\xEF\xBF\xBD-gone"}));  // a name that lost bytes
    f.poll();
    EXPECT_TRUE(f.waiting().empty());
    EXPECT_TRUE(f.app.state().hiddenLocations.empty());
    EXPECT_TRUE(f.app.state().localRoots.empty());
    ASSERT_TRUE(f.app.state().toast);
    EXPECT_NE(f.app.state().toast->text.find("not valid UTF-8"), std::string::npos);
}

TEST(PickAsk, WithoutTheServiceTheFixedPickerOrNothing) {
    PickApp f;
    f.service_fails = true;
    // Without a fixed picker a service that cannot start gives no answer, and nothing is left
    // pending.
    EXPECT_TRUE(std::holds_alternative<shell::pick::NoAnswer>(f.ask("local.addRoot", "{}", "path")));
    const auto answered =
        shell::pick::ask(f.app, "local.addRoot", json::Value::object(), "path", PickRequest::folder("Choose"),
                         [] { return std::optional<std::vector<std::string>>({"/p"}); });
    ASSERT_TRUE(std::holds_alternative<shell::pick::Answered>(answered));
    EXPECT_EQ(std::get<shell::pick::Answered>(answered).paths, std::vector<std::string>{"/p"});
    EXPECT_TRUE(f.app.pending_picks().empty());
}

TEST(PickCommands, LocateAsksOnceAndRelinksWithTheAnswer) {
    PickApp f;
    // The session is still empty, so the command fails before it would open a dialog.
    EXPECT_EQ(f.app.run("photo.locate", json::Value::object()).error(), "no photo selected");
    engine::demo::load(f.app.session());
    ASSERT_TRUE(f.app.session().active());
    // Given its path, no dialog: the relink itself answers (no file is there).
    const auto direct = f.app.run("photo.locate", parsed(R"({"path":"/elsewhere/IMG_1.jpg"})"));
    ASSERT_FALSE(direct);
    EXPECT_NE(direct.error().find("/elsewhere/IMG_1.jpg: no such file"), std::string::npos) << direct.error();
    EXPECT_TRUE(f.requests.empty());
    // Without it: one dialog, null at once, a second call opens nothing.
    EXPECT_EQ(f.app.run("photo.locate", json::Value::object()), json::Value());
    EXPECT_EQ(f.app.run("photo.locate", json::Value::object()), json::Value());
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests.front().kind, PickKind::File);
    ASSERT_TRUE(f.requests.front().filter);
    // The number of entries in the filter is pinned; a change to that list has to change this
    // count too.
    EXPECT_EQ(f.requests.front().filter->second.size(), 33u);
    ASSERT_TRUE(f.dialogs[0]->send({"/elsewhere/IMG_1.jpg"}));
    f.poll();  // the second run's error becomes a toast
    ASSERT_TRUE(f.app.state().toast);
    // The same message as the direct call gave, which shows that the answer went through the same
    // relink.
    EXPECT_NE(f.app.state().toast->text.find("/elsewhere/IMG_1.jpg: no such file"), std::string::npos);
}

}  // namespace
}  // namespace pick_test
}  // namespace vm::ui::shell
