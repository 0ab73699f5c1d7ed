// AI masks on the demo photos with the scripted model: the waiting way and the background way of the
// mask commands, the worker's loads, encodings and unloads, and its failures.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <catalog/json.hpp>
#include <chrono>
#include <develop/json.hpp>
#include <develop/segmentation.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/scripted.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "segment/session_state.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;
namespace sh = develop::shape;
using namespace std::chrono_literals;

// Polls long enough for any scripted answer.
constexpr auto kPollLimit = 20s;

// Fixture that gives each test a fresh demo session whose segmenter runs a scripted model, so no
// real weights are read. The tests drive the session through text commands and check three things:
// the reply, the stored masks, and the counters the scripted model raises.
class AiMasks : public ::testing::Test {
  protected:
    void SetUp() override { use(segment::Script{}, segment::kIdleUnload); }
    void TearDown() override {
        // The session owns the segmenter that was handed to it, so it goes first. The directory is
        // removed once nothing in the session can still look for model files there.
        s.reset();
        fs::remove_all(dir);
    }
    // May be called again inside a test. It replaces the session, the counters and the photo
    // together, so masks, undo steps and counts all start from nothing and a later count such as
    // `loads == 2` covers the new script alone.
    void use(segment::Script script, std::chrono::milliseconds idle, segment::IdleClock clock = {}) {
        s = Session::with_demo();
        fs::create_directories(dir);
        // One byte is enough: the scripted loader stands in for reading the weights, and what
        // matters here is that the files exist. Removing one of them is how a test makes the model
        // count as not installed.
        for (const auto& f : segment::kModelFiles) std::ofstream(dir / f) << "x";
        // Shared with the loader, so the test can read the counts while the model is in use and
        // after it has been released.
        counts = std::make_shared<segment::ScriptedCounts>();
        auto segmenter = std::make_unique<segment::Segmenter>(segment::scripted_loader(counts, script), idle,
                                                              std::move(clock));
        segmenter->dir = dir;
        segment::use_segmenter(*s, std::move(segmenter));
        photo = *s->active();
    }
    // Bad JSON in a test's own parameters is recorded as a test failure, and the command still
    // runs with a null value instead of the test stopping here.
    CommandResult run(std::string_view name, std::string_view params = "{}") {
        auto v = json::parse(params);
        EXPECT_TRUE(v) << params;
        return s->execute(name, v ? *v : json::Value());
    }
    // Folds success and failure into one string, so a single comparison covers either. A success
    // is compact JSON and an error is its message, which makes the expected strings sensitive to
    // key order and spacing.
    std::string text(std::string_view name, std::string_view params = "{}") {
        auto r = run(name, params);
        return r ? json::to_string(*r) : r.error().to_string();
    }
    // Reads the photo remembered in `photo`, not the one active now. After a test selects another
    // photo this still shows the first one, until `photo` is assigned again.
    develop::DevelopSettings dev() const { return *s->develop_of(photo); }
    // Polls until the worker is idle and its answers are applied.
    segment::Polled settle() {
        // Gathers the results of all the polls made here, since each poll hands over just what
        // arrived since the one before. Errors add up, `changed` stays true once set, and the
        // latest `select` wins.
        segment::Polled all;
        const auto until = std::chrono::steady_clock::now() + kPollLimit;
        for (;;) {
            // Busy is sampled before the poll. In the other order an answer could land after the
            // poll, the worker could then look idle, and the loop would end with that answer left
            // to the last poll alone.
            const bool busy = segment::facade(*s).busy() || segment::facade(*s).detail_busy();
            auto p = segment::poll(*s);
            for (auto& e : p.errors) all.errors.push_back(e);
            if (p.select) all.select = p.select;
            all.changed = all.changed || p.changed;
            // Running out of time ends the loop without an error of its own; the caller's
            // expectations on the masks or messages are what fail then.
            if (!busy || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(5ms);
        }
        // One more poll after the worker was seen idle picks up an answer that was delivered
        // around the moment the loop ended.
        auto last = segment::poll(*s);
        for (auto& e : last.errors) all.errors.push_back(e);
        if (last.select) all.select = last.select;
        all.changed = all.changed || last.changed;
        return all;
    }
    std::size_t steps_labelled(std::string_view label) const {
        return std::count_if(s->undo().begin(), s->undo().end(),
                             [&](const UndoEntry& u) { return u.label == label; });
    }

    // The process id keeps test processes running side by side from deleting each other's model
    // files.
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-sam3-ai-{}", ::getpid());
    std::unique_ptr<Session> s;
    std::shared_ptr<segment::ScriptedCounts> counts;
    catalog::PhotoId photo;
};

TEST_F(AiMasks, TheWaitingWayStoresTheSegmentation) {
    // No `pending` in the reply: in the waiting way the segmentation is already stored when the
    // command returns, so the next lines can read it without polling.
    EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"), R"({"activeMask":1})");
    auto object = std::get<sh::Object>(dev().masks.at(0).components.at(0).shape);
    ASSERT_TRUE(object.seg);
    EXPECT_EQ(object.seg->side, segment::kGridSide);
    EXPECT_EQ(object.hint.size(), 1u);
    // A description of spaces alone is refused before it becomes a mask, and one with no match
    // leaves none behind either. The mask count of 1 below covers both.
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"  "})"), "describe what to select");
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"nothing"})"),
              "nothing matching \u201cnothing\u201d was found in this photo");
    EXPECT_EQ(dev().masks.size(), 1u);
    // The spaces around the text are trimmed before it is stored, as the check for `the sky`
    // shows, while the space inside it stays.
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":" the sky "})"), R"({"activeMask":2})");
    const auto prompt = std::get<sh::Prompt>(dev().masks.at(1).components.at(0).shape);
    EXPECT_EQ(prompt.text, "the sky");
    EXPECT_TRUE(prompt.seg);

    // Clicks: the points bound, the exclude-only first click, the limit.
    ASSERT_TRUE(run("mask.add", R"({"kind":"object"})"));
    // The bounds include both edges: 1.0001 is refused, while the next click at x 1.0 and y 0 is
    // taken.
    EXPECT_EQ(text("mask.objectPoint", R"({"x":1.0001,"y":0})"),
              "invalid parameters for `mask.objectPoint`: the point is outside the photo");
    // With nothing included there is nothing to segment, so an exclude click on an empty selection
    // is stored and makes its undo step without asking the model. The count is taken here to prove
    // that.
    const int clicks_before = counts->clicks;
    EXPECT_EQ(text("mask.objectPoint", R"({"x":1.0,"y":0,"exclude":true})"), R"({"exclude":1,"include":0})");
    EXPECT_EQ(counts->clicks, clicks_before);
    EXPECT_EQ(s->undo().back().label, "Object Mask");
    EXPECT_EQ(text("mask.objectPoint", R"({"x":0.5,"y":0.5})"), R"({"exclude":1,"include":1})");
    object = std::get<sh::Object>(dev().masks.at(2).components.at(0).shape);
    EXPECT_TRUE(object.seg);
    // The selection already holds one exclude and one include click. Running i from 2 to 63 adds
    // 62 more, which makes 64, so the include click after the loop is the first one over the
    // limit.
    for (int i = 2; i < 64; ++i)
        ASSERT_TRUE(run("mask.objectPoint", R"({"x":0.5,"y":0.5,"exclude":true})")) << i;
    EXPECT_EQ(text("mask.objectPoint", R"({"x":0.5,"y":0.5})"),
              "an Object selection takes at most 64 clicks; start a new one");
    // Mask 2 was made from a description, so there is no Object selection for the click to join.
    // Naming the id overrides the active mask, which is the full one.
    EXPECT_EQ(text("mask.objectPoint", R"({"id":2,"x":0.5,"y":0.5})"),
              "invalid parameters for `mask.objectPoint`: the mask has no Object selection (add one first)");

    // A detail pass of the described selection of mask 2 adds one detail segmentation.
    EXPECT_EQ(text("mask.refineDetail", R"({"id":2})"), R"({"started":true})");
    EXPECT_EQ(std::get<sh::Prompt>(dev().masks.at(1).components.at(0).shape).detail.size(), 1u);
    EXPECT_EQ(s->undo().back().label, "AI Mask Detail");
    EXPECT_EQ(text("mask.refineDetail", R"({"id":3})"), R"({"started":false})");  // 65 clicks

    // One load for every request; one encoding for the one picture (masks do not change its key).
    EXPECT_EQ(counts->loads, 1);
    EXPECT_EQ(counts->encodes, 2);  // the photo, and the detail pass's own region picture
}

