// The interface's own commands on a real in-memory session holding the demo library.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/render/demo.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <ui/kit/i18n.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>
#include <ui/shell/control_reply.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/job_request.hpp>
#include <ui/shell/menus/menus.hpp>
#include <vector>

#include "denoise/model_folder.hpp"
#include "gui_fixture.hpp"

namespace vm::ui::shell::commands {
namespace {

// Turns test text into a value and throws std::runtime_error when it is not JSON, so a typo in a
// test's parameters ends that test with an exception instead of reaching a command as some other
// value. The parsed value is moved out of the result.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    if (!v) throw std::runtime_error("bad JSON in a test");
    return std::move(*v);
}

// Expected answers in these tests are written as this exact text, so key order and number form
// count: `{"ratio":2}` and `{"ratio":2.0}` are different answers. The answers quoted here have
// their keys in alphabetical order, whatever order the request used.
std::string compact(const json::Value& v) {
    return json::to_string(v);
}

// One app with a session, a default state and a waker of its own, so what a test changes in one
// fixture's session or state does not reach another's. Tests that compare two ways of running a
// command build two of these for that reason.
struct DemoApp {
    shell::VelmoraApp app;
    // `demo` false leaves the library empty, which is how the "no photos" refusals are reached.
    // The language is an argument because the toast tests expect different words for En and Fr.
    explicit DemoApp(bool demo = true, kit::Locale language = kit::Locale::En)
        : app(make_session(demo), shell::UiState::make_default(), std::make_shared<shell::FrameWaker>()) {
        // The language is set in two places: the state's own field, and the i18n module, which is
        // given no app. With several fixtures in one test, the one built last has made the last
        // i18n call, so build a fixture of another language just before the commands it is for.
        app.state().language = language;
        kit::i18n::set_language(language);
    }
    // Runs inside the constructor's initialiser list, before `app` exists, hence static. The
    // session is filled before it is handed over, so the app starts with the demo library already
    // loaded.
    static std::unique_ptr<engine::Session> make_session(bool demo) {
        auto s = std::make_unique<engine::Session>();
        if (demo) engine::demo::load(*s);
        return s;
    }
    // A reference to the live state, not a copy: tests write through it to set up a case and read
    // through it after the command. Take a copy where the state before a command must be kept.
    shell::UiState& s() { return app.state(); }
    // "ok <result>" or "error <text>".
    std::string run(std::string_view id, std::string_view params = "{}") {
        // The parameters are parsed before the app sees the command, so malformed text throws here
        // and is never reported as "error ...". A command that succeeds with nothing to say gives
        // "ok null".
        auto r = app.run(id, parsed(params));
        return r ? "ok " + compact(*r) : "error " + r.error();
    }
    // No toast reads as an empty string, so comparing it with a text fails plainly instead of
    // reading an empty optional. It cannot tell a missing toast from an empty one; tests that need
    // to know look at `s().toast` itself.
    std::string toast() const { return app.state().toast ? app.state().toast->text : ""; }
};

// A frame's logic step at `now`, in a context of its own.
void logic_at(shell::VelmoraApp& app, double now) {
    // The context has to be current before `logic` runs, and it lasts only for this call. What
    // stays behind is the time the app has been given: commands run afterwards count from `now`,
    // as a slideshow's next change or a toast's end shows.
    testing::Gui gui;
    gui.ctx.make_current();
    app.logic(now);
}

// No row is without a handler, and no two rows share one (a row copied with its neighbour's handler).
TEST(UiCommandTable, EveryRowRunsAHandlerOfItsOwn) {
    // Keyed by handler, with the id of the first row that used it as the value, so that a clash
    // can name both rows.
    std::map<engine::HostRun, std::string_view> owner;
    for (const auto list : {shell::commands::language_commands(), shell::commands::ui_commands()}) {
        for (const auto& row : list) {
            // This has to stop the test: a null handler stored as a key would make the next null
            // one look like a shared handler.
            ASSERT_NE(row.run, nullptr) << row.id;
            // emplace leaves an existing entry alone and returns it with false, so on a clash
            // `at->second` is still the earlier row's id.
            const auto [at, fresh] = owner.emplace(row.run, row.id);
            EXPECT_TRUE(fresh) << row.id << " runs the handler of " << at->second;
        }
    }
}

// The rows the areas above the shell register stand in the table's places, each once, as the area wrote
// them; no place is left without its row.
TEST(UiCommandTable, EveryAreaRowStandsInItsPlace) {
    // Counts the rows seen, because the loops below would pass without checking anything if no
    // area had registered.
    std::size_t from_areas = 0;
    for (const shell::Registry::CommandArea area : shell::registry().command_areas) {
        for (const auto& row : area().rows) {
            ++from_areas;
            // The lookup goes by id alone, so finding a row is not enough: comparing the handler
            // and the label shows that the area's row was put there, and not merely a place
            // bearing its id.
            const UiCommandRow* placed = shell::commands::find_row(row.id);
            ASSERT_NE(placed, nullptr) << row.id << " has no place in the table";
            EXPECT_EQ(placed->run, row.run) << row.id;
            EXPECT_EQ(placed->label, row.label) << row.id;
        }
    }
    EXPECT_GT(from_areas, 0u);
    // The opposite direction: a place in the list that no area filled shows itself by an empty
    // label, which the loop over the areas' rows could not notice.
    for (const auto& row : shell::commands::ui_commands())
        EXPECT_FALSE(row.label.empty()) << row.id << " stands empty";
}

TEST(UiCommandTable, HoldsTheRowsInTheirListsAndEveryIdIsServed) {
    EXPECT_EQ(shell::commands::language_commands().size(), 2u);
    // The last row is pinned because the listing test reads the shortcut of the list's last
    // element and expects this command's. A row added at the end has to change both tests.
    EXPECT_EQ(shell::commands::ui_commands().back().id, "app.exportPrevious");
    // The command table's host rows are the lists' rows, each once and in list order: none is left out of
    // the table or found twice.
    std::vector<std::string_view> listed;
    // The language rows come first and the other interface rows after them; the comparison below
    // is between vectors, so a changed order fails just as a missing or repeated row does.
    for (const auto list : {shell::commands::language_commands(), shell::commands::ui_commands()})
        for (const auto& row : list) listed.push_back(row.id);
    std::vector<std::string_view> hosted;
    for (const auto& spec : shell::commands::command_table())
        if (spec.host != nullptr) hosted.push_back(spec.name);
    EXPECT_EQ(hosted, listed);
    for (const auto& row : shell::commands::ui_commands()) {
        const engine::CommandSpec* spec = shell::commands::find_command(row.id);
        ASSERT_NE(spec, nullptr) << row.id;
        EXPECT_EQ(spec->host, row.run) << row.id;
        // Compares addresses: the lookup must return the row inside the list itself, not a copy,
        // and the list must stay in the same storage between calls.
        EXPECT_EQ(shell::commands::find_row(row.id), &row) << row.id;
    }
    EXPECT_EQ(shell::commands::find_row("view.showOriginal")->shortcut, "\\");
    // An engine command is not an interface row, so this lookup gives null for it although the
    // command table holds it.
    EXPECT_EQ(shell::commands::find_row("library.select"), nullptr);
    DemoApp f;
    const auto engine_ids = f.app.session().commands();
    for (const auto list : {shell::commands::language_commands(), shell::commands::ui_commands()}) {
        for (const auto& row : list) {
            for (const auto& info : engine_ids) EXPECT_NE(info.id, row.id);
            // A fresh app for each row, since a command may change the view, the selection or the
            // tool and so alter the next row's answer. Run with empty parameters, many may fail;
            // only an "unknown command" answer counts against the row here.
            DemoApp g;
            const std::string answer = g.run(row.id);
            EXPECT_EQ(answer.find("unknown command"), std::string::npos) << row.id << ": " << answer;
            // The row's own handler takes its id: none hands it on to the engine.
            DemoApp h;
            // Calls the handler directly, past the app's dispatch. NotUi is the answer that passes
            // a command on, so a row giving it for its own id would be listed here but served
            // elsewhere.
            EXPECT_FALSE(std::holds_alternative<NotUi>(row.run(h.app, row.id, json::Value::object())))
                << row.id;
        }
    }
}

// A hook with all four members null is the same as no hook. If EngineHook gains a member, add it
// here too, or a hook that sets only the new one will be counted as empty.
bool gives_something(const EngineHook& hook) {
    return hook.instead != nullptr || hook.after != nullptr || hook.on_failure != nullptr ||
           hook.started != nullptr;
}

// The interface's part in an engine command is a hook naming the command it joins: each hook joins one
// engine row, the rows that take a part of the interface take exactly their hook, and no other row has one.
TEST(UiCommandTable, EachHookJoinsOneEngineRow) {
    const std::vector<AreaHook> hooks = shell::commands::all_hooks();
    // Checked first and fatally, since the lookups below read the joined result and would only
    // give misleading failures if joining had been refused.
    ASSERT_TRUE(shell::commands::join_hooks(shell::commands::command_table(), hooks).has_value());
    constexpr std::string_view kJoined[] = {
        "denoise.toggle",
        "denoise.models.downloadCancel",
        "library.inspectLightroom",
        "library.importLightroom",
        "library.browse",
        "photo.label",
        "faces.detect",
        "faces.models.install",
        "denoise.models.install",
    };
    std::vector<std::string_view> named;
    for (const AreaHook& given : hooks) {
        named.push_back(given.command);
        EXPECT_TRUE(gives_something(given.hook)) << given.command;
        const engine::CommandSpec* spec = shell::commands::find_command(given.command);
        ASSERT_NE(spec, nullptr) << given.command;
        EXPECT_EQ(spec->host, nullptr) << given.command;
        EXPECT_NE(spec->run, nullptr) << given.command;
        // Looked up through the command's row, then compared member by member with what the area
        // gave, so a hook that landed on a neighbouring row or lost one of its parts is caught.
        const EngineHook joined = shell::commands::engine_hook(spec);
        EXPECT_EQ(joined.instead, given.hook.instead) << given.command;
        EXPECT_EQ(joined.after, given.hook.after) << given.command;
        EXPECT_EQ(joined.on_failure, given.hook.on_failure) << given.command;
        EXPECT_EQ(joined.started, given.hook.started) << given.command;
    }
    // Sorting both sides makes the order in which areas give their hooks irrelevant. A command
    // named twice still fails, because the repeated name stays in the vector.
    std::sort(named.begin(), named.end());
    std::vector<std::string_view> expected(std::begin(kJoined), std::end(kJoined));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(named, expected);
    // Counts from the table's side. The loop above only visits commands that a hook names, so a
    // row that carries a hook nobody gave it would be missed there.
    std::size_t with_hook = 0;
    for (const engine::CommandSpec& spec : shell::commands::command_table())
        if (gives_something(shell::commands::engine_hook(&spec))) ++with_hook;
    EXPECT_EQ(with_hook, expected.size());
    // A null row is allowed and yields the empty hook, so a caller may pass on the result of a
    // lookup that found nothing.
    EXPECT_FALSE(gives_something(shell::commands::engine_hook(nullptr)));
}

// Joining refuses a hook on a command the table does not hold, on a host row, or on a command another hook
// already joins, naming the command; a sound hook lands at its row's place.
TEST(UiCommandTable, JoiningRefusesAHookWithoutItsOwnEngineRow) {
    // The three lambdas capture nothing, so they convert to the plain function pointers the hook
    // and row members hold. The unary plus in the comparisons below forces that same conversion.
    const auto after = [](shell::VelmoraApp&, const json::Value&, const json::Value&) {};
    const auto failed = [](shell::VelmoraApp&, std::string_view) {};
    const auto host = [](engine::CommandHost&, std::string_view, const json::Value&) -> engine::HostAnswer {
        return engine::HostPass{};
    };
    // A small table of its own, so that the refusals can be tried without touching the real one.
    // Only the third row has a host handler, which is what makes it a row no hook may join.
    std::vector<engine::CommandSpec> table(3);
    table[0].name = "a.first";
    table[1].name = "a.second";
    table[2].name = "a.host";
    table[2].host = host;
    // These two are given in the reverse of their rows' order in the first case, so that case
    // fails if hooks are placed by their position among the hooks rather than by command name.
    const AreaHook on_second{.command = "a.second", .hook = {.after = after}};
    const AreaHook on_first{.command = "a.first", .hook = {.on_failure = failed}};
    struct Case {
        std::vector<AreaHook> hooks;
        std::string_view refused_naming;  // empty: joined
    };
    // The last case gives `a.second` one hook with `after` and another with `on_failure`. The two
    // would not overlap, yet they are refused and not merged: one command takes one hook.
    const Case cases[] = {
        {{on_second, on_first}, {}},
        {{on_second, {.command = "a.missing", .hook = {.after = after}}}, "a.missing"},
        {{{.command = "a.host", .hook = {.after = after}}}, "a.host"},
        {{on_second, on_first, {.command = "a.second", .hook = {.on_failure = failed}}}, "a.second"},
    };
    for (const Case& c : cases) {
        const auto joined = shell::commands::join_hooks(table, c.hooks);
        if (c.refused_naming.empty()) {
            ASSERT_TRUE(joined.has_value()) << joined.error();
            ASSERT_EQ(joined->size(), table.size());
            // Place 0 belongs to `a.first`, whose hook was given second. Its `after` must stay
            // null, and the host row's place must hold the empty hook, so the result keeps one
            // entry for each row of the table.
            EXPECT_EQ((*joined)[0].on_failure, +failed);
            EXPECT_EQ((*joined)[0].after, nullptr);
            EXPECT_EQ((*joined)[1].after, +after);
            EXPECT_FALSE(gives_something((*joined)[2]));
        } else {
            ASSERT_FALSE(joined.has_value()) << c.refused_naming;
            EXPECT_NE(joined.error().find(c.refused_naming), std::string::npos) << joined.error();
        }
    }
}

// The control channel's later answers follow the commands' rows: each way of answering later is some row's,
// a row that waits names the work it waits for, and such a command with nothing to wait for answers at once
// what it answers when run.
TEST(UiCommandTable, RowsThatAnswerLaterNameTheirWork) {
    using Kind = engine::Defer::Kind;
    // Collects the ways of answering that the table really uses, so that the check after the loop
    // can tell when one of them no longer has any row.
    std::set<Kind> used;
    for (const auto& spec : shell::commands::command_table()) {
        used.insert(spec.defer.kind);
        // A row whose files are worked on off the frame names that work, and runs it at once too.
        if (spec.defer.kind == Kind::files_off_frame) {
            EXPECT_NE(spec.defer.prepare, nullptr) << spec.name;
            EXPECT_NE(spec.run, nullptr) << spec.name;
        }
        // A row that installs a model names the start of its installation, and runs at once too.
        if (spec.defer.kind == Kind::model_install) {
            EXPECT_NE(spec.defer.install, nullptr) << spec.name;
            EXPECT_NE(spec.run, nullptr) << spec.name;
        }
        if (spec.defer.kind != Kind::when_idle) continue;
        // Fatal because the pointer is called two lines further on.
        ASSERT_NE(spec.defer.busy, nullptr) << spec.name;
        DemoApp later;
        // The new app has nothing under way, so the row's work must count as finished. If it did
        // not, the answer would rightly be held back and the receive below would find nothing.
        ASSERT_FALSE(spec.defer.busy(later.app.session())) << spec.name;
        // The result has two layers: the outer one is empty when the command is not answered later
        // at all, and the inner one holds either the started request or the text of a refusal.
        // Both must be present before the answer can be read.
        auto started = later.app.run_later(spec.name, json::Value::object());
        ASSERT_TRUE(started && *started) << spec.name;
        // Received without waiting and without stepping the app's jobs, which is what proves that
        // the answer was given at once.
        auto answer = (*started)->answer.try_recv();
        ASSERT_TRUE(answer) << spec.name;
        // A second app, so that the command runs from the same starting state and not from what
        // the first run left behind.
        DemoApp now;
        const auto at_once = now.app.run_sent(spec.name, json::Value::object());
        EXPECT_EQ(*answer ? "ok " + compact(**answer) : "error " + answer->error(),
                  at_once ? "ok " + compact(*at_once) : "error " + at_once.error())
            << spec.name;
    }
    // Running at once is left out of this list on purpose: it is the one kind here that is not a
    // way of answering later. A new kind needs an entry here, or it can lose its last row
    // unnoticed.
    for (const Kind kind :
         {Kind::import, Kind::export_photos, Kind::export_previous, Kind::face_model_inspection,
          Kind::when_idle, Kind::model_install, Kind::read_off_frame, Kind::files_off_frame})
        EXPECT_TRUE(used.contains(kind)) << static_cast<int>(kind);
    // A row the host answers later itself leaves the engine nothing to start, or its own way would never
    // be reached; some row does.
    bool host_answers_later = false;
    for (const auto& row : shell::commands::ui_commands()) {
        // The row's own way of answering later is told apart from the engine's by this pointer; a
        // row without it has nothing to check here.
        if (row.later == nullptr) continue;
        host_answers_later = true;
        EXPECT_EQ(row.defer.kind, Kind::at_once) << row.id;
    }
    EXPECT_TRUE(host_answers_later);
}

// The control channel's model installations start from their rows as jobs of the driver. A request the
// command refuses is refused at once with the command's own text, shown as the status, and nothing is
// watched. A started one is watched by its area (the face models' lists read again; the denoise
// installation read again and shown as "local-install") and answered, once collected, as the command
// answers at once. A background denoise installation runs at once; the face rows know no background.
TEST(UiCommandTable, TheChannelsModelInstallsStartAsJobsThatTheirAreasWatch) {
    using denoise_test::Folder;
    Folder offer;
    // A file that exists but holds plain text lets an installation start and then run to its end
    // quickly. The test does not fix what that end is; it only demands that both ways of running
    // the command report the same one.
    const std::filesystem::path junk = offer.path / "junk.onnx";
    denoise_test::write_file(junk, "not a network");
    // The path is written by the JSON writer, quotes included, so a separator or quote that needs
    // escaping does not break the parameters built from it below.
    const std::string path = compact(json::Value(junk.string()));
    const std::string file = R"({"acknowledged":true,"path":)" + path + "}";
    const std::string background = R"({"acknowledged":true,"background":true,"path":)" + path + "}";
    struct Case {
        std::string_view command;
        std::string params;
        bool starts;
    };
    // Empty parameters are refused for both commands. The face command starts with or without
    // `background`; the denoise command is listed without it only, because the background form
    // does not start as a job and is checked after the loop.
    const Case cases[] = {
        {"faces.models.install", "{}", false},  {"denoise.models.install", "{}", false},
        {"faces.models.install", file, true},   {"faces.models.install", background, true},
        {"denoise.models.install", file, true},
    };
    const auto answer_text = [](const base::expected<json::Value, std::string>& answer) {
        return answer ? "ok " + compact(*answer) : "error " + answer.error();
    };
    // Sets both model folders of an app below a folder of the test's own. The two apps of a case
    // get different folders, so what the first installs cannot change what the second finds.
    const auto models_in = [](DemoApp& d, const Folder& folder) {
        engine::testing::use_face_models(d.app.session(), folder.path / "faces");
        engine::testing::use_denoise_models(d.app.session(), folder.path / "denoise");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.params);
        const bool faces = c.command.starts_with("faces.");
        DemoApp now;
        const Folder now_models;
        models_in(now, now_models);
        const auto at_once = now.app.run_sent(c.command, parsed(c.params));
        DemoApp later;
        const Folder later_models;
        models_in(later, later_models);
        auto started = later.app.run_later(c.command, parsed(c.params));
        ASSERT_TRUE(started);
        // These three are read straight after the start, before anything is collected or stepped,
        // so they show what starting alone did to each area's work.
        const std::uint64_t face_lists = panels::faces::scan(later.app).models_generation;
        const std::uint64_t denoise_lists = panels::denoise::work(later.app).models_generation;
        const std::vector<std::string> watched = panels::denoise::work(later.app).download_ids;
        if (!c.starts) {
            // The outer layer is present and the inner one is an error: the request was recognised
            // as one that answers later, and refused before a job began.
            ASSERT_FALSE(*started);
            ASSERT_FALSE(at_once);
            EXPECT_EQ(started->error(), at_once.error());
            EXPECT_EQ(later.s().status, at_once.error());
            // Both counters are unsigned and start from zero, so a sum of zero means that neither
            // area was told to read its models again.
            EXPECT_EQ(face_lists + denoise_lists, 0U);
            EXPECT_TRUE(watched.empty());
            continue;
        }
        ASSERT_TRUE(*started) << started->error();
        EXPECT_EQ(face_lists, faces ? 1U : 0U);
        EXPECT_EQ(denoise_lists, faces ? 0U : 1U);
        EXPECT_EQ(watched, faces ? std::vector<std::string>{} : std::vector<std::string>{"local-install"});
        // Collected as the face work and the denoise work collect it, then answered in the driver's step.
        std::optional<base::expected<json::Value, std::string>> answer;
        // A real-time limit, as the work runs outside this loop. It is far longer than needed, so
        // a slow machine does not fail the test while a lost answer still ends it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The order inside matters: the finished work is collected first, then the driver's step
        // can hand the answer over, and only then is it looked for. An empty receive sleeps 5 ms,
        // so that waiting does not take processor time from the installation.
        while (!answer && std::chrono::steady_clock::now() < until) {
            if (faces)
                engine::cmd::face_models::collect_install(later.app.session());
            else
                engine::cmd::denoise::finish_downloads(later.app.session());
            later.app.step_jobs();
            if (auto got = (*started)->answer.try_recv())
                answer = std::move(*got);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(answer_text(*answer), answer_text(at_once));
    }
    DemoApp in_background;
    const Folder background_models;
    models_in(in_background, background_models);
    // Here the outer layer is empty: the app declines to answer later, and the caller has to run
    // the command in the ordinary way.
    EXPECT_FALSE(in_background.app.run_later("denoise.models.install", parsed(background)));
}

// The album listing is read off the frame thread: it answers later, as text, what it answers at once, and
// reads the library as it was when asked, so that a change made while it is read is not in its answer.
TEST(UiCommandTable, TheAlbumListingIsReadAsTheLibraryWasWhenAsked) {
    const engine::CommandSpec* spec = shell::commands::find_command("albums.list");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->defer.kind, engine::Defer::Kind::read_off_frame);
    DemoApp now;
    const auto at_once = now.app.run_sent("albums.list", json::Value::object());
    ASSERT_TRUE(at_once) << at_once.error();
    DemoApp later;
    auto started = later.app.run_later("albums.list", json::Value::object());
    ASSERT_TRUE(started && *started);
    // The change is made through the same app after the listing was asked for and before its
    // answer is received, so it may fall while the reading is still going on.
    ASSERT_TRUE(later.app.run_sent("album.create", parsed(R"({"name":"Made while it reads"})")));
    const auto changed = later.app.run_sent("albums.list", json::Value::object());
    ASSERT_TRUE(changed);
    // Guards the test itself: if the new album did not alter the listing, the final comparison
    // would hold even for an answer read too late.
    ASSERT_NE(compact(*changed), compact(*at_once));
    EXPECT_TRUE((*started)->written);  // written straight to text
    // Waits up to 20 seconds since the reading is done elsewhere; unlike the installations,
    // nothing has to be stepped here for the answer to arrive.
    auto answer = (*started)->answer.recv_timeout(std::chrono::seconds(20));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(*answer) << answer->error();
    // The answer holds its text in pieces. An empty optional would mean that an ordinary value
    // came back, so the pieces are joined and compared as text with the listing from the app that
    // never got the album.
    const std::optional<std::vector<std::string>> text = shell::written_text(**answer);
    ASSERT_TRUE(text);
    std::string joined;
    for (const std::string& piece : *text) joined += piece;
    EXPECT_EQ(joined, compact(*at_once));
}

