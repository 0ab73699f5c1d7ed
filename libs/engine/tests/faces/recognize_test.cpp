#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <engine/commands/faces/face_detect.hpp>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <models/faces/settings.hpp>
#include <mutex>
#include <sys_calls.hpp>
#include <thread>

#include "../denoise/model_folder.hpp"
#include "../run_command.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"
#include "session/change_queue.hpp"

namespace {

using namespace vm::engine;
using denoise_test::Folder;
using denoise_test::write_file;
using vm::catalog::PhotoId;
using vm::engine::test_commands::error_of;
using vm::engine::test_commands::run;
using vm::geom::Rect;
namespace fs = std::filesystem;
namespace json = vm::json;
namespace fr = vm::engine::cmd::face_recognize;
namespace worker = vm::engine::faces::worker;
namespace ef = vm::engine::faces;

struct FaceIndexing : ::testing::Test {
    Folder tmp;
    fs::path models = tmp.path / "models";
    std::unique_ptr<Session> s = Session::with_demo();
    std::vector<PhotoId> ids;

    void SetUp() override {
        ef::state(*s).models_dir = models;
        s->use_clock([] { return std::string("2026-01-31T09:05:07"); });
        for (const auto& entry : s->catalog().photos) ids.push_back(entry.first);
        ASSERT_GE(ids.size(), 4U);
    }
    // Installs the test recognition network (chosen and switched on) and, when asked, the detector.
    std::string install(bool detector) {
        const fs::path file = tmp.path / "net.onnx";
        write_file(file, face_test::embedder_bytes());
        const json::Value done =
            run(*s, "faces.models.install",
                "{\"acknowledged\":true,\"path\":" + json::to_string(json::Value(file.string())) + "}");
        if (detector) {
            write_file(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
            write_file(models / "yunet-2023mar" / "face-model.json",
                       vm::faces::manifest::write(vm::faces::known::yunet()));
        }
        return done.find("active")->find("embedder")->as_string();
    }
    void set_regions(PhotoId id, std::vector<vm::meta::Region> regions) {
        vm::catalog::Meta meta = s->catalog().photo(id)->meta;
        meta.regions = std::move(regions);
        ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetMeta{id, std::move(meta)}));
    }
    static vm::meta::Region face(Rect r, std::optional<std::string> name = std::nullopt) {
        vm::meta::Region region;
        region.rect = r;
        region.kind = vm::meta::RegionKind::face();
        region.name = std::move(name);
        return region;
    }
    // Every photo but `keep` counts as searched.
    void searched_but(std::initializer_list<PhotoId> keep) {
        for (const PhotoId id : ids)
            if (std::find(keep.begin(), keep.end(), id) == keep.end()) ef::state(*s).scanned.insert(id);
    }
    // A worker's search of `photo` that found one face at `r` and embedded it.
    worker::Done found_face(PhotoId photo, Rect r) {
        const ef::FacesState& st = ef::state(*s);
        worker::Done d;
        d.model = st.index.model_id;
        d.generation = st.generation;
        d.photo = photo;
        d.detect = true;
        d.found = std::vector<Rect>{r};
        d.faces = {{r, std::vector<float>(st.index.dimension, 0.5F), r}};
        return d;
    }
};

TEST_F(FaceIndexing, ModelErrors) {
    Session bare;
    EXPECT_EQ(error_of(bare, "faces.index", "{}"),
              "invalid parameters for `faces.index`: this build has nowhere to keep face models");
    EXPECT_EQ(
        error_of(*s, "faces.index", "{}"),
        "invalid parameters for `faces.index`: no recognition model is chosen: add one in Settings > Faces "
        "and press Use");
    ASSERT_TRUE(vm::models::faces::write_settings(models, {true, "gone"}));
    EXPECT_EQ(error_of(*s, "faces.index", "{}"),
              "invalid parameters for `faces.index`: the chosen recognition model is not installed");
    // Not installed: the pump is inactive and waits before it looks again.
    EXPECT_EQ(json::to_string(run(*s, "faces.pump", "{}")), "{\"active\":false}");
    install(true);
    EXPECT_EQ(json::to_string(run(*s, "faces.pump", "{}")), "{\"active\":false}");  // still within the pause
    ef::state(*s).retry_at.reset();
    EXPECT_TRUE(run(*s, "faces.pump", R"({"pace":"pause"})").find("active")->as_bool());

    // The detector chosen as the recognition model: the loader already refuses it.
    ASSERT_TRUE(vm::models::faces::write_settings(models, {true, "yunet-2023mar"}));
    EXPECT_EQ(error_of(*s, "faces.index", "{}"),
              "invalid parameters for `faces.index`: the model could not be loaded: this is not a "
              "recognition model");
    // Switched off: exactly the inactive answer.
    ASSERT_TRUE(vm::models::faces::write_settings(models, {false, "yunet-2023mar"}));
    ef::state(*s).enabled_read_at.reset();
    EXPECT_EQ(json::to_string(run(*s, "faces.pump", "{}")), "{\"active\":false}");
}