TEST_F(AiMasks, TheBackgroundWayAppliesAnswersOnALaterPoll) {
    // The delay holds the first answer back long enough for the second click to be sent while it
    // is still pending. With an instant answer the test would not reach the stale case.
    use(segment::Script{.delay = 500ms}, segment::kIdleUnload);
    s->answer_ai_masks_later(true);
    EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"),
              R"({"activeMask":1,"pending":true})");
    // The mask exists at once, but its shape stays empty: the click waits in a pending list and is
    // written together with its segmentation. The stored settings therefore never show a point
    // without its result here.
    auto object = std::get<sh::Object>(dev().masks.at(0).components.at(0).shape);
    EXPECT_TRUE(object.hint.empty());
    EXPECT_FALSE(object.seg);
    // A second click builds on the pending lists; the first answer is then stale and dropped.
    EXPECT_EQ(text("mask.objectPoint", R"({"x":0.6,"y":0.5})"),
              R"({"exclude":0,"include":2,"pending":true})");
    auto polled = settle();
    EXPECT_TRUE(polled.errors.empty()) << polled.errors.front();
    EXPECT_EQ(polled.select, std::optional<std::uint32_t>(1));
    object = std::get<sh::Object>(dev().masks.at(0).components.at(0).shape);
    EXPECT_EQ(object.hint.size(), 2u);
    EXPECT_TRUE(object.seg);
    // Two clicks leave one step, because the first answer was dropped and the second carried both
    // points.
    EXPECT_EQ(steps_labelled("Object Mask"), 1u);
    EXPECT_TRUE(segment::facade(*s).pending_clicks().empty());

    // A description: nothing exists until the answer, which then runs "mask.add".
    const std::size_t steps = s->undo().size();
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky","name":"Sky"})"), R"({"pending":true})");
    EXPECT_EQ(dev().masks.size(), 1u);
    polled = settle();
    ASSERT_EQ(dev().masks.size(), 2u);
    EXPECT_EQ(dev().masks.at(1).name, "Sky");
    EXPECT_EQ(polled.select, std::optional<std::uint32_t>(2));
    // The queued request itself adds no step; the mask and its single undo step appear together
    // when the answer is applied.
    EXPECT_EQ(s->undo().size(), steps + 1);
    EXPECT_EQ(s->undo().back().label, "Add Mask");
    // ... or "mask.addComponent" on the target.
    EXPECT_EQ(text("mask.addComponent", R"({"id":1,"kind":"prompt","text":"sea","op":"subtract"})"),
              R"({"pending":true})");
    settle();
    EXPECT_EQ(dev().masks.at(0).components.size(), 2u);
    EXPECT_EQ(dev().masks.at(0).components.at(1).op, develop::MaskOp::Subtract);

    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"nothing"})"), R"({"pending":true})");
    polled = settle();
    // The same failure as in the waiting way, but delivered by a poll as a full sentence with a
    // capital and a full stop, since no command reply is left to carry it.
    EXPECT_EQ(polled.errors,
              std::vector<std::string>{"Nothing matching \u201cnothing\u201d was found in this photo."});
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), R"({"pending":true})");
    const auto others = s->visible();
    // Selecting another photo while the description is pending makes its answer unusable. It is
    // reported as an error and not applied, and `dev()` still reads the first photo, which keeps
    // its two masks.
    ASSERT_TRUE(run("library.select", fmt::format(R"({{"ids":[{}]}})", others->at(1).value)));
    polled = settle();
    EXPECT_EQ(polled.errors,
              std::vector<std::string>{"The photo changed before \u201csky\u201d was found; try again."});
    EXPECT_EQ(dev().masks.size(), 2u);

    // Without points the mask is made at once and the photo is prepared.
    photo = *s->active();
    EXPECT_EQ(text("mask.add", R"({"kind":"object"})"), R"({"activeMask":1})");
    settle();
    // The photo is analysed already: preparing it again queues a job that may end before the reply is
    // made, so "busy" can be either; it encodes nothing again.
    const int encodes = counts->encodes;
    // The reply is kept in a variable because both values of `busy` are valid, and a second call
    // to compare against would queue another job.
    const std::string prepared = text("segment.prepare");
    EXPECT_TRUE(prepared == R"({"busy":true})" || prepared == R"({"busy":false})") << prepared;
    settle();
    EXPECT_EQ(counts->encodes, encodes);
    EXPECT_EQ(counts->loads, 1);
}

