// Snapshot write and text read of a synthetic 100,000-photo library, in MB/s.
// VM_BENCH_PHOTOS overrides the number of photos. simdjson's DOM parse of the same text is run as a
// reference for what a general JSON parser does with those bytes (it builds no catalog records).
#include <benchmark/benchmark.h>

#include <catalog/json.hpp>

#include "synthetic_library.hpp"

#ifdef VM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace vm;
using namespace vm::catalog;

const synthetic::Library& library() {
    static const synthetic::Library lib = [] {
        synthetic::Options o;
        if (const char* n = std::getenv("VM_BENCH_PHOTOS")) o.photos = std::strtoull(n, nullptr, 10);
        return synthetic::make_library(o);
    }();
    return lib;
}

const std::string& snapshot_text() {
    static const std::string text = [] {
        std::string out;
        json::BufferSink sink(out);
        json::Writer<json::BufferSink> w(sink);
        synthetic::write_snapshot(w, library(), 1);
        std::fprintf(stderr, "synthetic library: %zu photos, %zu albums, %zu stacks, snapshot %.1f MB\n",
                     library().photos.size(), library().albums.size(), library().stacks.size(),
                     static_cast<double>(out.size()) / 1e6);
        return out;
    }();
    return text;
}

void BM_SnapshotWriteStream(benchmark::State& state) {
    const auto& lib = library();
    const std::size_t size = snapshot_text().size();
    for (auto _ : state) {
        std::size_t written = 0;
        json::StreamSink sink(
            [&](std::string_view bytes) -> json::Status {
                written += bytes.size();
                benchmark::DoNotOptimize(bytes.data());
                return {};
            },
            json::StreamSink::kDefaultCapacity);
        json::Writer<json::StreamSink> w(sink);
        synthetic::write_snapshot(w, lib, 1);
        if (!sink.flush() || written != size) state.SkipWithError("snapshot write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotWriteStream)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SnapshotTextRead(benchmark::State& state) {
    const std::string& text = snapshot_text();
    {
        // Outside the timing: what is read writes back to the very same bytes.
        auto lib = synthetic::read_snapshot(text);
        std::string again;
        if (lib) {
            json::BufferSink sink(again);
            json::Writer<json::BufferSink> w(sink);
            synthetic::write_snapshot(w, *lib, 1);
        }
        if (again != text) {
            state.SkipWithError("the snapshot does not read back to the same bytes");
            return;
        }
    }
    for (auto _ : state) {
        auto lib = synthetic::read_snapshot(text);
        if (!lib || lib->photos.size() != library().photos.size()) {
            state.SkipWithError(lib ? "photo count differs" : lib.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(lib->photos.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotTextRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FingerprintAll(benchmark::State& state) {
    const auto& lib = library();
    for (auto _ : state) {
        std::uint64_t x = 0;
        for (const auto& [id, p] : lib.photos) x ^= p->fingerprint();
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lib.photos.size()));
}
BENCHMARK(BM_FingerprintAll)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef VM_HAVE_SIMDJSON
void BM_SimdjsonDomParseReference(benchmark::State& state) {
    const std::string& text = snapshot_text();
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    state.SetLabel(std::string(simdjson::get_active_implementation()->name()));
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc)) {
            state.SkipWithError("simdjson parse failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDomParseReference)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

}  // namespace

BENCHMARK_MAIN();
