// Hashing, compact writing and text reading of develop settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using vm::develop::DevelopSettings;

// Ten brush masks of 500 points each, spread over a few strokes.
DevelopSettings brushed() {
    DevelopSettings s;
    for (std::uint32_t m = 0; m < 10; ++m) {
        vm::develop::Mask mask;
        mask.id = m + 1;
        mask.name = "Brush " + std::to_string(m + 1);
        vm::develop::shape::Brush brush;
        for (int k = 0; k < 5; ++k) {
            vm::develop::BrushStroke stroke;
            stroke.size = 0.02 + 0.001 * k;
            for (int i = 0; i < 100; ++i) {
                const double t = (m * 500 + k * 100 + i) * 0.001;
                stroke.points.push_back({0.5 + 0.3 * std::sin(t * 7.1), 0.5 + 0.3 * std::cos(t * 5.3)});
            }
            brush.strokes.push_back(std::move(stroke));
        }
        mask.components.push_back({std::nullopt, vm::develop::MaskOp::Add, false, std::move(brush)});
        mask.adjust.exposure = 0.25 * m;
        s.masks.push_back(std::move(mask));
    }
    return s;
}

void BM_Hash64Default(benchmark::State& state) {
    const DevelopSettings s;
    for (auto _ : state) benchmark::DoNotOptimize(s.hash64());
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * vm::develop::to_compact(s).size()));
}
BENCHMARK(BM_Hash64Default);

void BM_Hash64TenBrushMasks(benchmark::State& state) {
    const DevelopSettings s = brushed();
    for (auto _ : state) benchmark::DoNotOptimize(s.hash64());
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * vm::develop::to_compact(s).size()));
}
BENCHMARK(BM_Hash64TenBrushMasks);

// The hash as first specified: the whole text into a buffer, then FNV-1a over it.
void BM_Hash64ViaBufferTenBrushMasks(benchmark::State& state) {
    const DevelopSettings s = brushed();
    for (auto _ : state) benchmark::DoNotOptimize(vm::json::fnv1a64(vm::develop::to_compact(s)));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * vm::develop::to_compact(s).size()));
}
BENCHMARK(BM_Hash64ViaBufferTenBrushMasks);

void BM_CompactWrite(benchmark::State& state) {
    const DevelopSettings s = state.range(0) ? brushed() : DevelopSettings{};
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string t = vm::develop::to_compact(s);
        bytes += t.size();
        benchmark::DoNotOptimize(t.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactWrite)->Arg(0)->Arg(1);

// The same into one buffer kept across iterations (no fresh pages for every text).
void BM_CompactWriteReusedBuffer(benchmark::State& state) {
    const DevelopSettings s = state.range(0) ? brushed() : DevelopSettings{};
    std::string out;
    std::size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        vm::json::BufferSink sink(out);
        vm::json::Writer<vm::json::BufferSink> w(sink);
        vm::json::write(w, s);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactWriteReusedBuffer)->Arg(0)->Arg(1);

void BM_TextRead(benchmark::State& state) {
    const std::string text = vm::develop::to_compact(state.range(0) ? brushed() : DevelopSettings{});
    for (auto _ : state) {
        auto r = vm::develop::from_text(text);
        if (!r) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextRead)->Arg(0)->Arg(1);

// Peer: nlohmann's parse of the same text into its DOM (no typed record, no positions kept).
void BM_PeerNlohmannParse(benchmark::State& state) {
    const std::string text = vm::develop::to_compact(state.range(0) ? brushed() : DevelopSettings{});
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PeerNlohmannParse)->Arg(0)->Arg(1);

// Peer: nlohmann's dump of the same document.
void BM_PeerNlohmannDump(benchmark::State& state) {
    const auto j =
        nlohmann::json::parse(vm::develop::to_compact(state.range(0) ? brushed() : DevelopSettings{}));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string t = j.dump();
        bytes += t.size();
        benchmark::DoNotOptimize(t.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PeerNlohmannDump)->Arg(0)->Arg(1);

void BM_TreeRoundTrip(benchmark::State& state) {
    const DevelopSettings s = brushed();
    for (auto _ : state) {
        auto r = vm::develop::from_json(vm::develop::to_json(s));
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_TreeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