// A click's answer applies whenever it reaches the frame thread, also after a poll that found the worker
// idle and nothing arrived: the answer is held back here past such a poll.
TEST_F(AiMasks, AClickAnswerArrivingAfterAPollFoundTheWorkerIdleStillApplies) {
    s->answer_ai_masks_later(true);
    ASSERT_EQ(text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"),
              R"({"activeMask":1,"pending":true})");
    // Lets the first click land fully, so the selection has one stored point and the second click
    // is the one whose answer is intercepted.
    settle();
    ASSERT_EQ(std::get<sh::Object>(dev().masks.at(0).components.at(0).shape).hint.size(), 1u);
    ASSERT_EQ(text("mask.objectPoint", R"({"x":0.45,"y":0.5})"),
              R"({"exclude":0,"include":2,"pending":true})");
    auto& f = segment::segmenter(*s);
    std::optional<segment::Outcome> held;
    const auto until = std::chrono::steady_clock::now() + kPollLimit;
    // Takes the answer straight from the channel that `poll` would read, so the session has no
    // sign of it yet. The loop is bounded by the poll limit, and an empty result fails the test
    // below.
    while (!held && std::chrono::steady_clock::now() < until) {
        if (auto got = f.outcome_receiver().try_recv()) held = std::move(*got);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(held) << "no answer came";
    while (f.busy() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(f.busy());
    // The worker is idle and the channel empty, exactly the state in which a pending click could
    // be mistaken for a lost one. This poll must change nothing and must leave the click pending.
    const auto early = segment::poll(*s);
    EXPECT_FALSE(early.changed);
    // Puts the held answer back on the same channel, so the following polls meet it as one that
    // simply came late.
    ASSERT_TRUE(f.outcome_sender().send(std::move(*held)));
    const auto polled = settle();
    EXPECT_TRUE(polled.errors.empty()) << polled.errors.front();
    const auto object = std::get<sh::Object>(dev().masks.at(0).components.at(0).shape);
    // Both points are present and in click order. Had the early poll discarded the pending list,
    // the late answer would have had nothing to match and the second point would be gone.
    EXPECT_EQ(object.hint, (std::vector<geom::Point>{{0.4, 0.5}, {0.45, 0.5}}));
    EXPECT_TRUE(object.seg);
    // The next click builds on both.
    EXPECT_EQ(text("mask.objectPoint", R"({"x":0.5,"y":0.5})"),
              R"({"exclude":0,"include":3,"pending":true})");
    settle();
    EXPECT_EQ(std::get<sh::Object>(dev().masks.at(0).components.at(0).shape).hint.size(), 3u);
}

// Clicks and descriptions for several masks queued before any answer: every mask gets the answer for
// every click it was given, whatever the order the answers come in.
TEST_F(AiMasks, ClicksOnSeveralMasksAtOnceAreAllKept) {
    // Each answer takes 100 ms, so the commands below pile up in the queue before the first
    // answers can be applied.
    use(segment::Script{.delay = 100ms}, segment::kIdleUnload);
    s->answer_ai_masks_later(true);
    struct Step {
        const char* command;
        const char* params;
        const char* reply;
    };
    // The counts in the replies include clicks still pending: mask 1 reaches `include` 3 over
    // three commands although none may have been answered. The object masks take their numbers at
    // once, so the third gets number 3 even though the description was sent before it.
    const Step steps[] = {
        {"mask.add", R"({"kind":"object","points":[[0.2,0.5]]})", R"({"activeMask":1,"pending":true})"},
        {"mask.add", R"({"kind":"object","points":[[0.7,0.5]]})", R"({"activeMask":2,"pending":true})"},
        {"mask.objectPoint", R"({"id":1,"x":0.25,"y":0.5})", R"({"exclude":0,"include":2,"pending":true})"},
        {"mask.add", R"({"kind":"prompt","text":"sky","name":"Sky"})", R"({"pending":true})"},
        {"mask.objectPoint", R"({"id":2,"x":0.8,"y":0.5,"exclude":true})",
         R"({"exclude":1,"include":1,"pending":true})"},
        {"mask.add", R"({"kind":"object","points":[[0.5,0.2]]})", R"({"activeMask":3,"pending":true})"},
        {"mask.objectPoint", R"({"id":1,"x":0.3,"y":0.5})", R"({"exclude":0,"include":3,"pending":true})"},
    };
    for (const Step& step : steps) EXPECT_EQ(text(step.command, step.params), step.reply) << step.params;
    const auto polled = settle();
    EXPECT_TRUE(polled.errors.empty()) << polled.errors.front();
    const auto masks = dev().masks;
    ASSERT_EQ(masks.size(), 4u);
    struct Expected {
        std::vector<geom::Point> hint;
        std::vector<geom::Point> exclude;
    };
    // Expected points for masks 1 to 3, include list first. Clicks on different masks were
    // interleaved, so a pending list shared between masks would show up here as points in the
    // wrong entry.
    const Expected objects[] = {
        {{{0.2, 0.5}, {0.25, 0.5}, {0.3, 0.5}}, {}}, {{{0.7, 0.5}}, {{0.8, 0.5}}}, {{{0.5, 0.2}}, {}}};
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        SCOPED_TRACE(i + 1);
        const auto& object = std::get<sh::Object>(masks.at(i).components.at(0).shape);
        EXPECT_EQ(object.hint, objects[i].hint);
        EXPECT_EQ(object.exclude, objects[i].exclude);
        EXPECT_TRUE(object.seg);
    }
    // The description comes last although it was sent fourth, since its mask is created when the
    // answer is applied, after the three object masks already existed.
    EXPECT_EQ(masks.at(3).name, "Sky");
    EXPECT_TRUE(std::get<sh::Prompt>(masks.at(3).components.at(0).shape).seg);
}

TEST_F(AiMasks, WithoutTheModelNothingIsMade) {
    // One absent file out of the set is enough to make the model count as not installed.
    fs::remove(dir / "vocab.json");
    const std::string missing = fmt::format(
        "The SAM 3 model is not installed. Download it (about 3.4 GB, SAM License (Meta)) when Kestrane "
        "Ruzidav "
        "offers it, with `segment.model.download {{\"acknowledged\": true}}`, or put model.safetensors, "
        "vocab.json "
        "and merges.txt in {}.",
        dir.string());
    // Both ways refuse at once with the same text. In the background way there is no `pending`
    // reply followed by a later error, and the object mask is not created ahead of its answer.
    for (bool background : {false, true}) {
        s->answer_ai_masks_later(background);
        EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), missing);
        EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.5,0.5]]})"), missing);
        EXPECT_TRUE(dev().masks.empty());
    }
    // A stored segmentation needs no model.
    ASSERT_TRUE(run("mask.add", R"({"kind":"prompt","text":"x","seg":{"side":1,"data":"AwA="}})"));
    EXPECT_EQ(counts->loads, 0);
}

