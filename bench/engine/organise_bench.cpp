// Organising commands through the engine session on a synthetic 100,000-photo library with
// persistence on: each outermost command ends with its journal append and data sync.
//
//   KeywordRename10k   "keyword.rename" of a keyword 10,000 photos carry
//   KeywordList        "keyword.list" over the library
//   AutoStackView      "stack.auto" over the current view
//   VirtualCopy1000    1,000 virtual copies in one command, then their undo
//   Tracklog10k        "photo.autoTagTracklog" of 10,000 photos from 100,000 track points
//   ApplyPreset10k     "metadata.applyPreset" onto 10,000 photos

#include <fmt/format.h>

#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <catalog/stacks.hpp>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <library_on_disk.hpp>
#include <synthetic_library.hpp>

namespace {

using namespace vm;
namespace fs = std::filesystem;

constexpr std::size_t kBatchPhotos = 10'000;
constexpr std::size_t kCopies = 1'000;
constexpr std::size_t kTrackPoints = 100'000;

// Executes one command for a benchmark. A failure marks the benchmark as failed with the error's
// text and returns a null value, so callers need no check of their own.
json::Value run(engine::Session& s, std::string_view name, json::Value params, benchmark::State& state) {
    auto r = s.execute(name, std::move(params));
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    return r ? std::move(*r) : json::Value();
}

// 100,000 photos unless VM_BENCH_PHOTOS says otherwise.
catalog::synthetic::Options library_options() {
    catalog::synthetic::Options options;
    options.photos = 100'000;
    if (const char* n = std::getenv("VM_BENCH_PHOTOS")) options.photos = std::strtoull(n, nullptr, 10);
    return options;
}

// The base class has the library built and open before this constructor's body runs. The body then
// prepares the first 10,000 photos (or all, in a smaller library) as the batch that the keyword,
// tracklog and preset cases work on.
struct Fixture : bench::LibraryOnDisk {
    json::Value batch_ids;
    std::string track;

    Fixture() : LibraryOnDisk("vm-organise-bench", library_options()) {
        json::Array batch;
        std::vector<catalog::Op> tag;
        for (const auto& [id, photo] : session->catalog().photos) {
            if (batch.size() == kBatchPhotos) break;
            batch.emplace_back(id.value);
            // A copy, because the catalog must not change while it is being iterated: the edits
            // are collected in `tag` and applied as one batch after the loop.
            auto meta = photo->meta;
            meta.keywords.push_back("Bench|Tagged");
            // Clears the positions, so the batch starts without coordinates for the tracklog case.
            meta.gps.reset();
            tag.push_back(catalog::Op{catalog::Op::SetMeta{id, std::move(meta)}});
        }
        (void)session->apply_system(catalog::Op{catalog::Op::Batch{std::move(tag)}});
        batch_ids = json::Value(std::move(batch));
        session->select(engine::Selection::single(catalog::PhotoId(batch_ids.as_array().front().as_u64())));
        // One point a minute from 2015 on, covering the synthetic capture times' years only in part.
        track = "<gpx><trk><trkseg>";
        for (std::size_t i = 0; i < kTrackPoints; ++i) {
            // Point i lies i minutes after the start: the last, i = 99,999, falls on 11 March 2015
            // at 10:39, with latitude 10.99999.
            const std::int64_t t = 1'420'070'400 + static_cast<std::int64_t>(i) * 60;
            track += fmt::format(R"(<trkpt lat="{}" lon="{}"><time>{}Z</time></trkpt>)", 10.0 + i * 1e-5,
                                 20.0 + i * 1e-5, catalog::dates::civil(t));
        }
        track += "</trkseg></trk></gpx>";
    }
};

// Built on first use and then shared by all the benchmarks, so a change that one leaves behind is
// seen by the next. The static's destructor removes the folder at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_KeywordRename10k(benchmark::State& state) {
    auto& s = *fixture().session;
    bool flip = false;
    for (auto _ : state) {
        json::Value p = json::Value::object();
        // The direction alternates with each pass, Bench to Renamed and then back, because after
        // one rename the old name is no longer there to rename.
        p.set("from", flip ? "Renamed" : "Bench");
        p.set("to", flip ? "Bench" : "Renamed");
        flip = !flip;
        run(s, "keyword.rename", std::move(p), state);
    }
}

void BM_KeywordList(benchmark::State& state) {
    for (auto _ : state) run(*fixture().session, "keyword.list", json::Value::object(), state);
}

void BM_AutoStackView(benchmark::State& state) {
    auto& s = *fixture().session;
    for (auto _ : state) {
        json::Value p = json::Value::object();
        p.set("gap", 60);
        run(s, "stack.auto", std::move(p), state);
        // Undone outside the timing, so the next pass stacks the same unstacked view again.
        state.PauseTiming();
        (void)s.undo_step();
        state.ResumeTiming();
    }
}

void BM_VirtualCopy1000(benchmark::State& state) {
    auto& s = *fixture().session;
    // The synthetic library's random stacks overlap, which the catalog refuses to rewrite: unstacked photos.
    const auto index = catalog::stack_index(s.catalog());
    json::Array ids;
    for (const auto& [id, photo] : s.catalog().photos) {
        if (ids.size() == kCopies) break;
        // Photos found in the stack index are passed over. The list is made once, before the timed
        // loop, and can be shorter than 1,000 if too few photos are unstacked.
        if (!index.contains(id)) ids.emplace_back(id.value);
    }
    for (auto _ : state) {
        json::Value p = json::Value::object();
        p.set("ids", json::Value(ids));
        run(s, "photo.virtualCopy", std::move(p), state);
        // The undo is timed together with the copying, so the figure covers both. It also takes
        // the copies away, which keeps the catalog from growing with each pass.
        run(s, "edit.undo", json::Value::object(), state);
    }
}

void BM_Tracklog10k(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        json::Value p = json::Value::object();
        p.set("gpx", f.track);
        p.set("ids", f.batch_ids);
        p.set("maxGap", 1e9);
        // A dry run leaves the photos as they are, so there is nothing to undo between passes.
        // Copying the track text and the ids into the parameters is part of the measured time.
        p.set("dryRun", true);
        run(*f.session, "photo.autoTagTracklog", std::move(p), state);
    }
}

void BM_ApplyPreset10k(benchmark::State& state) {
    auto& f = fixture();
    // Saved before the loop and so not timed; the passes refer to the preset by its name.
    run(*f.session, "metadata.savePreset",
        *json::parse(R"({"name":"Bench","fields":{"creator":"Bench","keywords":["Bench|Preset"]}})"), state);
    for (auto _ : state) {
        json::Value p = json::Value::object();
        p.set("name", "Bench");
        p.set("ids", f.batch_ids);
        run(*f.session, "metadata.applyPreset", std::move(p), state);
        // Without this untimed undo, later passes would apply the preset to photos that already
        // have its creator and keyword.
        state.PauseTiming();
        (void)f.session->undo_step();
        state.ResumeTiming();
    }
}

// Benchmarks run in the order they are registered here, on one shared library, so moving a line
// can change the state that a later case starts from.
BENCHMARK(BM_KeywordRename10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoStackView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VirtualCopy1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tracklog10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPreset10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