TEST_F(FaceIndexing, PendingOrder) {
    install(false);
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.index", true));
    const Rect r{0.1, 0.1, 0.3, 0.3};
    set_regions(ids[0], {face(r)});
    set_regions(ids[1], {face(r, "Marie"), face({0.5, 0.5, 0.7, 0.7})});
    set_regions(ids[2], {face(r)});
    ef::state(*s).index.failed.insert(ef::face_key(ids[2], r));  // failed: not pending
    searched_but({ids[3]});

    using Ids = std::vector<PhotoId>;
    EXPECT_EQ(fr::indexing::pending(*s, {}, false), (Ids{ids[1], ids[0]}));
    EXPECT_EQ(fr::indexing::pending(*s, {}, true), (Ids{ids[1], ids[0], ids[3]}));
    // Asked-for photos go first in id order; one that is not pending changes nothing.
    const Ids first{ids[3], ids[2], ids[0]};
    EXPECT_EQ(fr::indexing::pending(*s, first, true), (Ids{ids[0], ids[3], ids[1]}));
    ef::state(*s).detect_failed.insert(ids[3]);
    EXPECT_EQ(fr::indexing::pending(*s, {}, true), (Ids{ids[1], ids[0]}));
}

// The pump's pending list, kept from one refill to the next, equals the list worked out whole after each
// kind of change: regions added, named and removed, embeddings stored (also after the photo was worked
// out on its own), faces failed through the index and past it, searches, photos added, deleted, made
// local and removed, another model and another library.
TEST_F(FaceIndexing, PendingListFollowsEveryChange) {
    install(false);
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.index", true));
    ef::FacesState& st = ef::state(*s);
    ef::PendingList list;
    const auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        const std::vector<PhotoId> whole = fr::indexing::pending(*s, {}, true);
        EXPECT_EQ(list.refresh(s->catalog(), st.index, st.scanned, st.detect_failed), whole);
        // A second refresh with nothing changed gives the same.
        EXPECT_EQ(list.refresh(s->catalog(), st.index, st.scanned, st.detect_failed), whole);
    };
    const auto embed = [&](PhotoId id, Rect r) {
        st.index.insert_with_view(id, r, std::vector<float>(st.index.dimension, 0.5F), r);
    };
    const Rect a{0.1, 0.1, 0.3, 0.3};
    const Rect b{0.5, 0.5, 0.7, 0.7};
    same("start: every photo never searched");
    set_regions(ids[0], {face(a)});
    set_regions(ids[1], {face(a, "Marie"), face(b)});
    set_regions(ids[2], {face(b)});
    same("regions added");
    embed(ids[0], a);
    same("the only face of a photo embedded");
    embed(ids[1], a);
    same("one of two faces embedded");
    st.index.fail(ids[1], b);
    same("the other one failed");
    set_regions(ids[1], {face(a), face({0.2, 0.6, 0.4, 0.8}, "Pierre")});
    same("a region replaced and another named");
    embed(ids[1], {0.2, 0.6, 0.4, 0.8});
    list.update(ids[1], s->catalog(), st.index, st.scanned, st.detect_failed);
    st.index.fail(ids[1], a);
    same("worked out on its own, then a face failed after it");
    set_regions(ids[0], {});
    st.scanned.insert(ids[3]);
    same("regions removed; a photo searched");
    st.index.failed.insert(ef::face_key(ids[2], b));
    same("a face failed past the index's log");
    st.detect_failed.insert(ids[0]);
    same("a search failed");
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetDeleted{ids[2], true}));
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::SetLocal{ids[3], true}));
    same("a photo deleted, another made local");
    const PhotoId added = s->new_photo_id();
    ASSERT_TRUE(s->apply_system(vm::catalog::Op{vm::catalog::Op::AddPhoto{vm::catalog::Photo::make(
        added, vm::catalog::Source::file("/p/new.jpg"), "new.jpg", "jpeg", 1, 1, "2024-01-01T00:00:00")}}));
    same("a photo added");
    set_regions(added, {face(a)});
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::RemovePhoto{ids[1]}));
    same("a photo removed");
    st.index.reset("other@unknown", st.index.dimension, std::nullopt);
    same("another model: nothing embedded");
    embed(added, a);
    same("embedded under the other model");
    st.library_changed();
    same("another library");
}