// The worker's idle time is measured on a clock the test moves by hand; it counts how often the worker
// read it.
struct HandClock {
    // Held by shared pointer so the function given to the worker keeps the values alive on its own
    // and sees each move made here. It also lets the const methods change them.
    std::shared_ptr<std::atomic<std::int64_t>> moved_ms = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    segment::IdleClock clock() const {
        // The real time is read once as a base. After that the clock stands still until `move` is
        // called, so a slow machine cannot bring on an unload.
        const auto start = std::chrono::steady_clock::now();
        return {[start, moved = moved_ms, reads = reads] {
                    ++*reads;
                    return start + std::chrono::milliseconds(moved->load());
                },
                2ms};
    }
    void move(std::chrono::milliseconds by) const { *moved_ms += by.count(); }
    // Waits until the worker reads the clock again: it is then waiting for work, its idle time begun.
    bool read_again() const {
        // Compares with the count at entry, so a read made before the call does not satisfy it. It
        // returns false if no new read comes within the poll limit.
        const int before = reads->load();
        const auto until = std::chrono::steady_clock::now() + kPollLimit;
        while (reads->load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return reads->load() != before;
    }
};

TEST_F(AiMasks, TheWorkerLoadsOnceEncodesOncePerPictureAndUnloadsWhenIdle) {
    const HandClock hand;
    use(segment::Script{}, segment::kIdleUnload, hand.clock());
    // Ten requests share one load and one encoding, while the text is run each time. Each added
    // mask changes the settings but not the picture the model sees, so the encoding stays valid.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(run("mask.add", R"({"kind":"prompt","text":"sky"})")) << i;
    EXPECT_EQ(counts->loads, 1);
    EXPECT_EQ(counts->encodes, 1);
    EXPECT_EQ(counts->texts, 10);
    // Another setting is another picture.
    ASSERT_TRUE(run("develop.set", R"({"control":"light.exposure","value":1})"));
    ASSERT_TRUE(run("mask.add", R"({"kind":"prompt","text":"sky"})"));
    EXPECT_EQ(counts->encodes, 2);
    EXPECT_TRUE(segment::facade(*s).loaded());
    // A second short of the idle time the model stays; the worker reads the clock every 2 ms, so a
    // wrong unload would show within the 100 ms given to it.
    ASSERT_TRUE(hand.read_again());
    hand.move(segment::kIdleUnload - 1s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(counts->releases, 0);
    EXPECT_TRUE(segment::facade(*s).loaded());
    // Brings the idle time to exactly the limit, so the test also fixes that reaching the limit is
    // enough and passing it is not required.
    hand.move(1s);
    const auto until = std::chrono::steady_clock::now() + kPollLimit;
    while (counts->releases == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counts->releases, 1);
    EXPECT_FALSE(segment::facade(*s).loaded());
    // An unload costs no more than a new load: the request after it succeeds without any other
    // command.
    ASSERT_TRUE(run("mask.add", R"({"kind":"prompt","text":"sky"})"));
    EXPECT_EQ(counts->loads, 2);
}

TEST_F(AiMasks, FailuresArePlainMessagesAndTheWorkerServesTheNextRequest) {
    use(segment::Script{.fail_load = true}, segment::kIdleUnload);
    // A failed load is not remembered. The second request tries again and gets the same message,
    // which is why the load count reaches 2.
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), "SAM 3 model: scripted load failure");
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), "SAM 3 model: scripted load failure");
    EXPECT_EQ(counts->loads, 2);
    EXPECT_TRUE(dev().masks.empty());

    // A throw is handled differently from a returned error: the model state is released, so the
    // description that follows needs a second load. The script throws for clicks alone, which lets
    // that description succeed.
    use(segment::Script{.throw_in_clicks = true}, segment::kIdleUnload);
    EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.5,0.5]]})"),
              "the AI model failed unexpectedly (it will be reloaded on the next try)");
    EXPECT_TRUE(dev().masks.empty());
    EXPECT_EQ(counts->releases, 1);  // the state is dropped after the fault
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), R"({"activeMask":1})");
    EXPECT_EQ(counts->loads, 2);

    // Here the model returns an error instead of throwing. The message is passed on as it is, and
    // the next request still works but has to encode the picture again.
    use(segment::Script{.fail_clicks = true}, segment::kIdleUnload);
    EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.5,0.5]]})"), "SAM 3 model: scripted failure");
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), R"({"activeMask":1})");
    EXPECT_EQ(counts->encodes, 2);  // a failed request drops the cached encoding
}

