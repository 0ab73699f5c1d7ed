#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/faces/index.hpp>
#include <engine/faces/worker.hpp>
#include <engine/session/session.hpp>
#include <faces/runtime.hpp>
#include <faces/yunet.hpp>
#include <stdexcept>
#include <thread>

#include "../denoise/model_folder.hpp"
#include "face_nets.hpp"

namespace {

using namespace vm::engine::faces::worker;
using denoise_test::Folder;
using denoise_test::write_file;
using vm::geom::Rect;
namespace fs = std::filesystem;
using Picture = vm::raster::Image<vm::raster::Rgba8>;

constexpr std::uint64_t kGiB15 = 1'610'612'736;  // 1.5 GiB

// A square picture, black but for an optional red top-left quarter.
Picture square(std::uint64_t side, bool red_quarter) {
    Picture p(side, side);
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x)
            p.pixels[y * side + x] = {
                static_cast<std::uint8_t>(red_quarter && x < side / 2 && y < side / 2 ? 255 : 0), 0, 0, 255};
    return p;
}

vm::preview::QuickLoader loader_of(Picture picture) {
    auto shared = std::make_shared<const Picture>(std::move(picture));
    return {"/photo.cr2",
            std::make_shared<const vm::preview::PreviewLoader>(
                [shared](std::string_view, std::uint64_t) { return std::optional<Picture>(*shared); })};
}

struct FaceWorker : ::testing::Test {
    Folder tmp;
    std::unique_ptr<vm::engine::Session> s = vm::engine::Session::with_demo();
    std::shared_ptr<const vm::faces::runtime::Embedder> embedder;
    std::shared_ptr<const vm::faces::yunet::Detector> detector;