TEST_F(FaceIndexing, IndexEmbedsWithinItsBudget) {
    const std::string id = install(false);
    set_regions(ids[0], {face({0.1, 0.1, 0.3, 0.3})});
    set_regions(ids[1], {face({0.2, 0.2, 0.4, 0.4}), face({0.6, 0.1, 0.8, 0.3}, "Pierre")});

    // A budget of 0 only reports; odd budgets are the default one and still do at least one photo.
    json::Value out = run(*s, "faces.index", R"({"budgetMs":0})");
    EXPECT_EQ(out.find("photosDone")->as_u64(), 0U);
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 2U);
    EXPECT_TRUE(out.find("model")->as_string().starts_with(id + "@"));
    out = run(*s, "faces.index",
              R"({"budgetMs":-5,"ids":[)" + std::to_string(ids[0].value) + "," +
                  std::to_string(ids[0].value) + "]}");
    EXPECT_GE(out.find("photosDone")->as_u64(), 1U);
    // The asked-for photo came first even though the other has a named face.
    EXPECT_FALSE(ef::state(*s).index.needs(ids[0], {0.1, 0.1, 0.3, 0.3}));
    out = run(*s, "faces.index", R"({"budgetMs":10000000})");
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 0U);
    EXPECT_EQ(out.find("indexedFaces")->as_u64(), 3U);
    out = run(*s, "faces.index", "{}");
    EXPECT_EQ(out.find("photosDone")->as_u64(), 0U);
    EXPECT_EQ(out.find("embedded")->as_u64(), 0U);
    EXPECT_EQ(out.find("indexedFaces")->as_u64(), 3U);
}

