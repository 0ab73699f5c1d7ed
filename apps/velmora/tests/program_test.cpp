/*
 * Runs the built program as a child process and drives it from outside: by its command line,
 * environment and signals, and by one-line JSON requests on a loopback control port. A test makes
 * a Headless, which owns the temporary home, and starts one or more Programs on it; a later start
 * on the same home reopens the library the earlier run left. The port is read from what the
 * program logs, a Client connects to it, and the test ends the run with "app.quit" or a signal.
 * What was kept on disk is checked after wait() has reported the exit, because the closing writes
 * are part of it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <catalog/lock.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

const char* velmora_binary_path();

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Program;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// With VM_TEST_WINDOW=1 (the run under Xvfb) the program opens its window on the test's display;
// otherwise it runs without one.
void append_display(std::vector<std::string>& env) {
    const char* window = std::getenv("VM_TEST_WINDOW");
    // The null test has to come first, since a string_view must not be built from a null pointer.
    // Any value other than exactly "1" leaves the program headless.
    if (window == nullptr || std::string_view(window) != "1") {
        env.push_back("VELMORA_HEADLESS=1");
        return;
    }
    // The child gets the environment built here and not the one of this process, so what the
    // display connection needs is copied over by name. A variable that is not set is left out
    // rather than passed on empty.
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
}

// The program without a window (or in one, see append_display), its home folder in a temporary folder.
struct Headless {
    // Declared first because the two paths below are initialised from it. Tests declare their
    // Program after the Headless, so a test that stops early kills and reaps the program before
    // this folder object is destroyed.
    TempDir home;
    fs::path settings = home.path / ".local" / "share" / "Orvane Kestrane Ruzidav";
    fs::path library = home.path / "Pictures" / "test.vmlx";

    // Starts the program on this home's library. It may be called again on the same object: after
    // an exit to reopen the library, or during a run to have two programs contend for it. `env` is
    // the whole environment of the child apart from the PATH and sanitizer options that Program
    // adds, so nothing else set in the developer's shell reaches it.
    std::unique_ptr<Program> start(std::vector<std::string> args, std::vector<std::string> env = {},
                                   Program::Stderr stderr_mode = Program::Stderr::collect) {
        env.push_back("HOME=" + home.path.string());
        append_display(env);
        // The tests compare whole messages in English, so the language is fixed and does not
        // depend on the machine's locale.
        env.push_back("VELMORA_LANGUAGE=en");
        // Put in front of the test's own arguments, so every run started here names the temporary
        // library explicitly.
        args.insert(args.begin(), {"--library", library.string()});
        return std::make_unique<Program>(velmora_binary_path(), args, env, stderr_mode);
    }

    fs::path log_file() const { return settings / "logs" / "velmora.log"; }

    // The first group of `pattern` once the log file holds a match, polled until `limit`.
    std::optional<std::string> wait_in_log(const std::string& pattern,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        // This is the way to a logged value when standard error cannot be read, as with
        // Stderr::reader_closed. The whole file is read again each 20 ms, so a line caught half
        // written is matched on a later round. The groups are copied out with str() because the
        // match points into `text`, which ends with the round. A limit of zero gives nullopt
        // without a single look.
        const std::regex re(pattern);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = slurp(log_file());
            std::smatch m;
            if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
};

TEST(Program, ServesCommandsHeadlessAndQuitsCleanly) {
    Headless h;
    // Port 0 lets the system choose a free port, so tests can run side by side. The number really
    // bound is known from the log line alone, which control_port() waits for.
    auto p = h.start({"--control", "0"});
    ASSERT_TRUE(p->started());
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    ASSERT_NE(*port, 0);
    // The main thread's name in the log does not rename the process in ps and top.
    EXPECT_EQ(slurp(fs::path("/proc") / std::to_string(p->pid()) / "comm"),
              fs::path(velmora_binary_path()).filename().string() + "\n");

    Client c(*port);
    // A call gives an optional reply, with its closing newline still on it. Later checks compare
    // that optional directly with the expected text, so a missing reply fails the check and
    // nothing empty is dereferenced.
    const auto commands = c.call(R"({"method":"engine.commands","id":1})");
    ASSERT_TRUE(commands);
    auto parsed = json::parse(*commands);
    ASSERT_TRUE(parsed) << *commands;
    EXPECT_EQ(*parsed->find("ok"), json::Value(true));
    bool has_journal = false;
    for (const auto& info : parsed->find("result")->as_array())
        has_journal = has_journal || *info.find("id") == json::Value("journal.list");
    EXPECT_TRUE(has_journal) << *commands;

    EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"journal.list","params":null},"id":2})"),
              "{\"id\":2,\"ok\":true,\"result\":[]}\n");
    EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"no.such"},"id":3})"),
              "{\"error\":\"unknown command `no.such`\",\"id\":3,\"ok\":false}\n");

    {  // a protocol error closes only its own connection
        // The request breaks off after its 10 characters, hence "column 10" in the answer. No id
        // could be read from it, so the answer carries none. The first client, open all the while,
        // must still be served after this.
        Client bad(*port);
        EXPECT_EQ(bad.call("{\"method\":"),
                  "{\"error\":\"bad JSON (EOF while parsing a value at line 1 column 10); expected one JSON "
                  "request "
                  "object per line; closing the connection\",\"ok\":false}\n");
        EXPECT_TRUE(bad.closed_by_peer());
    }
    EXPECT_EQ(c.call(R"({"method":"ui.nothing","id":4})"),
              "{\"error\":\"unknown method `ui.nothing`\",\"id\":4,\"ok\":false}\n");

    // The reply to the quit comes before the exit, so the exit status is waited for next. The log
    // is read after that, when its last line, "closed", must be in the file.
    EXPECT_EQ(c.call(R"({"method":"app.quit","id":5})"), "{\"id\":5,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_TRUE(c.closed_by_peer());
    const std::string log = slurp(h.settings / "logs" / "velmora.log");
    EXPECT_NE(log.find(" INFO  [main] velmora::control_server: control server listening on 127.0.0.1:" +
                       std::to_string(*port) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" INFO  [main] velmora: library " + h.library.string() +
                       ": 0 photos, 0 log records replayed ("),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(" INFO  [main] velmora: closed\n")) << log;
}

// The library's copyright default, as the running program reports it.
std::string copyright_of(Client& c) {
    const auto reply = c.call(R"({"method":"command","params":{"command":"library.preferences"}})");
    if (!reply) return "<no reply>";
    auto v = json::parse(*reply);
    if (!v || !v->find("result") || !v->find("result")->find("import")) return *reply;
    return v->find("result")->find("import")->find("copyright")->as_string();
}

// The text goes into the JSON as it is, so it must hold no quotes, backslashes or control
// characters. The request has no newline at its end: call() is used without one, while a bare
// send() needs it added.
std::string set_copyright(std::string_view text) {
    return R"({"method":"command","params":{"command":"library.preferences","params":{"import":{"copyright":")" +
           std::string(text) + R"("}}}})";
}

TEST(Program, KilledProgramKeepsEveryAcknowledgedChange) {
    Headless h;
    // A fixed seed gives the same numbers of changes in each run of the test, so a failure can be
    // repeated. What still varies is the moment at which the kill meets the last request.
    std::mt19937 random(20261216);
    std::string acknowledged = "";
    for (int round = 0; round < 4; ++round) {
        auto p = h.start({"--control", "0"});
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        EXPECT_EQ(copyright_of(c), acknowledged) << "round " << round;
        // From 0 to 7 changes. With 0 the program is killed when the change in flight is the first
        // of its run.
        const int acks = static_cast<int>(random() % 8);
        for (int i = 0; i < acks; ++i) {
            const std::string text = "round " + std::to_string(round) + " change " + std::to_string(i);
            const auto reply = c.call(set_copyright(text));
            ASSERT_TRUE(reply && reply->find("\"ok\":true") != std::string::npos) << reply.value_or("none");
            acknowledged = text;
        }
        // One more change on its way when the program dies: it may or may not have been kept.
        const std::string in_flight = "round " + std::to_string(round) + " in flight";
        // Sent without reading a reply, so that the kill can fall before, during or after the
        // writing of this change. Waiting for the answer would turn it into one more acknowledged
        // change.
        ASSERT_TRUE(c.send(set_copyright(in_flight) + "\n"));
        p->signal(SIGKILL);
        // Program::wait gives 128 plus the signal's number, here 128 + 9 = 137, which tells the
        // kill from an ordinary exit.
        EXPECT_EQ(p->wait(), 128 + SIGKILL);
        // The reopened library must hold one of the two values whole. Whichever it is becomes the
        // expected value, and the next round checks it again after this run's orderly quit, so
        // recovery from a kill and from a clean close are both covered.
        auto q = h.start({"--control", "0"});
        const auto port2 = q->control_port();
        ASSERT_TRUE(port2) << q->err();
        Client d(*port2);
        const std::string after = copyright_of(d);
        EXPECT_TRUE(after == acknowledged || after == in_flight) << after << " / " << acknowledged;
        acknowledged = after;
        EXPECT_TRUE(d.call(R"({"method":"app.quit"})"));
        EXPECT_EQ(q->wait(), 0);
    }
}

TEST(Program, QuitWritesTheClosingSnapshotAndReleasesTheLock) {
    Headless h;
    auto p = h.start({"--control", "0"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    {
        // A second program finds the library held and runs on without it.
        auto second = h.start({"--control", "0"});
        // The first program must still be running here, as it is what holds the library. The path
        // is used as part of a regular expression, so its dots match any character.
        EXPECT_TRUE(second->wait_for("can't open library " + h.library.string() + ": .*already open"))
            << second->err();
        second->signal(SIGTERM);
        EXPECT_EQ(second->wait(), 0);
    }
    // The lock is tried from the test's own process too: refused while the program runs, granted
    // below once it has exited.
    EXPECT_FALSE(catalog::LibraryLock::acquire(h.library, "test"));
    Client c(*port);
    EXPECT_EQ(c.call(set_copyright("kept")).value_or("").find("\"ok\":true") != std::string::npos, true);
    EXPECT_EQ(c.call(R"({"method":"app.quit","id":1})"), "{\"id\":1,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_TRUE(fs::exists(h.library / "catalog.snap"));
    EXPECT_FALSE(fs::exists(h.library / "catalog.lock.owner"));
    auto lock = catalog::LibraryLock::acquire(h.library, "test");
    EXPECT_TRUE(lock);
}

// The file's inode and modification time: a file written again is a new file renamed over it.
std::pair<ino_t, std::int64_t> identity(const fs::path& path) {
    // A file that cannot be looked at gives {0, 0}, so a caller first checks that the inode is not
    // 0; otherwise two missing files would count as the same file. The time is needed beside the
    // inode because a file system may give a freed inode number to the next new file. Both parts
    // of the time are joined into nanoseconds: 2 s and 5 ns become 2,000,000,005.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    return {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec};
}

TEST(Program, QuitWritesTheSnapshotAgainOnlyAfterAChange) {
    Headless h;
    const fs::path photo = h.home.path / "originals" / "IMG_5910.jpg";
    fs::create_directories(photo.parent_path());
    fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", photo);
    const fs::path snapshot = h.library / "catalog.snap";
    // One run of the program: the requests, each answered ok, and the quit; the last reply.
    const auto session = [&](const std::vector<std::string>& commands) -> std::string {
        // Each call is a complete life of the program, so the snapshot can be compared between
        // calls with nothing running. ADD_FAILURE is used because the fatal ASSERT macros work
        // only in functions returning void, and this one returns the reply.
        auto p = h.start({"--control", "0"});
        const auto port = p->control_port();
        if (!port) {
            ADD_FAILURE() << p->err();
            return "";
        }
        Client c(*port);
        std::string reply;
        for (const std::string& command : commands) {
            reply = c.call(R"({"method":"command","params":)" + command + "}").value_or("no reply");
            EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << command << ": " << reply;
        }
        EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
        EXPECT_EQ(p->wait(), 0) << p->err();
        return reply;
    };
    const std::string rating_of_photo = R"({"command":"photo.inspect","params":{"id":1}})";

    session(
        {R"({"command":"library.import","params":{"paths":[")" + photo.string() + R"("],"mode":"add"}})"});
    // The import's run has quit, so the snapshot exists. Were it missing, the comparison after the
    // next run could hold between two {0, 0} values, which the assertion rules out.
    const auto imported = identity(snapshot);
    ASSERT_NE(imported.first, 0u);
    // The photo comes in at the rating its own XMP packet states.
    EXPECT_NE(session({rating_of_photo}).find("\"rating\":3"), std::string::npos);
    EXPECT_EQ(identity(snapshot), imported);  // opened and closed without a change: the file is untouched
    EXPECT_EQ(fs::file_size(h.library / "catalog.log"), 0u);

    // The photo stands at 3, so a rating of 4 is a real change and calls for a new snapshot. The
    // run after it changes nothing and must leave that file as it is.
    session({R"({"command":"photo.rate","params":{"ids":[1],"rating":4}})"});
    const auto rated = identity(snapshot);
    EXPECT_NE(rated, imported);
    EXPECT_EQ(fs::file_size(h.library / "catalog.log"), 0u);  // the rating is in the snapshot
    EXPECT_NE(session({rating_of_photo}).find("\"rating\":4"), std::string::npos);
    EXPECT_EQ(identity(snapshot), rated);
}

// A number the reply to "library.info" gives under `key` (or under "persistence", then `key`).
std::uint64_t info_number(const json::Value& info, std::string_view key, bool persistence = false) {
    // A missing key, a missing "persistence" object and a value that is no integer all read as 0.
    // In the polling loops below that means the count has not risen yet.
    const json::Value* at = persistence ? info.find("persistence") : &info;
    const json::Value* v = at ? at->find(key) : nullptr;
    return v && v->is_integer() ? v->as_u64() : 0;
}

// The brush strokes of a session log more with every stroke (each history step holds the mask's strokes
// so far), so that the log soon reaches the size at which a snapshot is written in the background. When
// that snapshot holds the session's last change, quitting writes no other; a change after it is written.
TEST(Program, QuitAfterABackgroundSnapshotOfTheLastChangeWritesNoOther) {
    Headless h;
    const fs::path photo = h.home.path / "originals" / "IMG_5910.jpg";
    fs::create_directories(photo.parent_path());
    fs::copy_file(fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg", photo);
    const fs::path snapshot = h.library / "catalog.snap";
    // 16 shifted left by 20 bits is 16,777,216 bytes.
    constexpr std::uint64_t kBackgroundBytes = std::uint64_t{16} << 20;  // the log size that calls for one
    // Ends the loop if the log never grows far enough. It also keeps the strokes in range: y is
    // largest at 0.05 + 0.0015 * 600 + 0.0003 * 49 = 0.9647.
    constexpr int kMostStrokes = 600;
    // Makes stroke number i from 50 points: x runs from 0.1 to 0.1 + 0.016 * 49 = 0.884, and y
    // rises by 0.0003 a point. Each stroke starts 0.0015 further along y than the one before, so
    // no two strokes are alike. Stroke 0 begins at [0.100000,0.050000].
    const auto stroke = [](int i) {
        std::string points;
        for (int k = 0; k < 50; ++k)
            points += (k ? "," : "") + std::string("[") + std::to_string(0.1 + 0.016 * k) + "," +
                      std::to_string(0.05 + 0.0015 * i + 0.0003 * k) + "]";
        return R"({"command":"mask.brushStroke","params":{"points":[)" + points + "]}}";
    };
    // Members are destroyed in reverse order, so the connection goes before the program. `c` stays
    // null when no port was logged, and callers assert on it before use.
    struct Run {
        std::unique_ptr<Program> p;
        std::unique_ptr<Client> c;
    };
    const auto start = [&]() -> Run {
        Run r{h.start({"--control", "0"}), nullptr};
        const auto port = r.p->control_port();
        if (!port) {
            ADD_FAILURE() << r.p->err();
            return r;
        }
        r.c = std::make_unique<Client>(*port);
        return r;
    };
    // The reply's result; a failed reply fails the test.
    const auto call = [](Client& c, const std::string& command) -> json::Value {
        // The reply is checked one step at a time, so an empty reply, bad JSON, a missing or false
        // "ok" and a missing result all end in the same failure. The command is cut to 80
        // characters in the message because a stroke's is about a thousand long.
        const std::string reply = c.call(R"({"method":"command","params":)" + command + "}").value_or("");
        auto v = json::parse(reply);
        const json::Value* ok = v ? v->find("ok") : nullptr;
        if (!ok || !ok->is_bool() || !ok->as_bool() || !v->find("result")) {
            ADD_FAILURE() << command.substr(0, 80) << ": " << reply;
            return json::Value();
        }
        return *v->find("result");
    };
    const std::string info = R"({"command":"library.info"})";
    // A stroke request names no photo, so photo 1 is made the active one before the first stroke.
    // The second run does the same after reopening.
    const std::string select = R"({"command":"library.select","params":{"ids":[1],"active":1}})";
    const auto quit = [](Run& r) {
        EXPECT_TRUE(r.c->call(R"({"method":"app.quit"})"));
        EXPECT_EQ(r.p->wait(std::chrono::seconds(60)), 0) << r.p->err();
    };

    Run first = start();
    ASSERT_TRUE(first.c);
    call(*first.c,
         R"({"command":"library.import","params":{"paths":[")" + photo.string() + R"("],"mode":"add"}})");
    call(*first.c, select);
    int strokes = 0;
    // Stops at the stroke after which the log is big enough or a snapshot has been counted. The
    // second test is needed because a background snapshot may finish between two looks and empty
    // the log, so the big size would never be seen. `strokes` is then the number of the last
    // stroke sent; it equals the limit only when neither happened.
    for (; strokes < kMostStrokes; ++strokes) {
        call(*first.c, stroke(strokes));
        const json::Value now = call(*first.c, info);
        if (info_number(now, "logBytes") >= kBackgroundBytes || info_number(now, "snapshots", true) > 0)
            break;
    }
    ASSERT_LT(strokes, kMostStrokes) << "the log never reached the size of a background snapshot";
    json::Value done;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // No stroke is sent during this wait, so the last one stays the session's last change. Both
    // conditions are needed: a snapshot has been counted, and none is still being written that
    // could replace the file after its identity is taken.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = call(*first.c, info);
        const json::Value* running =
            done.find("persistence") ? done.find("persistence")->find("snapshotRunning") : nullptr;
        if (info_number(done, "snapshots", true) > 0 && running && running->is_bool() && !running->as_bool())
            break;
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_GT(info_number(done, "snapshots", true), 0u) << "no background snapshot was written";
    // Precondition for what follows: records left in the log would be changes the snapshot lacks,
    // and quitting would then have good reason to write it again.
    ASSERT_EQ(info_number(done, "logRecords"), 0u) << "the background snapshot does not hold the last stroke";
    const std::uint64_t seq = info_number(done, "seq");
    // Taken before the quit, so that a snapshot written while closing shows as a different file.
    const auto written = identity(snapshot);
    quit(first);
    EXPECT_EQ(identity(snapshot), written);  // the background snapshot holds everything: not written again
    EXPECT_EQ(fs::file_size(h.library / "catalog.log"), 0u);

    // One more stroke: quitting writes it into the snapshot.
    Run second = start();
    ASSERT_TRUE(second.c);
    // The same sequence number after reopening shows that nothing was lost, and that opening the
    // library is not itself a change.
    EXPECT_EQ(info_number(call(*second.c, info), "seq"), seq);
    call(*second.c, select);
    // Number `strokes` was sent in the first run, so the next number makes a stroke that is new.
    call(*second.c, stroke(strokes + 1));
    quit(second);
    EXPECT_NE(identity(snapshot), written);
    EXPECT_EQ(fs::file_size(h.library / "catalog.log"), 0u);
    Run third = start();
    ASSERT_TRUE(third.c);
    EXPECT_GT(info_number(call(*third.c, info), "seq"), seq);
    quit(third);
}

TEST(Program, ClosedStandardErrorKeepsTheProgramServing) {
    Headless h;
    auto p = h.start({"--control", "0"}, {}, Program::Stderr::reader_closed);
    ASSERT_TRUE(p->started());
    // Program collects no text in this mode and wait_for() would give up at once, so the port has
    // to come from the log file.
    const auto port = h.wait_in_log("control server listening on 127\\.0\\.0\\.1:([0-9]+)");
    // The zero limit asks for the exit status without waiting for it; -1 in the message stands for
    // a program still running.
    ASSERT_TRUE(port) << "exit status " << p->wait(std::chrono::milliseconds(0)).value_or(-1);
    Client c(static_cast<std::uint16_t>(std::stoul(*port)));
    EXPECT_NE(c.call(set_copyright("kept")).value_or("").find("\"ok\":true"), std::string::npos);
    // A failing command logs a warning, written to standard error and to the log file.
    EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"no.such"},"id":1})"),
              "{\"error\":\"unknown command `no.such`\",\"id\":1,\"ok\":false}\n");
    // Asked after the failed command has logged its warning to the closed pipe: the program still
    // answers, and the earlier change is still there.
    EXPECT_EQ(copyright_of(c), "kept");
    EXPECT_EQ(c.call(R"({"method":"app.quit","id":2})"), "{\"id\":2,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_TRUE(fs::exists(h.library / "catalog.snap"));
    EXPECT_FALSE(fs::exists(h.library / "catalog.lock.owner"));
    const std::string log = slurp(h.log_file());
    EXPECT_NE(log.find("velmora_ui: no.such: unknown command `no.such`"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" velmora: closed\n")) << log;
}

// "engine.commands" shows the shortcut the user's keymap puts in force: changed, cleared, or the default.
TEST(Program, CommandListShowsTheKeymapsShortcuts) {
    Headless h;
    // The keymap has to be in place before the start. It covers a changed shortcut, one cleared
    // with an empty string and one given to "journal.list"; "library.state" is left out of it, to
    // show a command at its default.
    fs::create_directories(h.settings);
    spit(h.settings / "ui.json",
         R"({"settings": {"keymap": {"edit.undo": "Alt+Z", "edit.redo": "", "journal.list": "Cmd+J"}}})");
    auto p = h.start({"--control", "0"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    const auto reply = c.call(R"({"method":"engine.commands"})");
    ASSERT_TRUE(reply);
    auto parsed = json::parse(*reply);
    ASSERT_TRUE(parsed && parsed->find("result")) << *reply;
    // The values are kept as JSON text, so a shortcut has its quotes and an absent one reads null.
    // A command missing from the list gives an empty string here, which equals neither.
    std::map<std::string, std::string> shown;  // compact text of each "shortcut"
    for (const auto& info : parsed->find("result")->as_array())
        shown[info.find("id")->as_string()] = json::to_string(*info.find("shortcut"));
    EXPECT_EQ(shown["edit.undo"], "\"Alt+Z\"");
    EXPECT_EQ(shown["edit.redo"], "null");
    EXPECT_EQ(shown["journal.list"], "\"Cmd+J\"");
    EXPECT_EQ(shown["library.state"], "null");
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
}

// Requests that meet the program quitting are answered "timeout" rather than left without a reply.
// A request sent once "app.quit" is answered meets the program on its way out: the server either still
// reads it and answers "timeout" at once, or the program has gone and the connection is closed. Which of
// the two depends on how far the exit has come; the request is never run and its client never waits.
TEST(Program, RequestsSentWhileTheProgramQuitsAreAnsweredOrClosed) {
    Headless h;
    auto p = h.start({"--control", "0"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client quitting(*port);
    std::vector<std::unique_ptr<Client>> others;
    // Each client completes one request first. That proves the server has taken its connection
    // before the quit, so none is left waiting to be accepted.
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<Client>(*port));
        ASSERT_TRUE(others.back()->call(R"({"method":"engine.commands"})"));
    }
    EXPECT_EQ(quitting.call(R"({"method":"app.quit","id":0})"), "{\"id\":0,\"ok\":true,\"result\":null}\n");
    // The result of sending is ignored, as the program may already have closed the connection. The
    // ids run from 1 to 3, apart from the quit's 0, so each answer can be matched to its client.
    for (std::size_t i = 0; i < others.size(); ++i)
        (void)others[i]->send(R"({"method":"engine.commands","id":)" + std::to_string(i + 1) + "}\n");
    for (std::size_t i = 0; i < others.size(); ++i) {
        const auto started = std::chrono::steady_clock::now();
        // The reading limit is longer than the 5 seconds allowed below, so a late answer is still
        // read and judged by its content as well as its delay.
        const auto answer = others[i]->line(std::chrono::seconds(10));
        const auto waited = std::chrono::steady_clock::now() - started;
        if (answer) {
            EXPECT_EQ(*answer, "{\"error\":\"timeout\",\"id\":" + std::to_string(i + 1) + ",\"ok\":false}\n");
            EXPECT_TRUE(others[i]->closed_by_peer()) << "the connection ends after the answer";
        } else {
            EXPECT_TRUE(others[i]->ended())
                << "client " << i << " got neither an answer nor a closed connection";
        }
        EXPECT_LT(waited, std::chrono::seconds(5)) << "client " << i;
    }
    EXPECT_EQ(p->wait(), 0);
}

TEST(Program, DamagedSettingsFileIsSetAsideAndKept) {
    Headless h;
    fs::create_directories(h.settings);
    // The text ends after 18 characters, right behind the comma, which is the column the message
    // below must name.
    spit(h.settings / "ui.json", "{\"view\": \"survey\",");
    auto p = h.start({"--control", "0"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
    EXPECT_FALSE(fs::exists(h.settings / "ui.json"));  // defaults are not written over it
    std::vector<fs::path> aside;
    // The end of the new name is not fixed, so the file is found by its beginning. Exactly one
    // must exist before aside[0] is used.
    for (const auto& e : fs::directory_iterator(h.settings))
        if (e.path().filename().string().starts_with("ui.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), "{\"view\": \"survey\",");
    EXPECT_NE(p->err().find("are damaged (EOF while parsing a value at line 1 column 18); it was kept as " +
                            aside[0].string()),
              std::string::npos)
        << p->err();
}

TEST(Program, MarkerOfACrashedGpuStartTurnsTheGpuOff) {
    for (const bool memory : {false, true}) {
        // A new home for each case, because the ordinary run removes the marker that the next case
        // needs.
        Headless h;
        fs::create_directories(h.settings);
        // The message must give this text without the leading space and the newline. With --memory
        // the notice is the same, but the marker is still there after the exit.
        spit(h.settings / "gpu-init.marker", " vulkan 1765000000\n");
        std::vector<std::string> args{"--control", "0"};
        if (memory) args.push_back("--memory");
        auto p = h.start(args);
        ASSERT_TRUE(p->control_port()) << p->err();
        EXPECT_TRUE(p->wait_for(
            "Velmora closed unexpectedly while starting the GPU last time \\(vulkan 1765000000\\), "
            "so GPU rendering is now off"))
            << p->err();
        p->signal(SIGTERM);
        EXPECT_EQ(p->wait(), 0);
        EXPECT_EQ(fs::exists(h.settings / "gpu-init.marker"), memory) << "memory " << memory;
    }
}

TEST(Program, NoPrefsReadsAndWritesNoFile) {
    Headless h;
    fs::create_directories(h.settings);
    spit(h.settings / "ui.json", "damaged");
    // Without settings no log folder is made, so the port and the closing line are looked for on
    // standard error. Unlike in the damaged-settings test, the unreadable ui.json must stay under
    // its own name with its content unchanged.
    auto p = h.start({"--control", "0"}, {"VELMORA_NO_PREFS="});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(slurp(h.settings / "ui.json"), "damaged");
    EXPECT_FALSE(fs::exists(h.settings / "logs"));
    EXPECT_FALSE(fs::exists(h.settings / "gpu-init.marker"));
    EXPECT_NE(p->err().find(" velmora: closed\n"), std::string::npos) << p->err();
}

// The AI denoise and face settings are kept in this user's model folders, or where the environment says.
TEST(Program, AiModelSettingsGoToTheUsersModelFolders) {
    Headless h;
    const TempDir given;
    // Both runs share one home, while `given` lies outside it. The second run's files are looked
    // for under `given`, where the first run wrote nothing, so settings left in the home cannot
    // satisfy the check.
    for (const bool from_env : {false, true}) {
        std::vector<std::string> env;
        if (from_env) {
            env.push_back("VELMORA_DENOISE_MODELS=" + (given.path / "dn").string());
            env.push_back("VELMORA_FACE_MODELS=" + (given.path / "fm").string());
        }
        auto p = h.start({"--control", "0"}, env);
        const auto port = p->control_port();
        ASSERT_TRUE(port) << p->err();
        Client c(*port);
        const auto denoise =
            c.call(R"({"method":"command","params":{"command":"denoise.settings","params":{"auto":false}}})");
        ASSERT_TRUE(denoise);
        EXPECT_NE(denoise->find("\"ok\":true"), std::string::npos) << *denoise;
        const auto faces =
            c.call(R"({"method":"command","params":{"command":"faces.enable","params":{"enabled":true}}})");
        ASSERT_TRUE(faces);
        EXPECT_NE(faces->find("\"ok\":true"), std::string::npos) << *faces;
        EXPECT_EQ(c.call(R"({"method":"app.quit","id":1})"), "{\"id\":1,\"ok\":true,\"result\":null}\n");
        EXPECT_EQ(p->wait(), 0);
        const fs::path denoise_dir = from_env ? given.path / "dn" : h.settings / "denoise-models";
        const fs::path faces_dir = from_env ? given.path / "fm" : h.settings / "models";
        // The settings files are written with a space after the colon, unlike the compact replies
        // on the control port, so the searched text differs in form from the replies above.
        EXPECT_NE(slurp(denoise_dir / "settings.json").find("\"auto\": false"), std::string::npos)
            << "from_env " << from_env;
        EXPECT_NE(slurp(faces_dir / "settings.json").find("\"enabled\": true"), std::string::npos)
            << "from_env " << from_env;
    }
}

TEST(Program, PortInUseIsLoggedAndTheProgramRunsOn) {
    Headless h;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is still 0, so the system picks a free one, and getsockname() then tells
    // which. The socket keeps listening until the end of the test, so the program is bound to meet
    // a taken port.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    auto p = h.start({}, {"VELMORA_CONTROL_PORT=" + port});
    EXPECT_TRUE(
        p->wait_for("control server failed to bind 127\\.0\\.0\\.1:" + port + ": Address already in use"))
        << p->err();
    // An empty optional means the program has not exited within the 200 ms. The SIGINT after it
    // must then end the program in the ordinary way, with status 0.
    EXPECT_FALSE(p->wait(std::chrono::milliseconds(200)));  // still running
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
    ::close(s);
}

}  // namespace
}  // namespace vm::app
