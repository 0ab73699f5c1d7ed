// The driver's one list of jobs as the control channel uses it: what waits behind a command that waits for
// its work or works on its files off the frame, and what an inspection of a model file holds up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <engine/commands/command.hpp>
#include <engine/jobs/driver.hpp>
#include <engine/session/session.hpp>
#include <future>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../denoise/model_folder.hpp"

namespace vm::engine::jobs {
namespace {

using denoise_test::Folder;

constexpr auto kAnswerWait = std::chrono::seconds(60);
constexpr auto kStepGap = std::chrono::milliseconds(2);

// Whether the work the test's rows wait for runs, and when the test's file work may end.
std::atomic<bool> g_busy{false};
std::shared_future<void> g_release;
std::atomic<int> g_prepared{0};

bool busy(Session&) {
    return g_busy.load();
}

json::Value named(std::string_view key, std::string_view value) {
    json::Value v = json::Value::object();
    v.set(std::string(key), json::Value(std::string(value)));
    return v;
}

CommandResult never_run(Session&, const json::Value&) {
    return named("ran", "at once");
}

// A file work that ends once the test releases it, its ending the command's answer.
Expected<OffFrameWork> prepare(Session&, const json::Value&) {
    ++g_prepared;
    return OffFrameWork([released = g_release] {
        released.wait();
        return FrameFinish([](Session&) { return CommandResult(named("ended", "off the frame")); });
    });
}

// The driver of one session, with a host that counts its resumptions and names each command it runs.
struct Driven {
    Session session;
    Driver driver;
    DriverHost host;
    int resumed = 0;
    std::vector<std::string> ran;
    const json::Value params = json::Value::object();
    const CommandSpec changes{.name = "test.changes"};