// Every AI change, in the waiting way and applied from the background, is undone to the settings text
// from before and redone to the text after, in as many steps as it made.
TEST_F(AiMasks, UndoThenRedoOfEveryAiChange) {
    // Compares the photo as the catalog holds it, in text form, so a field that undo fails to
    // restore is caught without being named here.
    const auto snapshot = [&] { return catalog::to_compact(*s->catalog().photo(photo)); };
    struct Step {
        bool background;
        std::string_view command, params;
    };
    // The steps build on one another and name no id, so they act on the mask left active by the
    // steps before. Redoing each change at the end of its round restores the state the next one
    // needs, which makes the order part of the test.
    const Step steps[] = {
        {false, "mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"},
        {false, "mask.objectPoint", R"({"x":0.45,"y":0.5})"},
        {false, "mask.objectPoint", R"({"x":0.9,"y":0.9,"exclude":true})"},
        {false, "mask.refineDetail", "{}"},
        {false, "mask.add", R"({"kind":"prompt","text":"sky"})"},
        {false, "mask.addComponent", R"({"kind":"prompt","text":"sea","op":"subtract"})"},
        {true, "mask.add", R"({"kind":"object","points":[[0.3,0.3]]})"},
        {true, "mask.objectPoint", R"({"x":0.35,"y":0.3})"},
        {true, "mask.add", R"({"kind":"prompt","text":"sky","name":"Sky"})"},
        {true, "mask.addComponent", R"({"kind":"prompt","text":"sea"})"},
    };
    for (const auto& step : steps) {
        s->answer_ai_masks_later(step.background);
        const std::string before = snapshot();
        const std::size_t depth = s->undo().size();
        const auto r = run(step.command, step.params);
        ASSERT_TRUE(r) << step.command << " " << step.params << ": " << r.error().to_string();
        // Runs in the waiting way too, where it finds nothing left to apply. In the background way
        // the snapshot after it would otherwise still show the state before the answer.
        const auto polled = settle();
        ASSERT_TRUE(polled.errors.empty()) << step.command << ": " << polled.errors.front();
        const std::string after = snapshot();
        // Guards against an empty pass: if a command changed nothing, the undo and redo
        // comparisons below would hold without testing anything.
        ASSERT_NE(after, before) << step.command << " " << step.params;
        // Counted from the undo depth instead of assumed to be one, so undo and redo run the same
        // number of times as the change recorded steps.
        const std::size_t made = s->undo().size() - depth;
        ASSERT_GE(made, 1u) << step.command;
        for (std::size_t i = 0; i < made; ++i) ASSERT_TRUE(s->undo_step()) << step.command;
        EXPECT_EQ(snapshot(), before) << step.command << " " << step.params;
        for (std::size_t i = 0; i < made; ++i) ASSERT_TRUE(s->redo_step()) << step.command;
        EXPECT_EQ(snapshot(), after) << step.command << " " << step.params;
    }
}