TEST_F(FaceIndexing, IngestFencesAndRecords) {
    install(false);
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.index", true));
    ef::FacesState& st = ef::state(*s);
    const Rect r{0.1, 0.1, 0.3, 0.3};
    const auto result = [&](PhotoId photo, std::vector<worker::FaceResult> faces) {
        worker::Done d;
        d.model = st.index.model_id;
        d.faces = std::move(faces);
        d.generation = st.generation;
        d.photo = photo;
        return d;
    };
    const std::vector<float> good(st.index.dimension, 0.5F);

    // Another model or another generation: dropped, but the photo leaves the in-flight set.
    for (int other = 0; other < 2; ++other) {
        worker::Done d = result(ids[0], {{r, good, r}});
        if (other == 0) d.model = "older@digest";
        if (other == 1) d.generation += 1;
        st.in_flight.insert(ids[0]);
        EXPECT_EQ(fr::indexing::ingest(*s, std::move(d)), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
        EXPECT_FALSE(st.in_flight.contains(ids[0]));
        EXPECT_TRUE(st.index.needs(ids[0], r));
    }

    // A wrong length and a missing embedding fail and are not tried again; a good one is stored.
    set_regions(ids[0], {face(r), face({0.5, 0.5, 0.6, 0.6}), face({0.7, 0.7, 0.8, 0.8})});
    EXPECT_EQ(fr::indexing::ingest(*s, result(ids[0], {{r, std::vector<float>(3, 1.0F), r},
                                                       {{0.5, 0.5, 0.6, 0.6}, std::nullopt, r},
                                                       {{0.7, 0.7, 0.8, 0.8}, good, r}})),
              (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
    EXPECT_TRUE(fr::indexing::pending(*s, {}, false).empty());

    // Found faces become regions of a photo without any, through no undo step, and it counts as searched.
    const std::size_t steps = s->undo().size();
    worker::Done search = result(ids[1], {});
    search.detect = true;
    search.found = std::vector<Rect>{{0.2, 0.2, 0.4, 0.4}};
    fr::indexing::ingest(*s, search);
    const auto& regions = s->catalog().photo(ids[1])->meta.regions;
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_EQ(regions[0].description, std::string(cmd::face_detect::kDescription));
    EXPECT_FALSE(regions[0].name);
    EXPECT_TRUE(st.scanned.photos.contains(ids[1]));
    EXPECT_EQ(s->undo().size(), steps);
    // A photo that has gained a face region meanwhile keeps its own; a failed search is remembered.
    search.photo = ids[0];
    fr::indexing::ingest(*s, search);
    EXPECT_EQ(s->catalog().photo(ids[0])->meta.regions.size(), 3U);
    EXPECT_TRUE(st.scanned.photos.contains(ids[0]));
    search.photo = ids[2];
    search.found.reset();
    fr::indexing::ingest(*s, search);
    EXPECT_TRUE(st.detect_failed.contains(ids[2]));
    EXPECT_TRUE(s->catalog().photo(ids[2])->meta.regions.empty());

    // Found faces go after the regions of other kinds a photo has, in the order found, and the journal
    // is handed the metadata the catalog now holds, whether the worker made the stored form or not.
    vm::meta::Region pet;
    pet.rect = {0.0, 0.0, 0.1, 0.1};
    pet.kind = vm::meta::RegionKind::pet();
    const std::vector<Rect> two{{0.6, 0.1, 0.7, 0.2}, {0.1, 0.6, 0.2, 0.7}};
    for (const bool stored_by_worker : {false, true}) {
        SCOPED_TRACE(stored_by_worker);
        const PhotoId id = ids[3];
        set_regions(id, {pet});
        worker::Done d = result(id, {{two[0], good, two[0]}, {two[1], good, two[1]}});
        d.detect = true;
        d.found = two;
        if (stored_by_worker) worker::store_form(d);
        EXPECT_EQ(fr::indexing::ingest(*s, std::move(d)), (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
        const auto& meta = s->catalog().photo(id)->meta;
        ASSERT_EQ(meta.regions.size(), 3U);
        EXPECT_EQ(meta.regions[0], pet);
        EXPECT_EQ(meta.regions[1].rect, two[0]);
        EXPECT_EQ(meta.regions[2].rect, two[1]);
        const auto* recorded = ChangeQueue{*s}.ops().back().get_if<vm::catalog::Op::SetMeta>();
        ASSERT_NE(recorded, nullptr);
        EXPECT_EQ(recorded->id, id);
        EXPECT_EQ(*recorded->meta, meta);
        EXPECT_FALSE(st.index.needs(id, two[1]));
    }
}

// Pumps until nothing is pending or 60 s have passed; the last answer.
json::Value pump_until_done(Session& s, std::string_view params) {
    json::Value out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        out = run(s, "faces.pump", params);
        if (out.find("pendingPhotos")->as_u64() == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

TEST_F(FaceIndexing, PumpAtEachPace) {
    install(true);
    set_regions(ids[0], {face({0.1, 0.1, 0.3, 0.3}, "Marie")});
    searched_but({ids[0], ids[1], ids[2]});

    // Paused: nothing is sent and no worker is started.
    json::Value out = run(*s, "faces.pump", R"({"pace":"pause"})");
    EXPECT_TRUE(out.find("active")->as_bool());
    EXPECT_EQ(out.find("workers")->as_u64(), 0U);
    EXPECT_EQ(out.find("inFlight")->as_u64(), 0U);
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 3U);
    EXPECT_FALSE(ef::state(*s).worker);
    // "Full" is not a pace name: normal.
    out = run(*s, "faces.pump", R"({"pace":"Full"})");
    EXPECT_EQ(out.find("workers")->as_u64(), worker::target_workers(worker::kNormal));
    EXPECT_TRUE(ef::state(*s).worker);
    out = pump_until_done(*s, R"({"pace":"light"})");
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 0U);
    EXPECT_EQ(out.find("searchedPhotos")->as_u64(), ids.size() - 1);  // the one with a face is not searched
    EXPECT_TRUE(ef::state(*s).in_flight.empty());
    EXPECT_FALSE(ef::state(*s).index.needs(ids[0], {0.1, 0.1, 0.3, 0.3}));
    // The searched photos got the detector's faces as unnamed regions (the demo scenes hold red shapes
    // the test detector takes for faces), and those were embedded in later rounds.
    std::size_t found = 0;
    for (const PhotoId id : {ids[1], ids[2]})
        for (const auto& r : s->catalog().photo(id)->meta.regions) {
            EXPECT_EQ(r.description, std::string(cmd::face_detect::kDescription));
            ++found;
        }
    EXPECT_GT(found, 0U);
    // Every face was tried: embedded, or failed when its landmarks could not be aligned.
    out = pump_until_done(*s, R"({"pace":"full"})");
    EXPECT_EQ(out.find("indexedFaces")->as_u64() + ef::state(*s).index.failed.size(), found + 1);
    // Paused with a worker: its target is 0.
    run(*s, "faces.pump", R"({"pace":"pause"})");
    EXPECT_EQ(ef::state(*s).worker->limit->target.load(), 0U);
}

// Searches that found faces are held by the pump while other photos are with the workers and the last
// save is recent: their regions reach the catalog together, at a save or once nothing else is waiting,
// so that their journal write is one per save interval rather than one per photo. Other commands take
// held results in before their own.
TEST_F(FaceIndexing, PumpTakesFoundFacesInTogether) {
    install(false);
    searched_but({});
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.pump", true));
    ef::FacesState& st = ef::state(*s);
    st.held.push_back(found_face(ids[1], {0.2, 0.2, 0.4, 0.4}));
    st.held.push_back(found_face(ids[2], {0.1, 0.1, 0.3, 0.3}));
    st.in_flight.insert(ids[3]);
    st.saved_at = std::chrono::steady_clock::now();
    json::Value out = run(*s, "faces.pump", R"({"pace":"pause"})");
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 3U);
    EXPECT_TRUE(s->catalog().photo(ids[1])->meta.regions.empty());
    EXPECT_EQ(st.held.size(), 2U);

    // Nothing in flight any more: both within a call's share of the frame (a call takes one at least, so
    // two calls at most), without an undo step, their faces in the index.
    st.in_flight.clear();
    const std::size_t steps = s->undo().size();
    const std::uint64_t revision = s->catalog().revision;
    out = run(*s, "faces.pump", R"({"pace":"pause"})");
    if (out.find("pendingPhotos")->as_u64() != 0) out = run(*s, "faces.pump", R"({"pace":"pause"})");
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 0U);
    EXPECT_TRUE(st.held.empty());
    EXPECT_EQ(s->catalog().revision, revision + 2);
    for (const PhotoId id : {ids[1], ids[2]}) {
        const auto& regions = s->catalog().photo(id)->meta.regions;
        ASSERT_EQ(regions.size(), 1U);
        EXPECT_EQ(regions[0].description, std::string(cmd::face_detect::kDescription));
        EXPECT_FALSE(st.index.needs(id, regions[0].rect));
    }
    EXPECT_EQ(s->undo().size(), steps);

    // At a save, even with photos in flight; and "faces.index" takes held results in first.
    st.held.push_back(found_face(ids[3], {0.5, 0.5, 0.7, 0.7}));
    st.in_flight.insert(ids[0]);
    st.saved_at.reset();
    run(*s, "faces.pump", R"({"pace":"pause"})");
    EXPECT_EQ(s->catalog().photo(ids[3])->meta.regions.size(), 1U);
    set_regions(ids[3], {});
    st.held.push_back(found_face(ids[3], {0.5, 0.5, 0.7, 0.7}));
    run(*s, "faces.index", R"({"budgetMs":0})");
    EXPECT_EQ(s->catalog().photo(ids[3])->meta.regions.size(), 1U);
    EXPECT_TRUE(st.held.empty());
}

// Held results are taken in a share of the frame at a time, oldest first: with no time to spare, one a
// call. A save that came due waits until the results held before it are in; results held after it wait
// for the next save, or until no other photo is waiting.
TEST_F(FaceIndexing, PumpTakesHeldResultsInOneShareOfTheFrameAtATime) {
    install(false);
    searched_but({});
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.pump", true));
    ef::FacesState& st = ef::state(*s);
    const auto found = [&](PhotoId photo) { return found_face(photo, {0.2, 0.2, 0.4, 0.4}); };
    const auto has_regions = [&](PhotoId id) { return !s->catalog().photo(id)->meta.regions.empty(); };

    // The intake itself: the first whatever the time, then while the time lasts, never past the count.
    st.held.push_back(found(ids[0]));
    st.held.push_back(found(ids[1]));
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(fr::indexing::take_held_until(*s, 2, past), (std::pair<std::size_t, std::uint64_t>{1, 1}));
    EXPECT_TRUE(has_regions(ids[0]));
    EXPECT_FALSE(has_regions(ids[1]));
    EXPECT_EQ(fr::indexing::take_held_until(*s, 5, past + std::chrono::hours(1)),
              (std::pair<std::size_t, std::uint64_t>{1, 1}));
    EXPECT_TRUE(st.held.empty() && has_regions(ids[1]));
    for (const PhotoId id : {ids[0], ids[1]}) set_regions(id, {});

    st.intake_share = {};
    const PhotoId elsewhere(1'000'000);  // a photo with the workers
    st.in_flight.insert(elsewhere);
    for (const std::size_t k : {1, 2, 3}) st.held.push_back(found(ids[k]));
    st.saved_at = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    const auto saved_before = st.saved_at;
    const std::size_t steps = s->undo().size();
    const std::uint64_t revision = s->catalog().revision;
    const auto pump = [&] { return run(*s, "faces.pump", R"({"pace":"pause"})"); };

    json::Value out = pump();
    EXPECT_EQ(out.find("embedded")->as_u64(), 1U);
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 3U);  // one with the workers, two held
    EXPECT_TRUE(has_regions(ids[1]));
    EXPECT_FALSE(has_regions(ids[2]));
    EXPECT_EQ(st.saved_at, saved_before);  // the save waits for the other two
    st.held.push_back(found(ids[0]));      // held after the save came due
    pump();
    EXPECT_TRUE(has_regions(ids[2]));
    EXPECT_FALSE(has_regions(ids[3]));
    EXPECT_FALSE(st.index.unsaved.empty());
    EXPECT_EQ(st.saved_at, saved_before);
    pump();
    EXPECT_TRUE(has_regions(ids[3]));
    EXPECT_TRUE(st.index.unsaved.empty());  // saved with the last result due
    EXPECT_NE(st.saved_at, saved_before);
    out = pump();
    EXPECT_EQ(out.find("embedded")->as_u64(), 0U);
    EXPECT_FALSE(has_regions(ids[0]));  // waits for the next save
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 2U);

    // Once no other photo is waiting it is due at once.
    st.in_flight.clear();
    out = pump();
    EXPECT_TRUE(has_regions(ids[0]));
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 0U);
    EXPECT_EQ(s->catalog().revision, revision + 4);
    EXPECT_EQ(s->undo().size(), steps);
}

