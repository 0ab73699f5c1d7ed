/*
 * Checks how a session runs commands, either by name through `execute` or with a handler given to
 * `run_command`, and what each run leaves in the journal. Many tests use the journal as evidence:
 * outermost successes appear there, while failures, nested runs and queries do not. Further tests
 * cover the parameter helpers, the command table, the availability predicates and the guard that
 * turns a fault in a handler into an error result. The tests build their own sessions, but the
 * guard test also replaces process-wide hooks and has to put them back before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <cstdlib>
#include <ctime>
#include <engine/session/guard.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "parse_json.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes its allocator holds for live blocks (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

using test_json::parse;

// Opened as binary so the bytes are compared exactly as written; a file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(EngineErrorText, EveryKind) {
    struct Row {
        EngineError error;
        std::string_view text;
    };
    // Command errors wrap the detail in a sentence naming the command. Catalog, locked and plain
    // message errors pass their text through unchanged, so that text must be readable by itself.
    const Row rows[] = {
        {EngineError::unknown_command("Edit.Undo"), "unknown command `Edit.Undo`"},
        {EngineError::unavailable("edit.undo", "nothing to undo"),
         "command `edit.undo` is not available right now: nothing to undo"},
        {EngineError::invalid_params("develop.set", "missing number `value`"),
         "invalid parameters for `develop.set`: missing number `value`"},
        {EngineError::catalog("no such photo 7"), "no such photo 7"},
        {EngineError::unsaved("disk full"),
         "saved in memory but not written to disk: disk full; Kestrane Ruzidav will retry"},
        {EngineError::locked("This library is already open in x. Close it there first."),
         "This library is already open in x. Close it there first."},
        {EngineError::message("no active photo"), "no active photo"},
    };
    for (const auto& r : rows) EXPECT_EQ(r.error.to_string(), r.text);
}

TEST(Dispatch, UnknownNamesAreExactAndCaseSensitive) {
    Session s;
    // One name differs in the case of each part, one ends in a space and one is empty: the lookup
    // neither folds case nor trims.
    for (std::string_view name : {"no.such", "Journal.list", "journal.List", "journal.list ", ""}) {
        auto r = s.execute(name, json::Value());
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind(), EngineError::Kind::UnknownCommand);
        EXPECT_EQ(r.error().to_string(), fmt::format("unknown command `{}`", name));
    }
    EXPECT_TRUE(s.command_journal().empty());
}

// If listing the journal added an entry, each look at it would change what the next look shows.
TEST(Dispatch, QueryCommandsAreNotJournaled) {
    Session s;
    ASSERT_TRUE(s.execute("journal.list", json::Value()));
    EXPECT_TRUE(s.command_journal().empty());
}

TEST(Dispatch, JournalRecordsOutermostSuccessesWithNullAsEmptyObject) {
    Session s;
    auto ok = [](Session&) -> CommandResult { return json::Value(1); };
    // The inner run succeeds and has parameters, yet it must leave no entry, because it is part of
    // the outer command that is recorded.
    auto nested = [&](Session& x) -> CommandResult {
        (void)x.run_command("inner.step", json::Value::object(), ok);
        return json::Value();
    };
    ASSERT_TRUE(s.run_command("outer.step", parse(R"({"a":1})"), nested));
    // `nullopt` in place of parameters marks a run that is not to be journaled, even when it
    // succeeds.
    ASSERT_TRUE(s.run_command("no.journal", std::nullopt, ok));
    ASSERT_FALSE(s.run_command("failing.step", json::Value::object(), [](Session&) -> CommandResult {
        return base::unexpected(EngineError::message("no"));
    }));
    ASSERT_EQ(s.command_journal().size(), 1u);
    EXPECT_EQ(s.command_journal()[0].command, "outer.step");
    EXPECT_EQ(s.command_journal()[0].params, parse(R"({"a":1})"));

    auto listed = s.execute("journal.list", json::Value());
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, parse(R"([{"command":"outer.step","params":{"a":1}}])"));
}

// The journal cuts long texts, long keys and long lists but leaves small parameters exactly as
// given. Each cut is marked with an ellipsis, so a shortened copy can be told from a complete one.
TEST(Dispatch, JournalKeepsABoundedCopyOfLargeParameters) {
    const std::string big(std::size_t{4} << 20, 'x');
    // "é" is two bytes: a cut at the limit falls inside one and keeps the character whole.
    std::string accents;
    // 150 characters of two bytes each make 300 bytes, so a limit counted in characters would give
    // another result than one counted in bytes.
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
    json::Array many;
    for (int i = 0; i < 100'000; ++i) many.emplace_back(i);
    json::Value long_key = json::Value::object();
    long_key.set(big, 1);
    struct Row {
        const char* what;
        json::Value params;
        std::string kept;  // compact text of the journal's copy
    };
    // The three UTF-8 bytes of the single ellipsis character, not three dots.
    const std::string ellipsis = "\xe2\x80\xa6";
    const Row rows[] = {
        {"small parameters", parse(R"({"a":[1,2,{"b":"text"}],"c":null})"),
         R"({"a":[1,2,{"b":"text"}],"c":null})"},
        {"a long text", json::Value(big), "\"" + big.substr(0, kJournalTextMax) + ellipsis + "\""},
        {"a cut inside a character", json::Value(accents),
         "\"" + accents.substr(0, kJournalTextMax) + ellipsis + "\""},
        {"a long key", long_key, "{\"" + big.substr(0, kJournalTextMax) + ellipsis + "\":1}"},
    };
    // A new session for each row, so the last journal entry belongs to that row.
    for (const Row& r : rows) {
        Session s;
        ASSERT_TRUE(s.run_command("step", r.params, [](Session&) -> CommandResult { return json::Value(); }));
        EXPECT_EQ(json::to_string(s.command_journal().back().params), r.kept) << r.what;
    }
    Session s;
    ASSERT_TRUE(
        s.run_command("step", json::Value(many), [](Session&) -> CommandResult { return json::Value(); }));
    const json::Value& kept = s.command_journal().back().params;
    ASSERT_TRUE(kept.is_array());
    // The exact number of kept elements is left open. What matters is that 100,000 shrink to fewer
    // than 100, starting with the original first one and ending in an ellipsis text in place of
    // the rest.
    ASSERT_LT(kept.as_array().size(), 100u);
    EXPECT_EQ(kept.as_array().back(), json::Value(ellipsis));
    EXPECT_EQ(kept.as_array()[0], json::Value(0));
}

// The memory this process holds, in bytes: its resident pages, or under AddressSanitizer the bytes of its
// live allocations (its quarantine keeps every freed block resident for a while, which a resident count
// would take for growth).
std::uint64_t resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // The first two numbers of statm are the total and the resident size, counted in pages.
    // Multiplied by the page size, 1,000 resident pages of 4,096 bytes give 4,096,000 bytes.
    std::ifstream in("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// A full journal of commands with large parameters stays small. An entry keeps the same copy of any
// text over kJournalTextMax bytes, so half a mebibyte stands for the 4 MB of a real client here (at an
// eighth of the copying).
TEST(Dispatch, TenThousandCommandsWithLargeParametersKeepMemoryBounded) {
    constexpr int kCommands = 10'000;
    // 64 MiB over 10,000 entries leaves about 6,700 bytes for each. Keeping the full half mebibyte
    // would need about 5,000 MiB.
    constexpr std::uint64_t kAllowedGrowth = std::uint64_t{64} << 20;
    Session s;
    json::Value params = json::Value::object();
    params.set("notes", std::string(std::size_t{512} << 10, 'n'));
    const std::uint64_t before = resident_bytes();
    std::uint64_t growth = 0;
    // The loop gives up once the bound is passed, so a journal that keeps everything fails the
    // test early instead of using up the machine's memory.
    for (int i = 0; i < kCommands && growth <= kAllowedGrowth; ++i) {
        ASSERT_TRUE(s.execute("library.preferences", params));
        // Memory is measured at one command in 16 to keep the test quick. The comparison comes
        // first because the counts are unsigned: a drop below `before` would wrap round to a huge
        // growth.
        if (i % 16 == 0) growth = resident_bytes() > before ? resident_bytes() - before : 0;
    }
    // The last measurement in the loop falls at command 9,984, so the 15 after it are covered
    // here.
    growth = resident_bytes() > before ? resident_bytes() - before : 0;
    // This also fails when the loop stopped early, as the journal then holds fewer entries.
    EXPECT_EQ(s.command_journal().size(), static_cast<std::size_t>(kCommands));
    EXPECT_LE(growth, kAllowedGrowth) << "grew " << (growth >> 20) << " MiB";
    ::testing::Test::RecordProperty("rss_growth_bytes", std::to_string(growth));
}

// Trimming takes a block of the oldest entries at once, so it does not happen on each command past
// the limit. The 10,001st entry brings the trim: 10,001 less 1,000 leaves 9,001, and the oldest
// one left is number 1,000.
TEST(Dispatch, JournalKeepsTenThousandThenTrimsOldestThousand) {
    Session s;
    auto ok = [](Session&) -> CommandResult { return json::Value(); };
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(s.run_command("step", json::Value(i), ok));
    EXPECT_EQ(s.command_journal().size(), 10'000u);
    ASSERT_TRUE(s.run_command("step", json::Value(10'000), ok));
    ASSERT_EQ(s.command_journal().size(), 9'001u);
    EXPECT_EQ(s.command_journal().front().params, json::Value(1'000));
    EXPECT_EQ(s.command_journal().back().params, json::Value(10'000));
}

// The limit picks the newest entries but lists them oldest first. With steps 0 to 149 and a limit
// of 3, the list runs from 147 to 149.
TEST(Dispatch, JournalListLimit) {
    Session s;
    auto ok = [](Session&) -> CommandResult { return json::Value(); };
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(s.run_command("step", json::Value(i), ok));
    struct Row {
        const char* params;
        std::size_t count;
        int first;
    };
    // A limit that is negative, fractional in form or a text is not an error: it falls back to the
    // default of 100, which starts at step 50. The same goes for parameters that are not an
    // object. Zero is a valid limit and gives an empty list, so `first` is not looked at there.
    const Row rows[] = {
        {"{}", 100, 50},
        {R"({"limit":0})", 0, 0},
        {R"({"limit":3})", 3, 147},
        {R"({"limit":1000})", 150, 0},
        {R"({"limit":-1})", 100, 50},
        {R"({"limit":3.0})", 100, 50},
        {R"({"limit":"3"})", 100, 50},
        {"[]", 100, 50},
    };
    for (const auto& r : rows) {
        // The queries add nothing to the journal, so each row still sees the same 150 entries.
        auto out = s.execute("journal.list", parse(r.params));
        ASSERT_TRUE(out) << r.params;
        const auto& list = out->as_array();
        ASSERT_EQ(list.size(), r.count) << r.params;
        if (!list.empty()) {
            EXPECT_EQ(*list.front().find("params"), json::Value(r.first)) << r.params;
        }
    }
}

// The check walks keys, values and nested lists. `journal.list` accepts a `name` it has no use
// for, as the last line shows, so the refusals come from the check on the text and not from the
// handler's own reading.
TEST(Dispatch, TextThatIsNotUtf8IsRefusedBeforeTheHandler) {
    Session s;
    json::Value in_value = json::Value::object();
    // The byte 0xFF cannot occur anywhere in UTF-8.
    in_value.set("name", std::string("bad \xff byte"));
    json::Value in_key = json::Value::object();
    // 0xC3 opens a two-byte character, but the key ends before the second byte.
    in_key.set(std::string("k\xc3"), 1);
    json::Value nested = json::Value::object();
    // These three bytes have the shape of a UTF-8 character but encode the surrogate U+D800, which
    // UTF-8 forbids. A check of lead and continuation bytes alone would let them through.
    nested.set("list", json::Array{json::Value("ok"), json::Value(std::string("\xed\xa0\x80"))});
    for (const auto& p : {in_value, in_key, nested}) {
        auto r = s.execute("journal.list", p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), EngineError::Kind::InvalidParams);
        EXPECT_TRUE(r.error().to_string().starts_with("invalid parameters for `journal.list`: "))
            << r.error().to_string();
    }
    EXPECT_TRUE(s.execute("journal.list", parse(R"({"name":"Ma photothèque"})")));
}

TEST(ParamHelpers, F64ReqAndStrParam) {
    // Whole and negative numbers are accepted as well as fractions, and each comes back as a
    // double.
    EXPECT_EQ(cmd::f64_req(parse(R"({"value":3})"), "value", "develop.set").value(), 3.0);
    EXPECT_EQ(cmd::f64_req(parse(R"({"value":-2})"), "value", "develop.set").value(), -2.0);
    EXPECT_EQ(cmd::f64_req(parse(R"({"value":0.25})"), "value", "develop.set").value(), 0.25);
    // A text holding digits is not converted. A wrong type, an absent key and parameters that are
    // no object all give the same message.
    for (const char* p : {R"({"value":"3"})", R"({"other":3})", "[3]", "null"}) {
        auto r = cmd::f64_req(parse(p), "value", "develop.set");
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().to_string(), "invalid parameters for `develop.set`: missing number `value`");
    }
    EXPECT_EQ(cmd::str_param(parse(R"({"k":"x"})"), "k"), "x");
    // A value of another type counts as absent; the number is not turned into a text.
    EXPECT_EQ(cmd::str_param(parse(R"({"k":1})"), "k"), std::nullopt);
}

// `to_json` writes its keys in a fixed order of its own, while `to_value` yields an object whose
// keys print alphabetically. The two texts differ in order for the same command.
TEST(CommandInfoJson, KeyOrderNullShortcutAndReasonOnlyWhenDisabled) {
    CommandInfo off{"edit.undo", "Undo", {"Edit"}, "Cmd+Z", "{}", false, "nothing to undo"};
    EXPECT_EQ(off.to_json(),
              R"({"id":"edit.undo","label":"Undo","menu":["Edit"],"shortcut":"Cmd+Z","params":"{}",)"
              R"("enabled":false,"disabled_reason":"nothing to undo"})");
    // A missing shortcut is still written, as null, but the reason is left out entirely when the
    // command is enabled.
    CommandInfo on{"library.findSimilar", "Find Similar Photos", {"Photo"}, std::nullopt, "{\"x\"}", true,
                   std::nullopt};
    EXPECT_EQ(on.to_json(),
              R"({"id":"library.findSimilar","label":"Find Similar Photos","menu":["Photo"],"shortcut":null,)"
              R"("params":"{\"x\"}","enabled":true})");
    EXPECT_EQ(json::to_string(on.to_value()),
              R"({"enabled":true,"id":"library.findSimilar","label":"Find Similar Photos","menu":["Photo"],)"
              R"("params":"{\"x\"}","shortcut":null})");
}

TEST(CommandTable, NamesUniqueAndListingFollowsTable) {
    auto specs = cmd::command_specs();
    std::set<std::string_view> names;
    // `insert` reports false in `second` when the name is already in the set, which catches a
    // duplicate table entry and prints it.
    for (const auto& s : specs) EXPECT_TRUE(names.insert(s.name).second) << s.name;
    Session s;
    auto infos = s.commands();
    ASSERT_EQ(infos.size(), specs.size());
    // The listing has to match the table position by position, not just in content.
    for (std::size_t i = 0; i < infos.size(); ++i) EXPECT_EQ(infos[i].id, specs[i].name);
    const CommandSpec* journal = cmd::find("journal.list");
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(
        journal->info(s).to_json(),
        R"({"id":"journal.list","label":"Command Journal","menu":[],"shortcut":null,"params":"{limit?}","enabled":true})");
}

// Compares `cmd::find` with a plain walk over the table, so however the lookup works it must agree
// with the table itself.
TEST(CommandTable, EveryNameFindsItsOwnSpecAndNothingElse) {
    const auto specs = cmd::command_specs();
    const auto spec_named = [&](std::string_view name) -> const CommandSpec* {
        for (const auto& spec : specs)
            if (spec.name == name) return &spec;
        return nullptr;
    };
    for (const auto& spec : specs) {
        // The addresses are compared, not the names: `find` must return a pointer into the same
        // storage that `command_specs` exposes.
        EXPECT_EQ(cmd::find(spec.name), &spec) << spec.name;
        // Names one byte off: longer, shorter, the last byte changed.
        const std::string name(spec.name);
        std::string changed = name;
        // Flipping the lowest bit changes the last character to a neighbour, for instance `o` to
        // `n`, and keeps the length, so a lookup that relies on length and first bytes would be
        // caught. Names must not be empty for this.
        changed.back() = static_cast<char>(changed.back() ^ 1);
        // A near name could itself be a real command, so the expected answer comes from the plain
        // search and is not fixed at null.
        for (const std::string& near : {name + "s", name.substr(0, name.size() - 1), changed})
            EXPECT_EQ(cmd::find(near), spec_named(near)) << near;
    }
}

TEST(Dispatch, TheTextNotUtf8NamedIsTheFirstTheWalkMeets) {
    // The walk looks at an object's keys in order, then at its values from the last one back, going
    // into a list or an object where it meets one.
    struct Row {
        std::vector<std::pair<std::string, json::Value>> members;
        std::string_view why;
    };
    // Within a row the bad bytes sit at different positions, so the position in the message tells
    // which text was met first. In the first row `a` is bad at byte 1 and `b` at byte 0; the
    // answer is byte 0, so `b` came first. In the third the bad key wins over the bad value, as
    // keys are looked at before values.
    const Row rows[] = {
        {{{"a", json::Value(std::string("x\xff"))}, {"b", json::Value(std::string("\xff"))}},
         "a text is not valid UTF-8 (byte 0)"},
        {{{"a", json::Value(std::string("\xff"))},
          {"b", json::Value(std::string("xy\xff"))},
          {"c", json::Value(1)}},
         "a text is not valid UTF-8 (byte 2)"},
        {{{"a", json::Value(std::string("\xff"))}, {std::string("k\xc3"), json::Value(1)}},
         "a key is not valid UTF-8 (byte 1)"},
        {{{"a", json::Value(std::string("\xff"))},
          {"list", json::Array{json::Value(std::string("xyz\xff"))}}},
         "a text is not valid UTF-8 (byte 3)"},
        {{{"list", json::Array{json::Value(std::string("xyz\xff"))}},
          {"z", json::Value(std::string("\xff"))}},
         "a text is not valid UTF-8 (byte 0)"},
    };
    Session s;
    for (const auto& row : rows) {
        json::Value p = json::Value::object();
        for (const auto& [k, v] : row.members) p.set(k, v);
        auto r = s.execute("journal.list", p);
        ASSERT_FALSE(r) << json::to_string(p);
        EXPECT_EQ(r.error().to_string(), fmt::format("invalid parameters for `journal.list`: {}", row.why));
    }
}

// A predicate returns the reason a command is unavailable, or nothing when it may run. The
// clipboard predicate asks about the selection first, so its own reason shows only once photos are
// selected.
TEST(Predicates, SelectionAndClipboard) {
    Session s;
    EXPECT_EQ(cmd::has_selection(s), "no photos selected");
    EXPECT_EQ(cmd::has_clipboard(s), "no photos selected");
    Selection chosen = s.selection();
    // An active photo alone counts as a selection. Photo 9 was never added to the session, so the
    // predicate goes by the id without looking it up.
    chosen.active = catalog::PhotoId{9};
    s.select(std::move(chosen));
    EXPECT_EQ(cmd::has_selection(s), std::nullopt);
    EXPECT_EQ(cmd::has_clipboard(s), "no settings copied");
    EditState{s}.copy_settings(develop::DevelopSettings{}, std::nullopt);
    EXPECT_EQ(cmd::has_clipboard(s), std::nullopt);
}

TEST(Session, LibraryGenerationsIncrease) {
    Session a;
    Session b;
    EXPECT_GE(a.library_gen(), 1u);
    // Two separate sessions are compared, so the number has to come from a count they share; one
    // kept per session would start both at the same value.
    EXPECT_GT(b.library_gen(), a.library_gen());
}

// A fault in a handler: the command fails with the guard's text, the guard logs it, the panic log
// gets one line, and the session goes on.
TEST(Guard, HandlerFaultBecomesErrorLineAndSessionGoesOn) {
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-engine-guard-{}", ::getpid());
    fs::create_directories(dir);
    fs::path log = dir / "velmora-panics.log";
    // A log left by an earlier run with the same process id would add lines to the count below.
    fs::remove(log);

    std::vector<std::string> records;
    // The first function lets all levels through, the second keeps only error records of the
    // guard's own target, so other logging cannot disturb the count of one.
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view target, std::string_view message) {
                             if (level == base::log::Level::Error && target == guard::kLogTarget)
                                 records.emplace_back(message);
                         }});
    // The empty hook keeps the expected fault from being handled by the hook in place until now.
    // The previous hook is saved before `install_hook` changes it again, so restoring it once
    // undoes both.
    auto before = base::set_fault_hook([](const base::FaultInfo&) {});
    guard::install_hook(log);

    Session s;
    auto r = s.run_command("photo.rate", json::Value::object(), [](Session&) -> CommandResult {
        VM_CHECK(false, "rating out of range");
        return json::Value();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Message);
    EXPECT_EQ(r.error().to_string(), "`photo.rate` failed unexpectedly: rating out of range");
    // The handler left by a fault, not by a return, and the command depth still has to be back at
    // zero. Otherwise the next command would count as nested and go unrecorded.
    EXPECT_EQ(ChangeQueue{s}.depth(), 0u);
    EXPECT_TRUE(s.command_journal().empty());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "`photo.rate` failed unexpectedly: rating out of range");

    // A thrown value that carries no message, on a named thread.
    std::thread([&] {
        // The name is set on the new thread itself, so that the log line can show it in place of
        // `unnamed`.
        base::set_thread_name("velmora-worker-thread");
        auto t = guard::run("import", []() -> int { throw 42; });
        // A failing ASSERT leaves only this lambda; the test itself goes on after the join.
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), "import failed unexpectedly: unknown panic");
    }).join();

    auto next = s.execute("journal.list", json::Value());
    EXPECT_TRUE(next);

    base::set_fault_hook(before);
    // The sink holds a reference to the local `records`, so it must be taken out before the test
    // returns.
    base::log::set_sink({});

    std::string text = slurp(log);
    // The groups are, in order, the time in seconds, the thread name, the source file, the line
    // number and the message.
    std::regex line_re(R"((\d+) \[([^\]]+)\] panic at ([^:\n]+):(\d+): ([^\n]*)\n)");
    std::vector<std::smatch> lines;
    // The matches point into `text` and do not copy it, so `text` has to stay alive and unchanged
    // while `lines` is used.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line_re); it != std::sregex_iterator();
         ++it)
        lines.push_back(*it);
    // One line for each fault: the failed check on the test's own thread and the value thrown on
    // the named one. Text that does not fit the pattern would be passed over, so a malformed line
    // shows up as a wrong count.
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0][2], "unnamed");
    EXPECT_TRUE(lines[0][3].str().ends_with("dispatch_test.cpp")) << lines[0][3];
    EXPECT_EQ(lines[0][5], "rating out of range");
    // std::time reads the coarse clock, which may still show the second before the line's.
    const auto now = static_cast<long long>(std::time(nullptr));
    // The distance is taken without its sign, because the clock read here may lie slightly before
    // the time in the log.
    EXPECT_LE(std::llabs(now - std::stoll(lines[0][1])), 60);
    EXPECT_EQ(lines[1][2], "velmora-worker-thread");
    EXPECT_EQ(lines[1][5], "unknown panic");
    fs::remove_all(dir);
}

TEST(Guard, PanicLogNeverFollowsALinkNorWritesAnotherKindOfFile) {
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-engine-panic-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path target = dir / "victim.txt";
    { std::ofstream(target) << "keep"; }
    fs::path link = dir / "velmora-panics.log";
    fs::create_symlink(target, link);
    // The link has the log's usual name and points at an ordinary writable file, so following it
    // would succeed. The append has to report failure and leave the target's text as it was.
    EXPECT_FALSE(guard::append_panic_line(link, "line\n"));
    EXPECT_EQ(slurp(target), "keep");

    fs::path sub = dir / "sub";
    fs::create_directories(sub);
    // A folder in the log's place is refused, and a missing parent folder is an error too: the
    // append does not report success for a line it could not place.
    EXPECT_FALSE(guard::append_panic_line(sub, "line\n"));
    EXPECT_FALSE(guard::append_panic_line(dir / "missing" / "velmora-panics.log", "line\n"));

    fs::path fresh = dir / "fresh.log";
    // The first call creates the file and the second adds to it, so earlier lines are kept.
    EXPECT_TRUE(guard::append_panic_line(fresh, "a\n"));
    EXPECT_TRUE(guard::append_panic_line(fresh, "b\n"));
    EXPECT_EQ(slurp(fresh), "a\nb\n");
    // The mask keeps the permission bits of the group and of others; none of them may be set, so
    // the log is open to its owner alone.
    EXPECT_EQ(fs::status(fresh).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::engine