// VELMORA_SAM3_REMOTE set for the life of the guard.
struct RemoteSetting {
    explicit RemoteSetting(const std::string& endpoint) {
        ::setenv("VELMORA_SAM3_REMOTE", endpoint.c_str(), 1);
    }
    // Clears the variable and does not bring back an earlier value, so two guards must not
    // overlap. The variable belongs to the whole process.
    ~RemoteSetting() { ::unsetenv("VELMORA_SAM3_REMOTE"); }
    // A copy would clear the setting when it was destroyed, while the first guard was still meant
    // to hold it.
    RemoteSetting(const RemoteSetting&) = delete;
    RemoteSetting& operator=(const RemoteSetting&) = delete;
};

// A remote setting that is not a numeric loopback address with a port is refused when a request runs,
// and no model is loaded in its place.
TEST_F(AiMasks, ARemoteSettingOtherThanANumericLoopbackAddressIsRefused) {
    // The first endpoint parses as an address with a port and fails on not being loopback. The
    // other two fail in parsing, one for a host name and one for a port that is not a number, and
    // their message repeats the endpoint.
    const std::pair<std::string, std::string_view> cases[] = {
        {"10.0.0.2:7000", "SAM endpoint must be loopback; use an SSH tunnel for remote access"},
        {"localhost:7000", "SAM endpoint must be an IP:port: localhost:7000"},
        {"127.0.0.1:port", "SAM endpoint must be an IP:port: 127.0.0.1:port"},
    };
    for (const auto& [endpoint, refusal] : cases) {
        const RemoteSetting remote(endpoint);
        const auto status = run("segment.model.status");
        ASSERT_TRUE(status);
        // The status command shows the setting as given, even when a request would refuse it; the
        // check comes when a mask is asked for.
        EXPECT_EQ(*status->find("remote"), json::Value(endpoint));
        EXPECT_EQ(
            text("mask.add", R"({"kind":"prompt","text":"sky"})"),
            fmt::format("Remote SAM 3 failed: {}. Check the worker and SSH tunnel, then retry.", refusal));
    }
    EXPECT_TRUE(dev().masks.empty());
    EXPECT_EQ(counts->loads, 0);
    EXPECT_EQ(counts->encodes, 0);
}

// A segmentation service on 127.0.0.1: it reads each request's two frames, keeps the header and the
// payload's length, and answers with the next scripted reply; it serves one connection after another.
class FakeService {
  public:
    explicit FakeService(std::vector<std::string> replies) : replies_(std::move(replies)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system picks a free one at `bind`. `getsockname` then writes
        // the chosen port back into the same structure for `endpoint()` to report.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(a.sin_port);
        // Started last, once the listener and port are set, because the thread uses the listener
        // immediately.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        // The flag goes up before the sockets are shut down, so the service loop finds it set when
        // it wakes. The shutdowns end a blocked `accept4` or `recv`, without which the join could
        // wait forever. The listener is closed after the join, when the thread no longer uses it.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (const int fd = connection_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    struct Seen {
        std::string header;
        std::size_t payload = 0;
        int connection = 0;
    };
    // Returns a copy made under the lock, since the service thread may still be adding entries
    // while the test reads.
    std::vector<Seen> seen() const {
        const std::lock_guard hold(mutex_);
        return seen_;
    }