// Looks at the two files at every data sync: a photo the searched-photos file lists must have had its
// found faces in the journal's log at an earlier sync.
class SyncWatch final : public vm::catalog::sys::FaultPlan {
  public:
    SyncWatch(fs::path library, PhotoId photo) : library_(std::move(library)), photo_(photo) {}
    int fail(vm::catalog::sys::Call call) override {
        if (call != vm::catalog::sys::Call::Sync) return 0;
        const bool listed = this->listed();
        const std::lock_guard lock(mutex_);
        if (listed && !faces_synced_) listed_early_ = true;
        faces_synced_ =
            faces_synced_ ||
            read(library_ / "catalog.log").find(cmd::face_detect::kDescription) != std::string::npos;
        return 0;
    }
    bool listed() const {
        const std::string bytes = read(library_ / ef::kScannedFileName);
        for (std::size_t at = ef::Scanned::kHeaderBytes; at + sizeof(std::uint64_t) <= bytes.size();
             at += sizeof(std::uint64_t)) {
            std::uint64_t id = 0;
            std::memcpy(&id, bytes.data() + at, sizeof id);
            if (id == photo_.value) return true;
        }
        return false;
    }
    bool listed_early() const {
        const std::lock_guard lock(mutex_);
        return listed_early_;
    }

