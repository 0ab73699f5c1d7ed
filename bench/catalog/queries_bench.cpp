// The structural queries of the catalog on a synthetic 100,000-photo library: the folder tree and the
// keyword tree (each with the default number of threads and on one), keyword suggestions while typing, the
// date tree, the people list, the display order with stacks, and the forgetting plan over a library whose
// photos are all browsed-only and untouched (the worst case of its untouched scan, on one thread and on up to
// eight). Visiting every photo's path is the floor of every one-pass query. VM_BENCH_PHOTOS overrides the
// number of photos.
#include <benchmark/benchmark.h>

#include <catalog/catalog.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/forget.hpp>
#include <catalog/keywords.hpp>
#include <catalog/op.hpp>
#include <catalog/people.hpp>
#include <catalog/stacks.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "laps.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm::catalog;

const Catalog& library() {
    static const Catalog cat = [] {
        Catalog c = synthetic::to_catalog(synthetic::make_library(synthetic::options_from_env()));
        std::fprintf(stderr, "synthetic library: %zu photos, %zu albums, %zu stacks\n", c.photos.size(),
                     c.albums.size(), c.stacks.size());
        return c;
    }();
    return cat;
}

// The same library with every photo browsed-only and untouched, in folders browsed long ago.
const Catalog& local_library() {
    static const Catalog cat = [] {
        Catalog c;
        c.photos = library().photos;
        for (auto& [id, photo] : c.photos) {
            Photo p = *photo;
            p.local = true;
            p.set_local_baseline();
            photo = std::make_shared<const Photo>(std::move(p));
            if (const std::optional<std::string> folder = folder_of(*photo))
                c.browsed[*folder] = "2020-01-01T00:00:00";
        }
        return c;
    }();
    return cat;
}

// The floor of every one-pass query: visiting each photo record and the bytes of its path.
void BM_PhotoWalkReference(benchmark::State& state) {
    vm::bench::Laps laps(state, "PhotoWalkReference");
    for (auto _ : state) {
        laps.next();
        std::uint64_t sum = 0;
        for (const auto& [id, photo] : library().photos) {
            if (photo->deleted || photo->local) continue;
            if (const std::string* path = photo->source.path())
                sum += static_cast<unsigned char>(path->back());
        }
        benchmark::DoNotOptimize(sum);
    }
    laps.done();
}
BENCHMARK(BM_PhotoWalkReference)->Unit(benchmark::kMillisecond)->Iterations(20);

// The trees with the default number of threads (up to eight) and on the calling thread alone.
void BM_FolderTree(benchmark::State& state, unsigned threads, const char* name) {
    vm::bench::Laps laps(state, name);
    std::size_t tops = 0;
    for (auto _ : state) {
        laps.next();
        tops = (threads == 0 ? folder_tree(library()) : folder_tree(library(), threads)).size();
        benchmark::DoNotOptimize(tops);
    }
    laps.done();
    state.counters["tops"] = static_cast<double>(tops);
}
BENCHMARK_CAPTURE(BM_FolderTree, default, 0, "FolderTree")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_FolderTree, one, 1, "FolderTree1")->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeywordTree(benchmark::State& state, unsigned threads, const char* name) {
    vm::bench::Laps laps(state, name);
    std::size_t tops = 0;
    for (auto _ : state) {
        laps.next();
        tops = (threads == 0 ? keyword_tree(library()) : keyword_tree(library(), threads)).size();
        benchmark::DoNotOptimize(tops);
    }
    laps.done();
    state.counters["tops"] = static_cast<double>(tops);
}
BENCHMARK_CAPTURE(BM_KeywordTree, default, 0, "KeywordTree")->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_KeywordTree, one, 1, "KeywordTree1")->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeywordSuggestionsTyped(benchmark::State& state) {
    vm::bench::Laps laps(state, "KeywordSuggestionsTyped");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(keyword_suggestions(library(), {"beach"}, "pa", 10));
    }
    laps.done();
}
BENCHMARK(BM_KeywordSuggestionsTyped)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeywordSuggestionsBeside(benchmark::State& state) {
    vm::bench::Laps laps(state, "KeywordSuggestionsBeside");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(keyword_suggestions(library(), {"beach", "family"}, "", 10));
    }
    laps.done();
}
BENCHMARK(BM_KeywordSuggestionsBeside)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RenameKeywordOps(benchmark::State& state) {
    vm::bench::Laps laps(state, "RenameKeywordOps");
    std::size_t changed = 0;
    for (auto _ : state) {
        laps.next();
        const CatalogResult<Op> ops = rename_keyword_ops(library(), "Places", "Travel");
        changed = ops ? ops->get_if<Op::Batch>()->ops.size() : 0;
    }
    laps.done();
    state.counters["photos"] = static_cast<double>(changed);
}
BENCHMARK(BM_RenameKeywordOps)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DateGroups(benchmark::State& state) {
    vm::bench::Laps laps(state, "DateGroups");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(date_groups(library()));
    }
    laps.done();
}
BENCHMARK(BM_DateGroups)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_People(benchmark::State& state) {
    vm::bench::Laps laps(state, "People");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(people(library()));
    }
    laps.done();
}
BENCHMARK(BM_People)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ArrangeStacks(benchmark::State& state) {
    std::vector<PhotoId> ids;
    for (const auto& [id, photo] : library().photos) ids.push_back(id);
    vm::bench::Laps laps(state, "ArrangeStacks");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(arrange_stacks(library(), ids));
    }
    laps.done();
}
BENCHMARK(BM_ArrangeStacks)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UntouchedScan(benchmark::State& state, std::size_t threads, const char* name) {
    std::vector<const Photo*> photos;
    for (const auto& [id, photo] : local_library().photos) photos.push_back(photo.get());
    vm::bench::Laps laps(state, name);
    std::size_t found = 0;
    for (auto _ : state) {
        laps.next();
        found = local::untouched_of(photos, threads).size();
    }
    laps.done();
    if (found != photos.size()) state.SkipWithError("not every photo was found untouched");
}
BENCHMARK_CAPTURE(BM_UntouchedScan, one, 1, "UntouchedScan1")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_UntouchedScan, eight, 8, "UntouchedScan8")->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ForgetPlan(benchmark::State& state) {
    vm::bench::Laps laps(state, "ForgetPlan");
    std::size_t forgotten = 0;
    for (auto _ : state) {
        laps.next();
        forgotten = forget_local_plan(local_library(), "2024-06-30T00:00:00", 30, nullptr).to_forget.size();
    }
    laps.done();
    if (forgotten != local_library().photos.size()) state.SkipWithError("not every photo was forgotten");
}
BENCHMARK(BM_ForgetPlan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    (void)library();
    (void)local_library();
    std::fprintf(stderr, "hardware threads: %u\n", std::thread::hardware_concurrency());
    return vm::bench::run(argc, argv,
                          {{"FolderTree", "PhotoWalkReference", "the tree / visiting every photo's path"},
                           {"FolderTree", "FolderTree1", "folder tree: default threads / one"},
                           {"KeywordTree", "KeywordTree1", "keyword tree: default threads / one"},
                           {"UntouchedScan8", "UntouchedScan1", "up to eight threads / one"}});
}