  private:
    static bool read_exact(int fd, char* dest, std::size_t n) {
        while (n > 0) {
            // A stream may deliver fewer bytes than asked, so the loop continues until n are in.
            // Zero means the peer closed and a negative value an error; both end the frame.
            const ssize_t r = ::recv(fd, dest, n, 0);
            if (r <= 0) return false;
            dest += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    static std::optional<std::string> frame(int fd) {
        unsigned char len[4];
        if (!read_exact(fd, reinterpret_cast<char*>(len), sizeof len)) return std::nullopt;
        // The length is four bytes with the highest first: 0, 0, 1, 4 gives 256 + 4 = 260 bytes. A
        // length of zero gives an empty string, which is still a frame and differs from the
        // `nullopt` of a closed connection.
        std::string body((std::size_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3], '\0');
        if (!read_exact(fd, body.data(), body.size())) return std::nullopt;
        return body;
    }
    void serve() {
        // Kept outside the connection loop, so a client that connects again gets the next reply in
        // the list and not the first one.
        std::size_t next = 0;
        for (int connection = 1; !stopping_; ++connection) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            connection_ = fd;
            for (;;) {
                auto header = frame(fd);
                auto payload = header ? frame(fd) : std::nullopt;
                // An empty payload passes this test, because it checks that a frame arrived and
                // not that it has bytes. A request beyond the scripted replies is not recorded,
                // and its connection is closed.
                if (!payload || next == replies_.size()) break;
                {
                    // Recorded before the reply is sent, so once a command has its answer its
                    // request is already in `seen()`.
                    const std::lock_guard hold(mutex_);
                    seen_.push_back({std::move(*header), payload->size(), connection});
                }
                const std::string& body = replies_[next++];
                const auto n = static_cast<std::uint32_t>(body.size());
                std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                static_cast<char>(n >> 8), static_cast<char>(n)};
                out += body;
                // `MSG_NOSIGNAL` turns writing to a closed connection into an error return;
                // without it the signal would end the test process.
                if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
                    break;
            }
            // Cleared before the close, so a destructor that reads it afterwards does not shut
            // down a number that may by then belong to another descriptor.
            connection_ = -1;
            ::close(fd);
        }
    }

    std::vector<std::string> replies_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> connection_{-1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

// A reply holding a mask: the logits positive on the middle ninth of the grid.
std::string mask_reply() {
    std::string body = "{\"Ok\":[";
    for (std::uint32_t y = 0; y < segment::kGridSide; ++y) {
        for (std::uint32_t x = 0; x < segment::kGridSide; ++x) {
            // Integer division splits each axis into thirds, and 1 is the middle one. With a side
            // of 9, cells 3, 4 and 5 give 1, so the inside is the block where both x and y fall in
            // that range.
            const bool inside = x / (segment::kGridSide / 3) == 1 && y / (segment::kGridSide / 3) == 1;
            body += inside ? "4," : "-4,";
        }
    }
    // Each cell wrote a comma after itself; the last one becomes the closing bracket, which keeps
    // the JSON valid.
    body.back() = ']';
    return body + "}";
}

// With a remote service every request goes to it: the picture travels with the first request for it and
// with each detail pass (marked temporary, so the service keeps the picture it holds); a failure drops
// the connection and the next request connects again and sends the picture again. No model is loaded.
TEST_F(AiMasks, ARemoteServiceGetsThePictureOnceAndTheNextConnectionAfterAFailure) {
    // One reply for each request below, in order: two masks, a `null` for no match, the mask for
    // the detail pass, an error, and a mask for the click that follows the error.
    FakeService service({mask_reply(), mask_reply(), "{\"Ok\":null}", mask_reply(),
                         "{\"Err\":\"the worker ran out of memory\"}", mask_reply()});
    const RemoteSetting remote(service.endpoint());
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), R"({"activeMask":1})");
    EXPECT_TRUE(std::get<sh::Prompt>(dev().masks.at(0).components.at(0).shape).seg);
    EXPECT_TRUE(segment::facade(*s).loaded());
    EXPECT_EQ(text("mask.add", R"({"kind":"object","points":[[0.4,0.5]]})"), R"({"activeMask":2})");
    EXPECT_TRUE(std::get<sh::Object>(dev().masks.at(1).components.at(0).shape).seg);
    EXPECT_EQ(text("mask.add", R"({"kind":"prompt","text":"sea, sand"})"),
              "nothing matching \u201csea, sand\u201d was found in this photo");
    EXPECT_EQ(text("mask.refineDetail", R"({"id":1})"), R"({"started":true})");
    EXPECT_EQ(std::get<sh::Prompt>(dev().masks.at(0).components.at(0).shape).detail.size(), 1u);
    EXPECT_EQ(
        text("mask.objectPoint", R"({"id":2,"x":0.6,"y":0.5})"),
        "Remote SAM 3 failed: the worker ran out of memory. Check the worker and SSH tunnel, then retry.");
    // With a remote service, `loaded` follows the connection: it was true after the first answer
    // and is false once the error has dropped it.
    EXPECT_FALSE(segment::facade(*s).loaded());
    // The click that failed was not kept. The same point is now sent as an exclude, and the reply
    // counts one include and not two.
    EXPECT_EQ(text("mask.objectPoint", R"({"id":2,"x":0.6,"y":0.5,"exclude":true})"),
              R"({"exclude":1,"include":1})");