    void SetUp() override {
        vm::faces::ModelManifest m;
        m.id = "test";
        m.name = "Test";
        m.version = "1";
        m.role = vm::faces::Role::Embedder;
        m.input.width = m.input.height = static_cast<std::uint32_t>(face_test::kSide);
        m.output.value = vm::faces::OutputSpec::Embedding{static_cast<std::uint32_t>(face_test::kDim)};
        write_file(tmp.path / "e.onnx", face_test::embedder_bytes());
        auto loaded = vm::faces::runtime::Embedder::load((tmp.path / "e.onnx").string(), m);
        ASSERT_TRUE(loaded) << loaded.error().text();
        embedder = std::make_shared<const vm::faces::runtime::Embedder>(std::move(*loaded));
        const std::string bytes = face_test::detector_bytes();
        auto made = vm::faces::yunet::Detector::create(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        ASSERT_TRUE(made) << made.error().text();
        detector = std::make_shared<const vm::faces::yunet::Detector>(std::move(*made));
    }

    // A job for the demo's first photo; `broken` makes its render fail.
    Prepared job(std::vector<Rect> regions, bool broken = false) {
        auto render = s->preview_job(*s->active(), 256, 256, false, {});
        EXPECT_TRUE(render);
        if (broken) {
            vm::preview::SourceRef::File missing;
            missing.path = "/nowhere/photo.jpg";
            render->source_ref.value = std::move(missing);
        }
        return {std::move(*render),
                "test@abc",
                std::move(regions),
                std::nullopt,
                7,
                vm::catalog::PhotoId(42),
                nullptr,
                false};
    }
};

TEST(FaceThreads, CapsAndThePaceTable) {
    const struct {
        std::string_view text;
        std::optional<unsigned> cap;
    } caps[] = {{" 3 ", 3U},
                {"0", 0U},
                {"+5", 5U},
                {"-1", std::nullopt},
                {"+", std::nullopt},
                {"", std::nullopt},
                {"abc", std::nullopt},
                {"3x", std::nullopt},
                {"99999999999", std::nullopt}};
    for (const auto& c : caps) EXPECT_EQ(parse_cap(c.text), c.cap) << '"' << c.text << '"';

    const struct {
        Machine m;
        unsigned max;
        std::array<unsigned, kPaces> targets;
        std::array<unsigned, kPaces> pools;
    } rows[] = {
        {{16, kGiB15, std::nullopt}, 4, {0, 1, 4, 4}, {2, 2, 8, 12}},
        {{1, kGiB15, std::nullopt}, 1, {0, 1, 1, 1}, {2, 2, 2, 2}},
        {{16, kGiB15, 0U}, 1, {0, 1, 1, 1}, {1, 1, 1, 1}},
        {{16, 64ULL << 30, 3U}, 3, {0, 1, 3, 3}, {2, 2, 3, 3}},
        {{64, 64ULL << 30, std::nullopt}, 24, {0, 1, 24, 24}, {2, 2, 32, 32}},
        {{8, 100, std::nullopt}, 1, {0, 1, 1, 1}, {2, 2, 4, 6}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.m.cores << " cores, budget " << r.m.budget);
        EXPECT_EQ(max_workers(r.m), r.max);
        for (Pace p = 0; p < kPaces; ++p) {
            EXPECT_EQ(target_workers(p, r.m), r.targets[p]) << int{p};
            EXPECT_EQ(pool_threads(p, r.m), r.pools[p]) << int{p};
        }
    }
}

TEST_F(FaceWorker, ProcessesKnownRegionsAndNewFaces) {
    const Rect quarter{0.0, 0.0, 0.5, 0.5};
    const Rect elsewhere{0.6, 0.6, 0.9, 0.9};

    // No detector: every region gets an enlarged crop and keeps its own view; no search.
    Prepared plain = job({quarter, elsewhere});
    plain.preview = loader_of(square(1'200, true));
    plain.detect = true;
    Done done = process(std::move(plain), *embedder);
    EXPECT_EQ(done.model, "test@abc");
    EXPECT_EQ(done.generation, 7U);
    EXPECT_EQ(done.photo, vm::catalog::PhotoId(42));
    EXPECT_FALSE(done.found);
    ASSERT_EQ(done.faces.size(), 2U);
    for (const auto& f : done.faces) {
        ASSERT_TRUE(f.embedding);
        EXPECT_EQ(f.embedding->size(), static_cast<std::size_t>(face_test::kDim));
        EXPECT_EQ(f.view, f.face);
    }

    // A detector that finds nothing: the search ran and found an empty list.
    Prepared dark = job({elsewhere});
    dark.preview = loader_of(square(1'200, false));
    dark.detector = detector;
    dark.detect = true;
    done = process(std::move(dark), *embedder);
    ASSERT_TRUE(done.found);
    EXPECT_TRUE(done.found->empty());
    ASSERT_EQ(done.faces.size(), 1U);

    // The red quarter is a face: the region over it is matched and shown by the face's box, the other
    // keeps its view, and the face is also listed as newly found.
    Prepared red = job({quarter, elsewhere});
    red.preview = loader_of(square(1'200, true));
    red.detector = detector;
    red.detect = true;
    done = process(std::move(red), *embedder);
    ASSERT_TRUE(done.found);
    ASSERT_EQ(done.found->size(), 1U);
    ASSERT_EQ(done.faces.size(), 3U);
    const Rect box = done.found->front();
    EXPECT_NEAR(box.x1, 0.5, 0.01);
    EXPECT_NEAR(box.y1, 0.5, 0.01);
    EXPECT_EQ(done.faces[0].face, quarter);
    EXPECT_EQ(done.faces[0].view, box);
    EXPECT_EQ(done.faces[1].view, elsewhere);
    EXPECT_TRUE(done.faces[1].embedding);
    EXPECT_EQ(done.faces[2].face, box);

    // The stored form: each face keyed and viewed as the index quantises them, its embedding the same
    // numbers (none stays none), and each found face a region of its own.
    done.faces[1].embedding.reset();
    done.faces[1].view = {std::nan(""), 0.25, 1500.0, 0.5};
    const std::vector<FaceResult> answered = done.faces;
    store_form(done);
    EXPECT_TRUE(done.faces.empty());
    ASSERT_TRUE(done.stored);
    const Stored& stored = *done.stored;
    ASSERT_EQ(stored.faces.size(), answered.size());
    for (std::size_t i = 0; i < stored.faces.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& face = answered[i];
        EXPECT_EQ(stored.faces[i].key, vm::engine::faces::face_key(done.photo, face.face));
        EXPECT_EQ(stored.faces[i].entry.view, vm::engine::faces::quantise(face.view));
        ASSERT_EQ(stored.faces[i].entry.embedding != nullptr, face.embedding.has_value());
        if (face.embedding) {
            EXPECT_EQ(*stored.faces[i].entry.embedding, *face.embedding);
        }
    }
    EXPECT_EQ(stored.faces[1].entry.view, (vm::engine::faces::QuantRect{0, 2'500, 10'000'000, 5'000}));
    ASSERT_EQ(stored.regions.size(), 1U);
    EXPECT_EQ(stored.regions[0].rect, box);
    EXPECT_EQ(stored.regions[0].kind, vm::meta::RegionKind::face());
    EXPECT_FALSE(stored.regions[0].name);
    EXPECT_EQ(stored.regions[0].description, std::string(vm::engine::cmd::face_detect::kDescription));
    EXPECT_EQ(stored.recorded, stored.regions);

    // Without search the found list stays absent even though the detector ran.
    Prepared unsought = job({quarter});
    unsought.preview = loader_of(square(1'200, true));
    unsought.detector = detector;
    EXPECT_FALSE(process(std::move(unsought), *embedder).found);
}

TEST_F(FaceWorker, SmallPreviewsAreRenderedInsteadAndFailedRendersAnswerEmpty) {
    const Rect r{0.2, 0.2, 0.4, 0.4};
    const struct {
        std::uint64_t side;
        bool broken_render;
        bool answered;
    } cases[] = {
        {999, true, false},   // preview too small, render fails: nothing but the regions
        {999, false, true},   // preview too small, the render is used
        {1'000, true, true},  // preview used, the render is never run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << (c.broken_render ? " broken render" : ""));
        Prepared p = job({r}, c.broken_render);
        p.preview = loader_of(square(c.side, false));
        p.detector = detector;
        p.detect = true;
        const Done done = process(std::move(p), *embedder);
        // The demo render holds red shapes the test detector takes for faces; the black preview none.
        ASSERT_GE(done.faces.size(), 1U);
        if (!c.answered || c.side >= 1'000) {
            EXPECT_EQ(done.faces.size(), 1U);
        }
        EXPECT_EQ(done.faces[0].face, r);
        EXPECT_EQ(done.faces[0].embedding.has_value(), c.answered);
        EXPECT_EQ(done.found.has_value(), c.answered);
    }
}

// Waits up to five seconds for a result.
std::optional<Done> next_result(Worker& w) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (auto got = w.results.try_recv()) return std::move(*got);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

TEST_F(FaceWorker, ThreadsWaitForTheirTargetAndSurviveAFault) {
    EXPECT_EQ(Worker::start(0)->threads, 1U);
    EXPECT_EQ(Worker::start(100)->threads, kMaxWorkers);

    auto w = Worker::start(2);
    ASSERT_TRUE(w);
    const Rect r{0.2, 0.2, 0.4, 0.4};
    // Target 0 at start: the job waits.
    Prepared first = job({r});
    first.preview = loader_of(square(1'000, false));
    ASSERT_TRUE(w->jobs.send({embedder, std::move(first)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(w->results.try_recv());
    w->limit->set(1, kLight);
    auto done = next_result(*w);
    ASSERT_TRUE(done && done->stored);
    EXPECT_TRUE(done->stored->faces.at(0).entry.embedding);

    // A fault inside the work answers the photo with its regions and no embedding, and gives the slot
    // back: with one slot the next photo is still done.
    Prepared faulty = job({r});
    faulty.photo = vm::catalog::PhotoId(1);
    faulty.preview = vm::preview::QuickLoader{
        "/photo.cr2", std::make_shared<const vm::preview::PreviewLoader>(
                          [](std::string_view, std::uint64_t) -> std::optional<Picture> {
                              throw std::runtime_error("decoder fault");
                          })};
    Prepared after = job({r});
    after.photo = vm::catalog::PhotoId(2);
    after.preview = loader_of(square(1'000, false));
    ASSERT_TRUE(w->jobs.send({embedder, std::move(faulty)}));
    ASSERT_TRUE(w->jobs.send({embedder, std::move(after)}));
    auto a = next_result(*w);
    auto b = next_result(*w);
    ASSERT_TRUE(a && b);
    if (a->photo != vm::catalog::PhotoId(1)) std::swap(a, b);
    EXPECT_EQ(a->photo, vm::catalog::PhotoId(1));
    EXPECT_FALSE(a->found);
    // Both answers come in the form they are stored in, the unanswered one too: its region without an
    // embedding, the next photo's with one.
    for (const Done* answer : {&*a, &*b}) {
        ASSERT_TRUE(answer->stored);
        ASSERT_EQ(answer->stored->faces.size(), 1U);
        EXPECT_EQ(answer->stored->faces[0].key, vm::engine::faces::face_key(answer->photo, r));
        EXPECT_EQ(answer->stored->faces[0].entry.embedding != nullptr, answer == &*b);
    }
    std::lock_guard lock(w->limit->mutex);
    EXPECT_EQ(w->limit->active, 0U);
}

// Face threads are detached. A process that exits while one of them works on a photo tears its
// libraries down under it (it crashed in the pool's scheduler or in the matrix library now and then):
// the program drops its worker and waits until no thread works before it exits. Threads left waiting
// with queued photos start none of them.
TEST_F(FaceWorker, ADroppedWorkerStartsNoMorePhotosAndTheProcessExitsOnceItsThreadsAreIdle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child removes the fixture's folder itself: its exits do not run the fixture's destructor.
    const auto remove_folder = [this] {
        std::error_code ignored;
        std::filesystem::remove_all(tmp.path, ignored);
    };
    const auto fail = [&](int code) {
        remove_folder();
        std::_Exit(code);
    };
    const auto exit_while_working = [&] {
        auto w = Worker::start(2);
        if (!w) fail(3);
        w->limit->set(2, kFull);
        // Each photo's preview is searched and its region embedded, in the pool. The photos share one
        // loader, which hands each of them its own copy of the picture.
        const vm::preview::QuickLoader preview = loader_of(square(1'000, true));
        for (int i = 0; i < 200; ++i) {
            Prepared p = job({Rect{0.2, 0.2, 0.4, 0.4}});
            p.preview = preview;
            if (!w->jobs.send({embedder, std::move(p)})) fail(4);
        }
        // Once a photo is done the threads are busy with the next ones (a minute for the first: a child
        // process on a loaded machine starts slowly).
        std::optional<Done> first;
        for (int tries = 0; tries < 12 && !first; ++tries) first = next_result(*w);
        if (!first) fail(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.reset();
        if (!wait_until_idle(std::chrono::seconds(30))) fail(6);
        remove_folder();
        std::exit(0);
    };
    // The race is short: a few exits, each in a fresh process.
    for (int round = 0; round < 10; ++round)
        EXPECT_EXIT(exit_while_working(), ::testing::ExitedWithCode(0), "") << "round " << round;

    // In this process: a paused worker with queued photos ends its threads at once when dropped.
    auto w = Worker::start(2);
    ASSERT_TRUE(w);
    for (int i = 0; i < 4; ++i) {
        Prepared p = job({Rect{0.2, 0.2, 0.4, 0.4}});
        p.preview = loader_of(square(16, true));
        ASSERT_TRUE(w->jobs.send({embedder, std::move(p)}));
    }
    const auto started = std::chrono::steady_clock::now();
    w.reset();
    EXPECT_TRUE(wait_until_idle(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