  private:
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path library_;
    PhotoId photo_;
    mutable std::mutex mutex_;
    bool faces_synced_ = false;
    bool listed_early_ = false;
};

// The pump's found faces reach the journal in the background; the photo is listed as searched on disk
// only after they are synced there, so that a crash never leaves a searched photo without its faces.
TEST_F(FaceIndexing, APhotoIsListedAsSearchedOnlyOnceItsFoundFacesAreInTheJournal) {
    const fs::path library = tmp.path / "lib.vmlx";
    ASSERT_TRUE(s->open_library(library));
    const PhotoId photo = s->new_photo_id();
    ASSERT_TRUE(s->apply_system(vm::catalog::Op::AddPhoto{
        vm::catalog::Photo::make(photo, vm::catalog::Source::file("/photos/a.jpg"), "a.jpg", "jpeg", 100, 100,
                                 "2024-05-01T10:00:00")}));
    ASSERT_TRUE(s->persist());
    install(false);
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.pump", true));
    ef::FacesState& st = ef::state(*s);
    worker::Done done;
    done.model = st.index.model_id;
    done.generation = st.generation;
    done.photo = photo;
    done.detect = true;
    done.found = std::vector<Rect>{{0.2, 0.2, 0.4, 0.4}};
    st.held.push_back(std::move(done));

    SyncWatch watch(library, photo);
    vm::catalog::sys::install(&watch);
    for (int i = 0; i < 500 && !watch.listed(); ++i) {
        run(*s, "faces.pump", R"({"pace":"pause"})");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    vm::catalog::sys::install(nullptr);
    EXPECT_EQ(s->catalog().photo(photo)->meta.regions.size(), 1U);
    EXPECT_TRUE(watch.listed());
    EXPECT_FALSE(watch.listed_early());
}

// Holds every data sync until released; installed for every thread while it lives, and releases the syncs
// it holds when it ends.
class HeldSyncs final : public vm::catalog::sys::FaultPlan {
  public:
    HeldSyncs() { vm::catalog::sys::install(this); }
    ~HeldSyncs() override {
        vm::catalog::sys::install(nullptr);
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inside_ == 0; });
    }
    HeldSyncs(const HeldSyncs&) = delete;
    HeldSyncs& operator=(const HeldSyncs&) = delete;

    int fail(vm::catalog::sys::Call call) override {
        if (call != vm::catalog::sys::Call::Sync) return 0;
        std::unique_lock lock(mutex_);
        ++waiting_;
        ++inside_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        --inside_;
        changed_.notify_all();
        return 0;
    }
    void wait_for_one() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    int inside_ = 0;
    bool released_ = false;
};