    Driven() {
        host.resume_held = [this] { ++resumed; };
        host.run = [this](std::string_view name, json::Value) {
            ran.emplace_back(name);
            return Answer(named("ran", name));
        };
    }
    // Whether a request that changes the library, one that only reads, and a host method that changes
    // something wait now.
    std::string waits() const {
        std::string out;
        out += driver.must_wait({&changes, &params, false}, false) ? "change waits" : "change runs";
        out += driver.must_wait({&changes, &params, true}, false) ? ", read waits" : ", read runs";
        out += driver.must_wait({nullptr, nullptr, false}, false) ? ", method waits" : ", method runs";
        return out;
    }
    // Steps the jobs until `answer` arrives.
    std::optional<Answer> answered(base::Receiver<Answer>& answer) {
        const auto until = std::chrono::steady_clock::now() + kAnswerWait;
        while (std::chrono::steady_clock::now() < until) {
            driver.step_jobs(session, host);
            if (auto got = answer.try_recv()) return std::move(*got);
            std::this_thread::sleep_for(kStepGap);
        }
        return std::nullopt;
    }
};

constexpr std::string_view kHeld = "change waits, read runs, method waits";
constexpr std::string_view kFree = "change runs, read runs, method runs";

// A command that waits for its work holds every request that changes something, reads aside, until the
// step after that work has ended, which runs it as it runs at once; a second one meanwhile runs at once.
TEST(JobDriver, AWaitingCommandHoldsTheChangesBehindItUntilItsWorkEnds) {
    Driven d;
    const CommandSpec waits{.name = "test.waits", .run = never_run, .defer = waits_while(busy)};
    g_busy = true;
    auto started = d.driver.start(d.session, waits, d.params, d.host);
    ASSERT_TRUE(started && *started);
    EXPECT_EQ(d.waits(), kHeld);
    EXPECT_FALSE(d.driver.start(d.session, waits, d.params, d.host)) << "a second one waited as well";
    d.driver.step_jobs(d.session, d.host);
    EXPECT_EQ((*started)->try_recv().error(), base::RecvError::empty);
    EXPECT_TRUE(d.ran.empty());
    EXPECT_EQ(d.waits(), kHeld);

    g_busy = false;
    d.driver.step_jobs(d.session, d.host);
    const auto got = (*started)->try_recv();
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got) << got->error();
    EXPECT_EQ(json::to_string(**got), R"({"ran":"test.waits"})");
    EXPECT_EQ(d.ran, std::vector<std::string>{"test.waits"});
    EXPECT_EQ(d.resumed, 1);
    EXPECT_EQ(d.waits(), kFree);
}

// A command whose work on files runs off the frame, and waits first for work of its own: the changes wait
// behind it throughout, its file work starts in the step that finds the wait over, and it is answered,
// with what its frame step gives, in the step that finds that work done. A second one meanwhile runs at
// once.
TEST(JobDriver, AFileWorkBehindAWaitHoldsTheChangesUntilItsEndingStep) {
    Driven d;
    const CommandSpec files{
        .name = "test.files",
        .run = never_run,
        .journal = false,
        .defer = Defer{.kind = Defer::Kind::files_off_frame, .busy = busy, .prepare = prepare}};
    std::promise<void> release;
    g_release = release.get_future().share();
    g_prepared = 0;
    g_busy = true;
    auto started = d.driver.start(d.session, files, d.params, d.host);
    ASSERT_TRUE(started && *started);
    d.driver.step_jobs(d.session, d.host);
    EXPECT_EQ(g_prepared, 0) << "its work started while it waited";
    EXPECT_EQ(d.waits(), kHeld);

    g_busy = false;
    d.driver.step_jobs(d.session, d.host);
    EXPECT_EQ(g_prepared, 1) << "its work did not start in the step that found the wait over";
    EXPECT_EQ((*started)->try_recv().error(), base::RecvError::empty);
    EXPECT_EQ(d.resumed, 0);
    EXPECT_EQ(d.waits(), kHeld);
    EXPECT_FALSE(d.driver.start(d.session, files, d.params, d.host)) << "a second file work started";
    EXPECT_EQ(g_prepared, 1);

    release.set_value();
    const std::optional<Answer> got = d.answered(**started);
    ASSERT_TRUE(got) << "no answer";
    ASSERT_TRUE(*got) << got->error();
    EXPECT_EQ(json::to_string(**got), R"({"ended":"off the frame"})");
    EXPECT_TRUE(d.ran.empty()) << "it ran at once";
    EXPECT_EQ(d.resumed, 1);
    EXPECT_EQ(d.waits(), kFree);
}

// An inspection of a model file holds nothing up while it runs, and it answers what the command answers at
// once; one started while a command waits is answered while that one still waits.
TEST(JobDriver, AnInspectionHoldsNothingAndIsAnsweredBesideAWaitingCommand) {
    Driven d;
    Folder tmp;
    const auto file = tmp.path / "not-a-model.onnx";
    denoise_test::write_file(file, "not a network, only bytes");
    const CommandSpec* inspect = cmd::find("faces.models.inspect");
    ASSERT_NE(inspect, nullptr);
    json::Value params = named("path", file.string());
    const CommandResult at_once = d.session.execute("faces.models.inspect", params);

    auto inspected = d.driver.start(d.session, *inspect, params, d.host);
    ASSERT_TRUE(inspected && *inspected);
    EXPECT_EQ(d.waits(), kFree);
    const CommandSpec waits{.name = "test.waits", .run = never_run, .defer = waits_while(busy)};
    g_busy = true;
    auto waiting = d.driver.start(d.session, waits, d.params, d.host);
    ASSERT_TRUE(waiting && *waiting);
    const std::optional<Answer> got = d.answered(**inspected);
    ASSERT_TRUE(got) << "no answer";
    const std::string want = at_once ? json::to_string(*at_once) : "error " + at_once.error().to_string();
    EXPECT_EQ(*got ? json::to_string(**got) : "error " + got->error(), want);
    EXPECT_EQ((*waiting)->try_recv().error(), base::RecvError::empty);
    EXPECT_EQ(d.waits(), kHeld);
    g_busy = false;
    d.driver.step_jobs(d.session, d.host);
    EXPECT_TRUE((*waiting)->try_recv());
    EXPECT_EQ(d.waits(), kFree);
}

}  // namespace
}  // namespace vm::engine::jobs