// The commands the control channel answers while an import runs are the rows that say they only read: none
// is journalled (the journal records what changes the library) and none is the interface's own.
TEST(UiCommandTable, OnlyRowsThatReadAreAnsweredBesideAnImport) {
    std::size_t reading = 0;
    for (const auto& spec : shell::commands::command_table()) {
        json::Value params = json::Value::object();
        params.set("command", std::string(spec.name));
        // Checked for every row before the others are skipped, so the request's flag must agree
        // with the table in both directions: a changing command wrongly marked as reading fails
        // here too.
        EXPECT_EQ(shell::job_request("command", params).reads_only, spec.reads_only) << spec.name;
        if (!spec.reads_only) continue;
        ++reading;
        EXPECT_FALSE(spec.journal) << spec.name;
        EXPECT_EQ(spec.host, nullptr) << spec.name;
    }
    // Without this the two checks above would hold trivially if no row were marked as reading.
    EXPECT_GT(reading, 0u);
}

TEST(UiCommandDispatch, RecognitionAndPrefixes) {
    DemoApp f;
    const json::Value none = json::Value::object();
    EXPECT_TRUE(
        std::holds_alternative<NotUi>(shell::commands::run_ui_command(f.app, "library.select", none)));
    // The pending-action cancel is its row's handler, not a name looked at before the table.
    EXPECT_EQ(shell::commands::run_ui_command(f.app, "modelSetup.cancel", none),
              UiAnswer{Failed{"modelSetup.cancel: use kind denoise"}});
    // Names are matched exactly: `tool.Brush` is unknown although `brush` is a tool, and the empty
    // name after `tool.` is refused and not taken as "no tool". The answers quote the name as it
    // was given.
    const struct {
        const char* id;
        const char* answer;
    } cases[] = {
        {"tool.x", "error unknown tool `x`"},
        {"tool.Brush", "error unknown tool `Brush`"},
        {"tool.", "error unknown tool ``"},
        {"view.detail", "ok null"},
        {"no.such", "error unknown command `no.such`"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.run(c.id), c.answer) << c.id;
    // Starts from an empty list because the checks compare the whole list. The empty name after
    // `section.` is then opened like any other and stays open to the end, showing that toggling
    // one section leaves the others alone.
    f.s().openSections.clear();
    EXPECT_EQ(f.run("section."), "ok null");
    EXPECT_EQ(f.s().openSections, std::vector<std::string>{""});
    f.s().right = shell::RightPanel::masking;
    // Opening a section also brings the edit panel forward, as a section opened behind the masking
    // panel could not be seen. The new name goes to the end of the list, and a second run takes it
    // out again.
    EXPECT_EQ(f.run("section.color"), "ok null");
    EXPECT_EQ(f.s().right, shell::RightPanel::edit);
    EXPECT_EQ(f.s().openSections, (std::vector<std::string>{"", "color"}));
    EXPECT_EQ(f.run("section.color"), "ok null");
    EXPECT_EQ(f.s().openSections, std::vector<std::string>{""});
    // Each section's row opens and closes the section it names.
    for (const char* name : {"light", "color", "effects", "detail", "optics"}) {
        // Set anew for each name, so that the move from another panel to the edit panel is tested
        // for every section and not just for the first.
        f.s().right = shell::RightPanel::info;
        EXPECT_EQ(f.run(std::string("section.") + name), "ok null") << name;
        EXPECT_EQ(f.s().right, shell::RightPanel::edit) << name;
        EXPECT_EQ(f.s().openSections, (std::vector<std::string>{"", name})) << name;
        EXPECT_EQ(f.run(std::string("section.") + name), "ok null") << name;
        EXPECT_EQ(f.s().openSections, std::vector<std::string>{""}) << name;
    }
    // A failed UI command leaves its text as the status, as an engine failure does.
    EXPECT_EQ(f.run("view.clickZoom", R"({"ratio": 1.5})"),
              "error view.clickZoom: ratio 1.5 (1, 2, 3, 4 or 8)");
    EXPECT_EQ(f.s().status, "view.clickZoom: ratio 1.5 (1, 2, 3, 4 or 8)");
}

// One row: state set up by `before`, the command, its answer, and a check of the state after.
struct DisplayCase {
    // `before` may be null for a case that needs no setup, and `after` may be null when the answer
    // says enough. Both are plain function pointers, so the lambdas given for them cannot capture
    // anything.
    const char* id;
    const char* params;
    void (*before)(shell::UiState&);
    const char* answer;
    bool (*after)(const shell::UiState&);
};

TEST(UiDisplayCommands, Table) {
    // A few rules run through the rows. Parameters are checked before anything is changed, so a
    // bad pan leaves the zoom alone too. A numeric ratio outside the list is refused, but the
    // string "2" is answered with ratio 1. A percent must lie above 0 and may reach 800, while
    // 800.5 is refused.
    const DisplayCase cases[] = {
        {"view.zoomIn", "{}",
         [](shell::UiState& s) {
             // Fill has no percent to step from, and zooming in from it lands on 50.
             s.zoom = shell::Zoom{shell::Zoom::Mode::fill, 0};
         },
         "ok null",
         [](const shell::UiState& s) {
             return s.zoom == shell::Zoom{shell::Zoom::Mode::percent, 50};
         }},
        {"view.zoomIn", "{}",
         [](shell::UiState& s) {
             // 30 lies between two steps. Zooming in goes to the next one above, 50, and the later
             // case that zooms out from 30 goes to the next one below, 25; neither adds a fixed
             // amount.
             s.zoom = shell::Zoom{shell::Zoom::Mode::percent, 30};
         },
         "ok null",
         [](const shell::UiState& s) {
             return s.zoom == shell::Zoom{shell::Zoom::Mode::percent, 50};
         }},
        {"view.zoomIn", "{}",
         [](shell::UiState& s) {
             // 800 is the top, the same limit `view.navigate` enforces. Going further is not an
             // error: the answer is still null and the zoom stays.
             s.zoom = shell::Zoom{shell::Zoom::Mode::percent, 800};
         },
         "ok null",
         [](const shell::UiState& s) {
             return s.zoom == shell::Zoom{shell::Zoom::Mode::percent, 800};
         }},
        {"view.zoomOut", "{}",
         [](shell::UiState& s) {
             // From 10 percent, zooming out leaves percentages altogether and ends at the default
             // zoom, which `view.navigate` reports as "fit".
             s.zoom = shell::Zoom{shell::Zoom::Mode::percent, 10};
         },
         "ok null", [](const shell::UiState& s) { return s.zoom == shell::Zoom{}; }},
        {"view.zoomOut", "{}",
         [](shell::UiState& s) {
             s.zoom = shell::Zoom{shell::Zoom::Mode::percent, 30};
         },
         "ok null",
         [](const shell::UiState& s) {
             return s.zoom == shell::Zoom{shell::Zoom::Mode::percent, 25};
         }},
        {"view.zoomToggle", "{}", [](shell::UiState& s) { s.clickZoom = 200; }, "ok null",
         [](const shell::UiState& s) {
             // From the default zoom the toggle goes to the percentage held in `clickZoom` and
             // asks for the change to be animated. From fill, as the next case shows, it goes back
             // to fit instead.
             return s.zoom == shell::Zoom{shell::Zoom::Mode::percent, 200} && s.zoomAnimate;
         }},
        {"view.zoomToggle", "{}",
         [](shell::UiState& s) {
             s.zoom = shell::Zoom{shell::Zoom::Mode::fill, 0};
         },
         "ok null", [](const shell::UiState& s) { return s.zoom == shell::Zoom{}; }},
        {"view.clickZoom", R"({"ratio": 2})", nullptr, R"(ok {"ratio":2})",
         [](const shell::UiState& s) { return s.clickZoom == 200; }},
        {"view.clickZoom", R"({"ratio": 1.5})", nullptr, "error view.clickZoom: ratio 1.5 (1, 2, 3, 4 or 8)",
         [](const shell::UiState& s) { return s.clickZoom == 100; }},
        {"view.clickZoom", R"({"ratio": "2"})", nullptr, R"(ok {"ratio":1})", nullptr},
        {"view.navigate", R"({"zoom": {"percent": 0}})", nullptr,
         "error view.navigate: zoom percent must be greater than 0 and at most 800", nullptr},
        {"view.navigate", R"({"zoom": {"percent": 800.5}})", nullptr,
         "error view.navigate: zoom percent must be greater than 0 and at most 800", nullptr},
        {"view.navigate", R"({"zoom": {"percent": 800}, "pan": [1.0, 0.0]})", nullptr,
         R"(ok {"pan":[1.0,0.0],"zoom":{"percent":800.0}})", nullptr},
        {"view.navigate", R"({"zoom": "fill", "pan": [1.2, 0.5]})", nullptr,
         "error view.navigate: pan must be [x, y] with finite coordinates from 0 to 1",
         [](const shell::UiState& s) { return s.zoom == shell::Zoom{}; }},
        {"view.navigate", "{}", [](shell::UiState& s) { s.zoomAnimate = true; },
         R"(ok {"pan":[0.5,0.5],"zoom":"fit"})", [](const shell::UiState& s) { return !s.zoomAnimate; }},
        {"view.gridInfo", R"({"info": "Date"})", nullptr,
         "error view.gridInfo: unknown `Date` (filename|exposure|date)", nullptr},
        {"view.gridInfo", "{}", [](shell::UiState& s) { s.showFilenames = false; },
         R"(ok {"info":"exposure"})", [](const shell::UiState& s) { return s.showFilenames; }},
        {"view.infoOverlay", R"({"mode": "full"})", nullptr,
         "error unknown info overlay `full` (off|basic|exposure)", nullptr},
        {"view.softProof", R"({"space": "displayP3"})", nullptr,
         R"(ok {"destWarning":false,"displayWarning":false,"on":false,"space":"displayP3"})", nullptr},
        {"view.softProof", R"({"space": "cmyk"})", nullptr,
         R"(error view.softProof: unknown space "cmyk" (srgb|displayP3|adobeRgb|proPhoto|rec2020))", nullptr},
        {"view.softProof", R"({"on": true})", [](shell::UiState& s) { s.view = shell::ViewMode::survey; },
         R"(ok {"destWarning":false,"displayWarning":false,"on":true,"space":"srgb"})",
         [](const shell::UiState& s) { return s.view == shell::ViewMode::detail; }},
        {"view.softProof", "{}", [](shell::UiState& s) { s.view = shell::ViewMode::reference; },
         R"(ok {"destWarning":false,"displayWarning":false,"on":true,"space":"srgb"})",
         [](const shell::UiState& s) { return s.view == shell::ViewMode::reference; }},
        {"view.maskOverlayMode", "{}",
         [](shell::UiState& s) {
             // Goes through the settings reader because an unknown word cannot be written into the
             // field directly. It must read as a usable mode: the command then steps on to
             // `colorOnBw`, the second in the list its error text gives, and turns the overlay on.
             s.maskOverlayMode =
                 shell::from_settings_file(R"({"maskOverlayMode": "weird"})")->maskOverlayMode;
         },
         R"(ok {"mode":"colorOnBw"})", [](const shell::UiState& s) { return s.maskOverlay; }},
        {"view.maskOverlayMode", R"({"mode": "x"})", nullptr,
         "error view.maskOverlayMode: unknown mode `x` "
         "(color|colorOnBw|imageOnBlack|imageOnWhite|whiteOnBlack)",
         nullptr},
        {"view.maskOverlayColor", R"({"opacity": 150})", nullptr, R"(ok {"color":"#e61e28","opacity":100.0})",
         nullptr},
        {"view.maskOverlayColor", "{}",
         [](shell::UiState& s) {
             // {40, 110, 240} is followed by #fad21e, that is {250, 210, 30}: without a colour the
             // command steps to another preset. Given colours are brought into range, so [300, -4,
             // 12.5] becomes 255, 0 and 13, written #ff000d, and an opacity of 150 becomes 100.
             s.maskOverlayColor = {40, 110, 240};
         },
         R"(ok {"color":"#fad21e","opacity":50.0})", nullptr},
        {"view.maskOverlayColor", R"({"color": [300, -4, 12.5]})", nullptr,
         R"(ok {"color":"#ff000d","opacity":50.0})", nullptr},
        {"view.maskOverlayColor", R"({"color": "#1A2b3C"})", nullptr,
         R"(ok {"color":"#1a2b3c","opacity":50.0})", nullptr},
        {"view.maskOverlayColor", R"({"color": "1a2b3"})", nullptr,
         R"(error view.maskOverlayColor: `color` is "#rrggbb" or [r, g, b])", nullptr},
        {"view.maskOverlayColor", R"({"color": [10, 20]})", nullptr,
         R"(error view.maskOverlayColor: `color` is "#rrggbb" or [r, g, b])", nullptr},
        {"view.maskOverlay", R"({"show": 1})", nullptr, R"(ok {"maskOverlay":false})", nullptr},
        {"view.maskOverlay", R"({"show": true})", nullptr, R"(ok {"maskOverlay":true})", nullptr},
        {"view.visualizeSpots", "{}", nullptr, "ok null",
         [](const shell::UiState& s) { return s.right == shell::RightPanel::remove && s.visualizeSpots; }},
        {"view.visualizeSpots", "{}",
         [](shell::UiState& s) { s.right = shell::RightPanel::remove, s.visualizeSpots = true; }, "ok null",
         [](const shell::UiState& s) { return s.right == shell::RightPanel::remove && !s.visualizeSpots; }},
        {"view.filterBar", "{}", nullptr, R"(ok {"filterBar":true})",
         [](const shell::UiState& s) { return s.view == shell::ViewMode::photoGrid; }},
        {"view.filterBar", "{}", [](shell::UiState& s) { s.filterBar = true; }, R"(ok {"filterBar":false})",
         [](const shell::UiState& s) { return s.view == shell::ViewMode::detail; }},
        {"view.cropOverlay", "{}", [](shell::UiState& s) { s.cropOverlay = shell::CropOverlay::none; },
         R"(ok {"overlay":"thirds"})", nullptr},
        {"view.cropOverlayOrientation", "{}", [](shell::UiState& s) { s.cropOverlayOrient = 3; },
         R"(ok {"orientation":0})", nullptr},
        {"view.showOriginal", "{}", [](shell::UiState& s) { s.beforeAfter = shell::BeforeAfter::original; },
         "ok null", [](const shell::UiState& s) { return s.beforeAfter == shell::BeforeAfter::off; }},
    };
    for (const auto& c : cases) {
        DemoApp f;
        // Set before the case's own setup, so that a case can still choose another view, as the
        // soft proof cases do with survey and reference.
        f.s().view = shell::ViewMode::detail;
        if (c.before) c.before(f.s());
        // A copy, taken after the setup and before the command, so that it holds exactly what a
        // failing command must leave in place.
        const shell::UiState before = f.s();
        EXPECT_EQ(f.run(c.id, c.params), c.answer) << c.id << " " << c.params;
        if (c.after) {
            EXPECT_TRUE(c.after(f.s())) << c.id << " " << c.params;
        }
        // Compares the saved part of the state and not the whole, because a failure does change
        // something: `view.clickZoom` with ratio 1.5 leaves its error text as the status.
        if (std::string_view(c.answer).starts_with("error")) {
            EXPECT_TRUE(f.s().same_saved(before)) << c.id << " changed the state while failing";
        }
    }
}

// The app runs in French and the expected toasts are in English: these messages are not
// translated, unlike the panel and slideshow toasts tested further on.
TEST(UiDisplayCommands, ToastsAreShownAsWrittenForOneAndAHalfSeconds) {
    DemoApp f(true, kit::Locale::Fr);
    logic_at(f.app, 1000.0);
    EXPECT_EQ(f.run("view.infoOverlay"), R"(ok {"infoOverlay":"basic"})");
    EXPECT_EQ(f.toast(), "Info Overlay: File");
    // The end is an absolute time counted from the last logic step: 1000.0 + 1.4 = 1001.4. Without
    // that step the expected number could not be known.
    EXPECT_DOUBLE_EQ(f.s().toast->until, 1001.4);
    EXPECT_EQ(f.run("view.autoAdvance"), R"(ok {"autoAdvance":true})");
    EXPECT_EQ(f.toast(), "Auto Advance On");
    EXPECT_EQ(f.run("view.maskOverlayMode", R"({"mode": "imageOnWhite"})"), R"(ok {"mode":"imageOnWhite"})");
    EXPECT_EQ(f.toast(), "Image on White");
}

// Five layers are set at once, and each run of the command must take away just one. The state is
// carried from step to step, so the steps cannot be reordered or run alone.
TEST(UiViewCommands, EscapeUndoesTheInnermostLayerFirst) {
    DemoApp f;
    shell::UiState& s = f.s();
    s.keywordPainter = "sea";
    s.fullscreen = true;
    s.slideshow = shell::UiState::Slideshow{4.0, 4.0, false};
    s.tool = shell::Tool::brush;
    s.view = shell::ViewMode::compare;
    // Each check also looks at the layer that should go next, so a run that undoes two at once
    // fails. In order: the keyword painter, full screen, the tool, then compare to detail and
    // detail to the photo grid. The sixth run finds nothing left and stays on the grid.
    const struct {
        bool (*check)(const shell::UiState&);
    } steps[] = {
        {[](const shell::UiState& t) { return !t.keywordPainter && t.fullscreen; }},
        {[](const shell::UiState& t) {
            // Full screen and the slideshow count as one layer and end together, while the brush
            // is still in hand.
            return !t.fullscreen && !t.slideshow && t.tool == shell::Tool::brush;
        }},
        {[](const shell::UiState& t) {
            return t.tool == shell::Tool::none && t.view == shell::ViewMode::compare;
        }},
        {[](const shell::UiState& t) { return t.view == shell::ViewMode::detail; }},
        {[](const shell::UiState& t) { return t.view == shell::ViewMode::photoGrid; }},
        {[](const shell::UiState& t) { return t.view == shell::ViewMode::photoGrid; }},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(f.run("view.back"), "ok null");
        EXPECT_TRUE(steps[i].check(s)) << "step " << i;
    }
    // Back from the Detail view of a photo opened from a person's page returns to that page, once.
    const auto active = f.app.session().active();
    ASSERT_TRUE(active);
    s.view = shell::ViewMode::detail;
    // The pair holds the person's name and the id of the photo opened from that page. It applies
    // only while that photo is the active one.
    s.personReturn = std::pair<std::string, std::uint64_t>("Ana", active->value);
    EXPECT_EQ(f.run("view.back"), "ok null");
    EXPECT_EQ(s.view, shell::ViewMode::people);
    EXPECT_EQ(s.person, "Ana");
    // The person's page is a layer of its own: the next run closes it, and the remembered return
    // does not bring it back.
    EXPECT_EQ(f.run("view.back"), "ok null");
    EXPECT_FALSE(s.person);
    s.view = shell::ViewMode::detail;
    // An id that is not the active photo's makes the remembered page out of date, so going back
    // from detail takes the ordinary way to the photo grid.
    s.personReturn = std::pair<std::string, std::uint64_t>("Ana", active->value + 1000);
    EXPECT_EQ(f.run("view.back"), "ok null");
    EXPECT_EQ(s.view, shell::ViewMode::photoGrid);
    // The reference view is not a layer for this command: it succeeds and leaves the view where it
    // is.
    s.view = shell::ViewMode::reference;
    EXPECT_EQ(f.run("view.back"), "ok null");
    EXPECT_EQ(s.view, shell::ViewMode::reference);
}

TEST(UiViewCommands, SlideshowClampsItsIntervalAndNeedsPhotos) {
    // The interval is held between 0.5 and 120 seconds: 0.1 becomes 0.5 and 500 becomes 120. A
    // string is not read as a number, so "5" gives the default of 4 just as a missing interval
    // does.
    const struct {
        const char* params;
        const char* answer;
    } cases[] = {
        {R"({"interval": 0.1})", R"(ok {"interval":0.5})"},
        {R"({"interval": 500})", R"(ok {"interval":120.0})"},
        {R"({"interval": "5"})", R"(ok {"interval":4.0})"},
        {"{}", R"(ok {"interval":4.0})"},
    };
    for (const auto& c : cases) {
        DemoApp f;
        logic_at(f.app, 10.0);
        // A tool in hand beforehand shows that starting a slideshow puts it away as well as going
        // to full screen.
        f.s().tool = shell::Tool::brush;
        EXPECT_EQ(f.run("view.slideshow", c.params), c.answer);
        ASSERT_TRUE(f.s().slideshow);
        // The next change is timed from the last logic step, at 10.0. With the interval raised to
        // 0.5, for example, it falls at 10.5.
        EXPECT_DOUBLE_EQ(f.s().slideshow->next, 10.0 + f.s().slideshow->interval);
        EXPECT_TRUE(f.s().fullscreen);
        EXPECT_EQ(f.s().tool, shell::Tool::none);
        EXPECT_EQ(f.toast(), "Slideshow · Space pauses · Esc ends");
    }
    // The refusal comes before anything is switched, so an empty library is not left in full
    // screen. Its text stays English under the French language.
    DemoApp empty(false, kit::Locale::Fr);
    EXPECT_EQ(empty.run("view.slideshow"), "error no photos to show");
    EXPECT_FALSE(empty.s().fullscreen);
    DemoApp fr(true, kit::Locale::Fr);
    EXPECT_EQ(fr.run("view.slideshow"), R"(ok {"interval":4.0})");
    EXPECT_EQ(fr.toast(), "Diaporama · Espace met en pause · Échap termine");
    // Full screen is already on, so this turns it off, and the slideshow has to end with it.
    EXPECT_EQ(fr.run("view.fullScreenPreview"), R"(ok {"fullscreen":false})");
    EXPECT_FALSE(fr.s().slideshow);
}

TEST(UiViewCommands, ViewsPeopleAndReference) {
    DemoApp f;
    EXPECT_EQ(f.run("view.gridToggle"), "ok null");
    EXPECT_EQ(f.s().view, shell::ViewMode::photoGrid);  // from detail, never the square grid
    EXPECT_EQ(f.run("view.gridToggle"), "ok null");
    EXPECT_EQ(f.s().view, shell::ViewMode::squareGrid);
    // The name is trimmed before use. One made of spaces alone is then empty and counts as
    // missing, and the person shown before stays.
    EXPECT_EQ(f.run("view.person", R"({"name": "  Ana  "})"), R"(ok {"person":"Ana"})");
    EXPECT_EQ(f.run("view.person", R"({"name": "   "})"), "error view.person: missing `name`");
    EXPECT_EQ(f.s().person, "Ana");
    // Only the beginning is compared, as the rest lists the people of the library. Leaving a
    // person's page remembers the name to scroll to and clears the person, so the list opens where
    // the user came from.
    EXPECT_TRUE(f.run("view.people").starts_with(R"(ok {"people":)"));
    EXPECT_EQ(f.s().scrollToPerson, "Ana");
    EXPECT_FALSE(f.s().person);
    // A photo the library does not hold is refused; a stored reference whose photo has gone since is kept.
    EXPECT_EQ(f.run("photo.setReference", R"({"id": 999})"), "error no such photo PhotoId(999)");
    EXPECT_EQ(f.run("photo.setReference", R"({"id": "3"})"),
              R"(error invalid parameters for `photo.setReference`: `id` must be a photo id, not "3")");
    // Written straight into the state because the command refuses an unknown id, as just shown.
    f.s().referencePhoto = 999;
    // The stored photo is gone: the active photo becomes the reference and the selection moves on.
    const auto active = f.app.session().active();
    ASSERT_TRUE(active);
    const std::string answer = f.run("view.reference");
    EXPECT_TRUE(answer.find("\"reference\":" + std::to_string(active->value)) != std::string::npos) << answer;
    // The old active photo is now the reference, so the selection has to move: otherwise the view
    // would set a photo beside itself.
    EXPECT_NE(f.app.session().active(), active);
    EXPECT_EQ(f.s().view, shell::ViewMode::reference);
    DemoApp empty(false);
    EXPECT_EQ(empty.run("view.reference"), "error select a photo to use as the reference");
    EXPECT_EQ(empty.run("view.enterFullScreen", R"({"on": false})"), R"(ok {"windowFullscreen":false})");
    EXPECT_EQ(empty.s().windowFullscreen, false);
}

TEST(UiPanelCommands, PanelSwitchToastsInBothLanguages) {
    // The row gives the state before and after for one panel command. Some panels need the photo
    // and change the grid to detail (edit, crop, masking, red eye); keywords, versions and
    // activity leave the grid. Masking keeps the brush, info and activity drop it, and remove
    // takes up its own tool.
    const struct {
        kit::Locale language;
        const char* id;
        shell::ViewMode view_before;
        const char* tool_before;
        const char* toast;
        shell::RightPanel right;
        shell::ViewMode view;
        const char* tool;
    } cases[] = {
        {kit::Locale::En, "panel.edit", shell::ViewMode::photoGrid, "", "Edit On", shell::RightPanel::edit,
         shell::ViewMode::detail, ""},
        {kit::Locale::Fr, "panel.edit", shell::ViewMode::photoGrid, "", "Modifier activé",
         shell::RightPanel::edit, shell::ViewMode::detail, ""},
        {kit::Locale::En, "panel.keywords", shell::ViewMode::photoGrid, "", "Keywords On",
         shell::RightPanel::keywords, shell::ViewMode::photoGrid, ""},
        {kit::Locale::En, "panel.masking", shell::ViewMode::photoGrid, "brush", "Masking On",
         shell::RightPanel::masking, shell::ViewMode::detail, "brush"},
        {kit::Locale::En, "panel.info", shell::ViewMode::detail, "brush", "Info On", shell::RightPanel::info,
         shell::ViewMode::detail, ""},
        {kit::Locale::En, "panel.crop", shell::ViewMode::detail, "wbPicker", "Crop, Rotate, Geometry On",
         shell::RightPanel::crop, shell::ViewMode::detail, "wbPicker"},
        {kit::Locale::En, "panel.remove", shell::ViewMode::detail, "brush", "Remove On",
         shell::RightPanel::remove, shell::ViewMode::detail, "remove"},
        {kit::Locale::En, "panel.redeye", shell::ViewMode::photoGrid, "", "Red Eye On",
         shell::RightPanel::redEye, shell::ViewMode::detail, ""},
        {kit::Locale::En, "panel.versions", shell::ViewMode::photoGrid, "", "Versions Off",
         shell::RightPanel::none, shell::ViewMode::photoGrid, ""},
        {kit::Locale::En, "panel.activity", shell::ViewMode::photoGrid, "brush", "History On",
         shell::RightPanel::activity, shell::ViewMode::photoGrid, ""},
        {kit::Locale::Fr, "panel.crop", shell::ViewMode::photoGrid, "",
         "Recadrage, rotation, géométrie activé", shell::RightPanel::crop, shell::ViewMode::detail, ""},
    };
    for (const auto& c : cases) {
        DemoApp f(true, c.language);
        // Every case starts with the versions panel open. That is why `panel.versions` alone
        // closes and says "Off", while the other commands switch to their panel and say "On".
        f.s().right = shell::RightPanel::versions;
        f.s().view = c.view_before;
        // An empty word stands for no tool, in both directions. `value()` throws on a word that
        // names none, so a misspelt case fails here and not as a wrong result below.
        f.s().tool = shell::parse_word<shell::Tool>(c.tool_before).value();
        EXPECT_EQ(f.run(c.id), "ok null");
        EXPECT_EQ(f.toast(), c.toast) << c.id;
        EXPECT_EQ(f.s().right, c.right) << c.id;
        EXPECT_EQ(f.s().view, c.view) << c.id;
        EXPECT_EQ(shell::word_of(f.s().tool), c.tool) << c.id;
    }
    DemoApp f(true, kit::Locale::Fr);
    f.s().right = shell::RightPanel::edit;
    EXPECT_EQ(f.run("panel.edit"), "ok null");
    EXPECT_EQ(f.s().right, shell::RightPanel::none);
    EXPECT_EQ(f.toast(), "Modifier désactivé");
    // The profiles panel closes back to the edit panel, not to nothing as the edit panel does, and
    // answers whether it is open.
    f.s().right = shell::RightPanel::profiles;
    EXPECT_EQ(f.run("panel.profiles"), R"(ok {"open":false})");
    EXPECT_EQ(f.s().right, shell::RightPanel::edit);
    f.s().presets = true;
    // The toast of the earlier commands is cleared first, or the last check could not show that
    // closing the panels gives none.
    f.s().toast.reset();
    EXPECT_EQ(f.run("panel.close"), "ok null");
    EXPECT_TRUE(f.s().right == shell::RightPanel::none && !f.s().presets && !f.s().toast);
}

TEST(UiToolCommands, BrushesPainterAndPlaces) {
    // The open panel decides which brush is meant: remove has its own size and feather. Steps stop
    // at the bounds, so a size of 0.002 does not shrink further. The long decimals are the nearest
    // float printed as a double: 0.1f reads 0.10000000149011612.
    const struct {
        const char* id;
        shell::RightPanel right;
        float size;
        float feather;
        const char* answer;
    } brushes[] = {
        {"brush.larger", shell::RightPanel::masking, 0.45f, 50.0f, R"(ok {"feather":50.0,"size":0.5})"},
        {"brush.smaller", shell::RightPanel::masking, 0.002f, 50.0f,
         R"(ok {"feather":50.0,"size":0.0020000000949949026})"},
        {"brush.featherLess", shell::RightPanel::masking, 0.1f, 5.0f,
         R"(ok {"feather":0.0,"size":0.10000000149011612})"},
        {"brush.featherMore", shell::RightPanel::remove, 0.22f, 95.0f,
         R"(ok {"feather":100.0,"size":0.2199999988079071})"},
        {"brush.larger", shell::RightPanel::remove, 0.22f, 50.0f, R"(ok {"feather":50.0,"size":0.25})"},
    };
    for (const auto& b : brushes) {
        DemoApp f;
        f.s().right = b.right;
        (b.right == shell::RightPanel::remove ? f.s().removeSize : f.s().brushSize) = b.size;
        (b.right == shell::RightPanel::remove ? f.s().removeFeather : f.s().brushFeather) = b.feather;
        // The journal records engine commands. With no spot selected, a change of brush size is
        // the interface's own affair and must not leave an entry.
        const std::size_t journal = f.app.session().command_journal().size();
        EXPECT_EQ(f.run(b.id), b.answer) << b.id;
        EXPECT_EQ(f.app.session().command_journal().size(), journal);  // no spot: no engine command
    }
    DemoApp f;
    f.s().view = shell::ViewMode::detail;
    EXPECT_EQ(f.run("tool.keywordPainter", R"({"keyword": "   "})"), R"(ok {"keyword":null})");
    EXPECT_FALSE(f.s().toast);
    EXPECT_EQ(f.run("tool.keywordPainter", R"({"keyword": " sea "})"), R"(ok {"keyword":"sea"})");
    EXPECT_EQ(f.toast(), "Painting “sea”: click photos to add or remove it · Esc stops");
    EXPECT_EQ(f.s().view, shell::ViewMode::photoGrid);
    // `tool.done` acts by the open panel: under edit the brush stays in hand, while under crop the
    // tool is put away and the edit panel returns.
    f.s().right = shell::RightPanel::edit;
    f.s().tool = shell::Tool::brush;
    EXPECT_EQ(f.run("tool.done"), "ok null");
    EXPECT_EQ(shell::word_of(f.s().tool), "brush");
    f.s().right = shell::RightPanel::crop;
    EXPECT_EQ(f.run("tool.done"), "ok null");
    EXPECT_TRUE(f.s().tool == shell::Tool::none && f.s().right == shell::RightPanel::edit);

    const auto dir = std::filesystem::temp_directory_path() / "vm-ui-local-roots";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file.txt") << "x";
    // Hidden beforehand to show that adding a folder also takes it off the hidden list. The path
    // is given with `//./` at its end and must be stored in its plain form, or the two would not
    // match.
    f.s().hiddenLocations = {dir.string()};
    EXPECT_EQ(f.run("local.addRoot", R"({"path": ")" + dir.string() + R"(//./"})"),
              R"(ok {"roots":[")" + dir.string() + R"("]})");
    EXPECT_TRUE(f.s().hiddenLocations.empty());
    EXPECT_EQ(f.run("local.addRoot", R"({"path": ")" + (dir / "file.txt").string() + "\"}"),
              "error " + (dir / "file.txt").string() + ": not a folder");
    EXPECT_EQ(f.run("local.addRoot"), "error local.addRoot needs a path");
    // Hiding a location does not require it to exist, unlike adding a root, which refuses a path
    // that is not a folder.
    EXPECT_EQ(f.run("local.hide", R"({"path": "/a"})"), R"(ok {"hidden":["/a"]})");
    EXPECT_EQ(f.run("local.restoreHidden"), R"(ok {"hidden":[]})");
    std::filesystem::remove_all(dir);
}

TEST(UiMenus, AvailabilityAndParentParameter) {
    DemoApp empty(false);
    for (const char* id : {"panel.edit", "tool.done", "section.light", "app.export", "view.compare"})
        EXPECT_FALSE(shell::menus::ui_enabled(empty.app, id)) << id;
    for (const char* id : {"panel.close", "library.select", "view.detail"})
        EXPECT_TRUE(shell::menus::ui_enabled(empty.app, id)) << id;
    DemoApp f;
    // With the demo library a comparison can be started, but swapping its sides is off until the
    // compare view is open.
    EXPECT_TRUE(shell::menus::ui_enabled(f.app, "view.compare"));
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "compare.swap"));
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "app.showInFinder"));  // no reveal service; demo photos
    // Sent straight to the engine's session, so only the selection changes. Merging needs more
    // than one photo: it is on with all selected and off with one.
    ASSERT_TRUE(f.app.session().execute("library.selectAll", json::Value::object()));
    EXPECT_TRUE(shell::menus::ui_enabled(f.app, "merge.hdrLast"));
    ASSERT_TRUE(f.app.session().execute("library.select", parsed(R"({"ids": [1]})")));
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "merge.hdrLast"));
    EXPECT_FALSE(shell::menus::ui_enabled(f.app, "dialog.mergeHdr"));

    // Only a whole, non-negative number counts as a parent. A string, a negative or a fractional
    // number, and parameters that are not an object give none, without an error.
    const struct {
        const char* params;
        std::optional<std::uint64_t> parent;
    } cases[] = {{R"({"parent": "3"})", std::nullopt},
                 {R"({"parent": -1})", std::nullopt},
                 {R"({"parent": 2.5})", std::nullopt},
                 {"[]", std::nullopt},
                 {R"({"parent": 3})", 3}};
    for (const auto& c : cases) {
        const auto got = shell::menus::parent_param(parsed(c.params));
        EXPECT_EQ(got ? std::optional(got->value) : std::nullopt, c.parent) << c.params;
    }
}