    const auto seen = service.seen();
    ASSERT_EQ(seen.size(), 6u);
    // Checks that the payload is exactly width times height times 3 bytes and returns whether a
    // picture was sent. A request without one has a size of zero in its header and an empty
    // payload, so the equation holds for it too.
    const auto picture = [&](std::size_t i) {
        const std::string& h = seen[i].header;
        // Takes the first number in the header as the width, which works while that is the
        // header's first field; the height is looked up by its key.
        const auto w = std::stoul(h.substr(h.find(':') + 1));
        const auto at_height = h.find("\"height\":") + 9;
        const auto ht = std::stoul(h.substr(at_height));
        EXPECT_EQ(seen[i].payload, w * ht * 3) << h;
        return w > 0 && ht > 0;
    };
    // Each click is x, y and a third number that is 1.0 for include and 0.0 for exclude. The last
    // two entries differ in that number alone, which shows that the failed include click was not
    // sent again.
    const std::string_view operations[] = {
        R"("operation":{"Text":"sky"})",
        R"("temporary":false,"operation":{"Clicks":[[0.4,0.5,1.0]]}})",
        R"("temporary":false,"operation":{"Text":"sea, sand"}})",
        R"("temporary":true,"operation":{"Text":"sky"}})",
        R"("temporary":false,"operation":{"Clicks":[[0.4,0.5,1.0],[0.6,0.5,1.0]]}})",
        R"("temporary":false,"operation":{"Clicks":[[0.4,0.5,1.0],[0.6,0.5,0.0]]}})",
    };
    // Pictures go with request 0, the first one; with 3, the detail pass; and with 5, the first on
    // the new connection. Request 4 sends none, so the detail picture did not replace the one the
    // service holds.
    const bool with_picture[] = {true, false, false, true, false, true};
    const int connection[] = {1, 1, 1, 1, 1, 2};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i].header.find(operations[i]), std::string::npos) << i << ": " << seen[i].header;
        EXPECT_EQ(picture(i), with_picture[i]) << i << ": " << seen[i].header;
        EXPECT_EQ(seen[i].connection, connection[i]) << i;
    }
    EXPECT_EQ(counts->loads, 0);
    EXPECT_EQ(counts->encodes, 0);
}

// A log sink that faults on the worker's unload record, which the worker writes outside the guard of
// its jobs: the fault ends the thread's body. It keeps the texts of the worker's records.
struct FaultingUnloadLog {
    // The sink holds its own references to the list and the lock, so a record written from the
    // worker thread finds them valid whatever happens to this object.
    std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    FaultingUnloadLog() {
        base::log::set_sink({nullptr, [seen = seen, lock = lock](base::log::Level, std::string_view target,
                                                                 std::string_view text) {
                                 // The sink gets records from other parts of the engine too; these
                                 // are ignored, so they neither fault nor fill the list.
                                 if (target != "velmora_engine::segment::worker") return;
                                 {
                                     // The lock is released before the fault below, and the text
                                     // is stored by then, so the unload record can still be looked
                                     // up afterwards.
                                     const std::lock_guard hold(*lock);
                                     seen->emplace_back(text);
                                 }
                                 if (text.starts_with("SAM 3 unloaded"))
                                     base::fault("the log could not be written");
                             }});
    }
    ~FaultingUnloadLog() { base::log::set_sink({}); }
    bool saw(std::string_view text) const {
        const std::lock_guard hold(*lock);
        return std::find(seen->begin(), seen->end(), text) != seen->end();
    }
};

TEST_F(AiMasks, AFaultInTheWorkerBodyEndsItsThreadAndTheNextRequestStartsAnother) {
    const FaultingUnloadLog log;
    // A short idle time on the real clock, so the unload and the fault in its log record come soon
    // after the first request.
    use(segment::Script{}, 200ms);
    ASSERT_EQ(text("mask.add", R"({"kind":"prompt","text":"sky"})"), R"({"activeMask":1})");
    // The reference stays good across the restart: it is the thread inside the worker that ends
    // and is replaced, so the same object reports `ended()` true and later false.
    segment::Worker& worker = segment::segmenter(*s).worker();
    const auto until = std::chrono::steady_clock::now() + kPollLimit;
    while (!worker.ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(worker.ended());
    EXPECT_TRUE(log.saw("SAM 3 panicked: the log could not be written"));
    // The model was released once, although the fault cut the thread's body short right at the
    // unload record.
    EXPECT_EQ(counts->releases, 1);
    EXPECT_FALSE(segment::facade(*s).loaded());
    // The ended thread is found by the next request, which a new thread serves with the model loaded again.
    ASSERT_EQ(text("mask.add", R"({"kind":"prompt","text":"sea"})"), R"({"activeMask":2})");
    EXPECT_FALSE(worker.ended());
    EXPECT_EQ(counts->loads, 2);
    EXPECT_TRUE(segment::facade(*s).loaded());
    EXPECT_EQ(dev().masks.size(), 2u);
}

TEST(SegmentDetail, RegionAroundASmallObject) {
    std::vector<float> logits(segment::kGridCells, -8.0f);
    // One positive cell at row 144 and column 144 in a grid of negatives. The checks below expect
    // the position 0.5, 0.5 to lie inside the region.
    logits[144 * segment::kGridSide + 144] = 8.0f;
    const auto seg = develop::seg::from_logits(segment::kGridSide, logits);
    const auto region = segment::detail_region(seg, 1.0);
    ASSERT_TRUE(region);
    // A single cell is far smaller than this, so the region has been widened to its minimum side
    // of 0.12. The small tolerance absorbs floating-point rounding.
    EXPECT_GE(region->width(), 0.12 - 1e-12);
    EXPECT_GE(region->height(), 0.12 - 1e-12);
    EXPECT_LE(region->x0, 0.5);
    EXPECT_GE(region->x1, 0.5);
    // A selection that fills the photo has no smaller region to look at more closely, so no region
    // is returned.
    std::fill(logits.begin(), logits.end(), 8.0f);  // the whole photo
    EXPECT_FALSE(segment::detail_region(develop::seg::from_logits(segment::kGridSide, logits), 1.0));
}

}  // namespace
}  // namespace vm::engine