// The save an ending of "faces.index" off the frame asks for waits for the save being written before it
// (the pump's), then writes what came since, without the frame waiting for either.
TEST_F(FaceIndexing, AnIndexSaveAskedForOffTheFrameFollowsTheSaveBeingWritten) {
    const fs::path library = tmp.path / "lib.vmlx";
    ASSERT_TRUE(s->open_library(library));
    install(false);
    ASSERT_TRUE(fr::indexing::current_with(*s, "faces.index", true));
    ef::FacesState& st = ef::state(*s);
    ASSERT_TRUE(st.index.path);
    const Rect r{0.1, 0.1, 0.3, 0.3};
    const auto add = [&](PhotoId id) {
        st.index.insert_with_view(id, r, std::vector<float>(st.index.dimension, 0.5F), r);
    };
    HeldSyncs held;
    add(ids[0]);
    ASSERT_TRUE(st.index.save_in_background());  // the pump's save, held in its sync
    held.wait_for_one();
    add(ids[1]);
    st.index_save_asked = true;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fr::indexing::index_saving(*s)) << "while the pump's save runs";
    held.release();
    bool saving = true;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         saving && std::chrono::steady_clock::now() < until;) {
        saving = fr::indexing::index_saving(*s);
        if (saving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(saving);
    EXPECT_FALSE(st.index_save_asked);
    EXPECT_TRUE(st.index.unsaved.empty());
    ef::Index read;
    read.reset(st.index.model_id, st.index.dimension, st.index.path);
    EXPECT_EQ(read.entries.size(), 2U) << "both saves reached the file";
}

}  // namespace