TEST(UiMenus, EntriesCarryEffectiveShortcutsUiRowsFirst) {
    DemoApp f;
    auto entries = shell::menus::menu_entries(f.app);
    ASSERT_GT(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "app.language.english");
    EXPECT_EQ(entries[0].menu, (std::vector<std::string>{"Edit", "Language"}));
    // Captures `entries` by reference, so the same lambda searches the new list after each
    // reassignment below. An iterator kept from an earlier list would no longer be valid.
    auto find = [&](std::string_view id) {
        return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    };
    for (const char* hidden : {"view.gridToggle", "view.back", "tool.done", "modelSetup.cancel"})
        EXPECT_EQ(find(hidden), entries.end()) << hidden;
    EXPECT_EQ(find("view.detail")->shortcut, "D");
    const auto ui_count =
        static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [](const auto& e) {
            return shell::commands::find_row(e.id) != nullptr;
        }));
    // With `ui_count` interface rows in the list, the first `ui_count` entries must be interface
    // rows and those after must not be. This proves that the two groups are not mixed, whatever
    // their sizes.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(shell::commands::find_row(entries[i].id) != nullptr, i < ui_count) << entries[i].id;

    // An empty string in the keymap means the shortcut was removed, so the entry has none. A text
    // that is no shortcut, as in the next step, is ignored and the row's own "D" returns.
    f.s().settings.keymap["view.detail"] = "";
    entries = shell::menus::menu_entries(f.app);
    EXPECT_EQ(find("view.detail")->shortcut, std::nullopt);
    f.s().settings.keymap["view.detail"] = "Cmd+Nonsense";
    entries = shell::menus::menu_entries(f.app);
    EXPECT_EQ(find("view.detail")->shortcut, "D");

    // "engine.commands": the engine's rows, then every UI row marked "ui".
    const json::Value all = f.app.all_commands();
    // A reference into `all`, which has to stay alive as long as the list is read.
    const auto& list = all.as_array();
    const std::size_t engine_rows = f.app.session().commands().size();
    // The number of interface rows, the language rows included. Adding or removing a row changes
    // it.
    ASSERT_EQ(list.size(), engine_rows + 137);
    EXPECT_EQ(list[engine_rows].find("id")->as_string(), "app.language.english");
    EXPECT_EQ(*list[engine_rows].find("ui"), json::Value(true));
    // A row's menu text is one element, as the row holds it; the menu list splits it into levels.
    EXPECT_EQ(compact(*list[engine_rows].find("menu")), R"(["Edit>Language"])");
    EXPECT_EQ(list[0].find("ui"), nullptr);
    EXPECT_EQ(compact(*list.back().find("shortcut")), R"("Cmd+Alt+Shift+E")");
    // `entries` was built last, with the unusable shortcut still in the keymap; the state has not
    // changed since, so both lists must agree.
    EXPECT_EQ(f.app.menu_list(), shell::menus::entries_json(entries));
}

