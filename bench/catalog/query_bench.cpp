// Library queries on the synthetic 100,000-photo library: the default view, a one-word text search, a
// plain album of 10,000 photos shown through the filter, and a smart album of five rules (its view and
// its count). Each case runs the whole query: the filter prepared, every photo tested, the hits sorted
// by capture date. VM_BENCH_PHOTOS overrides the number of photos. Apart from the library: the albums of
// one photo in a catalog of a 5,000-album chain of smart albums, each naming the next.
#include <benchmark/benchmark.h>

#include <catalog/catalog.hpp>
#include <catalog/match.hpp>
#include <catalog/query.hpp>
#include <catalog/rule_eval.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "laps.hpp"
#include "synthetic_library.hpp"

namespace {

using namespace vm;
using namespace vm::catalog;

constexpr std::uint64_t kBigAlbum = 100'000;
constexpr std::uint64_t kSmartAlbum = 100'001;
constexpr std::size_t kBigAlbumPhotos = 10'000;

const Catalog& library() {
    static const Catalog c = [] {
        Catalog out = synthetic::to_catalog(synthetic::make_library(synthetic::options_from_env()));
        // A plain album of every tenth photo, up to 10,000.
        Album big;
        big.id = AlbumId{kBigAlbum};
        big.name = "Big";
        for (const auto& entry : out.photos) {
            if (big.photos.size() == kBigAlbumPhotos) break;
            if (entry.first.value % 10 == 0) big.photos.push_back(entry.first);
        }
        out.albums.emplace(big.id, std::move(big));
        // A smart album of five rules.
        auto rules = json::parse(R"({"match":"all","rules":[
            {"field":"rating","op":"gte","value":1},
            {"field":"kind","op":"is","value":"raw"},
            {"field":"camera","op":"contains","value":"canon"},
            {"field":"captureDate","op":"inLast","value":{"n":5,"unit":"years"}},
            {"field":"keywords","op":"isNotEmpty"}]})");
        Filter smart;
        smart.rule_set = *rule_set_from_value(*rules);
        Album a;
        a.id = AlbumId{kSmartAlbum};
        a.name = "Smart";
        a.smart = std::make_shared<const SmartFilter>(std::move(smart));
        out.albums.emplace(a.id, std::move(a));
        std::fprintf(stderr, "synthetic library: %zu photos, %zu albums\n", out.photos.size(),
                     out.albums.size());
        return out;
    }();
    return c;
}

// The argument is the number of threads (1: the calling thread alone).
void run_query(benchmark::State& state, const char* name, const Filter& filter) {
    rules::set_now("2025-01-01T00:00:00");
    const auto threads = static_cast<unsigned>(state.range(0));
    vm::bench::Laps laps(state, std::string(name) + "/" + std::to_string(threads));
    std::size_t hits = 0;
    for (auto _ : state) {
        laps.next();
        const std::vector<PhotoId> ids = query_photos(library(), filter, Sort{}, threads);
        hits = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    laps.done(0, vm::bench::Bytes::None);
    state.counters["hits"] = static_cast<double>(hits);
    rules::set_now(std::nullopt);
}

// The floor under every query: one visit of each photo record in id order.
void BM_VisitEveryPhoto(benchmark::State& state) {
    vm::bench::Laps laps(state, "VisitEveryPhoto");
    std::size_t n = 0;
    for (auto _ : state) {
        laps.next();
        n = 0;
        for (const auto& entry : library().photos) n += entry.second->deleted ? 0 : 1;
        benchmark::DoNotOptimize(n);
    }
    laps.done(0, vm::bench::Bytes::None);
}
BENCHMARK(BM_VisitEveryPhoto)->Unit(benchmark::kMillisecond);

void BM_DefaultQuery(benchmark::State& state) {
    run_query(state, "DefaultQuery", Filter{});
}
BENCHMARK(BM_DefaultQuery)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8);

void BM_TextSearchOneWord(benchmark::State& state) {
    Filter f;
    f.text = "rome";
    run_query(state, "TextSearchOneWord", f);
}
BENCHMARK(BM_TextSearchOneWord)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8);

void BM_AlbumOf10000(benchmark::State& state) {
    Filter f;
    f.album = AlbumId{kBigAlbum};
    run_query(state, "AlbumOf10000", f);
}
BENCHMARK(BM_AlbumOf10000)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8);

void BM_SmartAlbumFiveRules(benchmark::State& state) {
    Filter f;
    f.album = AlbumId{kSmartAlbum};
    run_query(state, "SmartAlbumFiveRules", f);
}
BENCHMARK(BM_SmartAlbumFiveRules)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(8);

void BM_SmartAlbumCount(benchmark::State& state) {
    rules::set_now("2025-01-01T00:00:00");
    vm::bench::Laps laps(state, "SmartAlbumCount");
    std::uint64_t n = 0;
    for (auto _ : state) {
        laps.next();
        n = album_count(library(), AlbumId{kSmartAlbum});
        benchmark::DoNotOptimize(n);
    }
    laps.done(0, vm::bench::Bytes::None);
    state.counters["count"] = static_cast<double>(n);
    rules::set_now(std::nullopt);
}
BENCHMARK(BM_SmartAlbumCount)->Unit(benchmark::kMillisecond);

constexpr std::uint64_t kChainAlbums = 5'000;

// One photo and a chain of smart albums, each naming the next; the last keeps photos rated 3 and up,
// so the photo passes every link and the albums of the photo are all of them.
const Catalog& chain_catalog() {
    static const Catalog c = [] {
        Catalog out;
        Photo p = Photo::make(PhotoId{1}, Source::file("/photos/IMG_1.jpg"), "IMG_1.jpg", "jpg", 6000, 4000,
                              "2024-01-01T00:00:00");
        p.rating = 4;
        out.photos.emplace(p.id, std::make_shared<const Photo>(std::move(p)));
        for (std::uint64_t id = 1; id <= kChainAlbums; ++id) {
            Filter rules;
            if (id < kChainAlbums)
                rules.album = AlbumId{id + 1};
            else
                rules.rating = 3;
            Album a;
            a.id = AlbumId{id};
            a.name = "Chain " + std::to_string(id);
            a.smart = std::make_shared<const SmartFilter>(std::move(rules));
            out.albums.emplace(a.id, std::move(a));
        }
        return out;
    }();
    return c;
}

void BM_AlbumsOfSmartChain5000(benchmark::State& state) {
    vm::bench::Laps laps(state, "AlbumsOfSmartChain5000");
    std::size_t n = 0;
    for (auto _ : state) {
        laps.next();
        n = albums_of(chain_catalog(), PhotoId{1}).size();
        benchmark::DoNotOptimize(n);
    }
    laps.done(0, vm::bench::Bytes::None);
    state.counters["albums"] = static_cast<double>(n);
}
BENCHMARK(BM_AlbumsOfSmartChain5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    (void)library();  // built before any case runs
    (void)chain_catalog();
    return vm::bench::run(argc, argv, {});
}