// One table: the engine's rows in their order, then the interface's rows as host rows, each once; the
// session neither runs nor lists a host row, and a second registration adds nothing.
TEST(UiCommandTable, IsTheEngineTableWithTheInterfaceRowsAfterIt) {
    DemoApp f;
    const auto table = shell::commands::command_table();
    const auto engine_infos = f.app.session().commands();
    std::vector<std::string_view> ui_ids;
    for (const auto rows : {shell::commands::language_commands(), shell::commands::ui_commands()})
        for (const auto& row : rows) ui_ids.push_back(row.id);
    ASSERT_EQ(table.size(), engine_infos.size() + ui_ids.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const engine::CommandSpec& spec = table[i];
        // The engine's rows fill the first places, so the index alone tells which kind a row must
        // be. Each kind is then held to one handler: `host` for the interface's rows and `run` for
        // the engine's.
        const bool host = i >= engine_infos.size();
        EXPECT_EQ(spec.name, host ? ui_ids[i - engine_infos.size()] : engine_infos[i].id) << i;
        EXPECT_EQ(spec.host != nullptr, host) << spec.name;
        EXPECT_EQ(spec.run != nullptr, !host) << spec.name;
        EXPECT_EQ(shell::commands::find_command(spec.name), &spec) << spec.name;
    }
    const engine::CommandSpec* detail = shell::commands::find_command("view.detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->title, "Detail");
    EXPECT_EQ(detail->shortcut, "D");
    EXPECT_EQ(shell::commands::find_command("section.light")->menu,
              (std::vector<std::string_view>{"Window", "Edit Sections"}));
    EXPECT_FALSE(detail->journal);

    // Asks the session directly, without the app's dispatch. Sharing the table must not make an
    // interface command something the engine would try to run.
    auto refused = f.app.session().execute("view.detail", json::Value::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "unknown command `view.detail`");

    // A copy of the interface's part of the table, registered a second time. Rows already held
    // must be passed over, so the size stays the same.
    std::vector<engine::CommandSpec> again(table.begin() + static_cast<std::ptrdiff_t>(engine_infos.size()),
                                           table.end());
    engine::cmd::add_host_commands(again);
    EXPECT_EQ(engine::cmd::command_specs().size(), table.size());

    // The listing: an engine row has its parameters and no "ui"; a host row has exactly its six keys.
    const json::Value all = f.app.all_commands();
    ASSERT_EQ(all.as_array().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const json::Value& v = all.as_array()[i];
        EXPECT_EQ(v.find("id")->as_string(), table[i].name);
        if (table[i].host == nullptr) {
            EXPECT_EQ(v.find("ui"), nullptr) << table[i].name;
            EXPECT_NE(v.find("params"), nullptr) << table[i].name;
        } else {
            EXPECT_EQ(v.as_object().size(), 6u) << table[i].name;
            EXPECT_EQ(*v.find("ui"), json::Value(true)) << table[i].name;
            // Worked out afresh for the same app in the same state, so the listing must use the
            // same rule as the menus.
            EXPECT_EQ(*v.find("enabled"), json::Value(shell::menus::ui_enabled(f.app, table[i].name)))
                << table[i].name;
        }
    }
}

// An interface command is not journalled itself; the engine commands it runs are, as they were given.
TEST(UiCommandTable, HostRowsJournalOnlyTheEngineCommandsTheyRun) {
    // `view.compare` selects photos through the engine, so that selection is recorded and the
    // interface command is not. In the last case photos 1 and 2 are being compared with 2 active;
    // making it the select keeps 2 first and brings in 23 as the new active photo.
    const struct {
        const char* setup;  // run first, its records not counted
        const char* id;
        std::vector<std::string> journalled;  // "command params"
    } cases[] = {
        {nullptr, "view.detail", {}},
        {nullptr, "panel.edit", {}},
        {nullptr, "section.light", {}},
        {nullptr, "view.compare", {R"(library.select {"active":2,"ids":[1,2]})"}},
        {"view.compare", "compare.makeSelect", {R"(library.select {"active":23,"ids":[2,23]})"}},
    };
    for (const auto& c : cases) {
        DemoApp f;
        // Gives each case the same two selected photos; the ids in the expected records depend on
        // it.
        ASSERT_EQ(f.run("library.select", R"({"ids": [1, 2]})"), R"(ok {"selected":2})");
        if (c.setup != nullptr) {
            ASSERT_TRUE(f.app.run(c.setup, json::Value::object())) << c.setup;
        }
        // Counted after the setup, so that only the records of the command under test are
        // compared.
        const std::size_t before = f.app.session().command_journal().size();
        ASSERT_TRUE(f.app.run(c.id, json::Value::object())) << c.id;
        std::vector<std::string> got;
        const auto& journal = f.app.session().command_journal();
        for (std::size_t i = before; i < journal.size(); ++i)
            got.push_back(journal[i].command + " " + compact(journal[i].params));
        EXPECT_EQ(got, c.journalled) << c.id;
    }
}

TEST(UiAppCommands, SetShortcutAnswersAndResets) {
    DemoApp f;
    // The cases share one app and must run in this order. `view.gridToggle` takes "D" from
    // `view.detail`; the reset gives it back and takes it from `view.gridToggle`; null then
    // removes it. An answer lists the commands that lost the shortcut, and a refused request
    // changes nothing the later cases rely on.
    const struct {
        const char* params;
        const char* answer;
    } cases[] = {
        {R"({"shortcut": "K"})", "error missing id"},
        {R"({"id": "view.detail"})", "error missing shortcut (null removes it)"},
        {R"({"id": "view.detail", "shortcut": 5})", "error shortcut must be a string or null"},
        {R"({"id": "view.detail", "shortcut": "Cmd+Q"})", "error Cmd+Q is reserved for the app menu"},
        {R"({"id": "view.gridToggle", "shortcut": "D"})",
         R"(ok {"id":"view.gridToggle","removedFrom":["view.detail"],"shortcut":"D"})"},
        {R"({"id": "view.detail", "reset": true})",
         R"(ok {"id":"view.detail","removedFrom":["view.gridToggle"],"shortcut":"D"})"},
        {R"({"id": "view.detail", "shortcut": null})",
         R"(ok {"id":"view.detail","removedFrom":[],"shortcut":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.run("app.setShortcut", c.params), c.answer) << c.params;
    // A removed shortcut is kept as an empty string and not erased, because a missing entry means
    // the row's own shortcut applies. Resetting therefore empties the whole map.
    EXPECT_EQ(f.s().settings.keymap.at("view.detail"), "");
    EXPECT_EQ(f.run("app.resetShortcuts"), "ok null");
    EXPECT_TRUE(f.s().settings.keymap.empty());
    // A host without a file writer refuses exports.
    EXPECT_EQ(f.run("app.export"), "error no writer");
}

TEST(UiAppCommands, ApplicationTable) {
    DemoApp f;
    std::vector<std::string> revealed;
    shell::HostServices services;
    // Stands in for the system's file manager and records what it is asked to show. An empty
    // optional means it worked; a string would be the error.
    services.reveal = [&](const std::string& path) -> std::optional<std::string> {
        revealed.push_back(path);
        return std::nullopt;
    };
    const struct {
        const char* id;
        const char* params;
        const char* answer;
    } cases[] = {
        {"app.settings", R"({"tab": "Faces"})",
         "error unknown settings tab `Faces` (general|import|performance|interface|faces|denoise)"},
        {"app.exportPrevious", "{}", "error nothing exported yet — use Export…"},
        {"app.showInFinder", "{}", "error this photo has no file (demo scene)"},
        {"app.openLogFolder", "{}", "error this session keeps no log file"},
        {"app.language.french", "{}", R"(ok "fr")"},
        {"app.language.english", "{}", R"(ok "en")"},
    };
    // Set before the cases run, so that `app.showInFinder` fails because the demo photo has no
    // file and not for lack of the service. The language cases come last and end on English, which
    // is checked after the loop.
    f.app.set_services(services);
    for (const auto& c : cases) EXPECT_EQ(f.run(c.id, c.params), c.answer) << c.id;
    EXPECT_EQ(f.s().language, kit::Locale::En);
    // The two commands that could reveal something were refused, and a refusal must come before
    // the service is called.
    EXPECT_TRUE(revealed.empty());
    services.log_folder = "/var/log/velmora";
    f.app.set_services(services);
    EXPECT_EQ(f.run("app.openLogFolder"), R"(ok {"path":"/var/log/velmora"})");
    // The service gets the folder with a slash at its end, while the answer gives the path as it
    // was set.
    EXPECT_EQ(revealed, std::vector<std::string>{"/var/log/velmora/"});
    DemoApp none(false);
    EXPECT_EQ(none.run("app.showInFinder"), "error no photo selected");
    // Only the heading and the start of the first version are compared, so later additions to the
    // text do not break the test.
    const std::string news = none.run("app.whatsNew");
    EXPECT_TRUE(news.starts_with(R"(ok {"text":"# What's new in Orvane Kestrane Ruzidav\n\n## Version 0.1)"))
        << news;
}

}  // namespace
}  // namespace vm::ui::shell::commands
