// Hashing, compact writing and text reading of develop settings, against nlohmann::json on the same
// text. Each case's first call in the process is reported apart from the median of its repeats; rates
// are over the bytes a case read (text reads) or wrote (compact writes); the hashes read no text and
// are given as time per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <json/writer.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "laps.hpp"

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

DevelopSettings settings(const benchmark::State& state) {
    return state.range(0) ? brushed() : DevelopSettings{};
}

std::string case_name(const char* name, const benchmark::State& state) {
    return std::string(name) + "/" + std::to_string(state.range(0));
}

// The compact text of s into out, which keeps its capacity. The one place this file names the writer.
void write_compact_into(std::string& out, const DevelopSettings& s) {
    out.clear();
    vm::json::BufferSink sink(out);
    vm::json::Writer<vm::json::BufferSink> w(sink);
    vm::json::write(w, s);
}

void BM_Hash64Default(benchmark::State& state) {
    const DevelopSettings s;
    vm::bench::Laps laps(state, "Hash64Default");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(s.hash64());
    }
    laps.done();
}
BENCHMARK(BM_Hash64Default);

void BM_Hash64TenBrushMasks(benchmark::State& state) {
    const DevelopSettings s = brushed();
    vm::bench::Laps laps(state, "Hash64TenBrushMasks");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(s.hash64());
    }
    laps.done();
}
BENCHMARK(BM_Hash64TenBrushMasks);

// The hash as first specified: the whole text into a buffer, then FNV-1a over it.
void BM_Hash64ViaBufferTenBrushMasks(benchmark::State& state) {
    const DevelopSettings s = brushed();
    vm::bench::Laps laps(state, "Hash64ViaBufferTenBrushMasks");
    for (auto _ : state) {
        laps.next();
        benchmark::DoNotOptimize(vm::json::fnv1a64(vm::develop::to_compact(s)));
    }
    laps.done();
}
BENCHMARK(BM_Hash64ViaBufferTenBrushMasks);

void BM_CompactWrite(benchmark::State& state) {
    const DevelopSettings s = settings(state);
    vm::bench::Laps laps(state, case_name("CompactWrite", state));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        std::string t = vm::develop::to_compact(s);
        bytes += t.size();
        benchmark::DoNotOptimize(t.data());
    }
    laps.done(bytes, vm::bench::Bytes::Written);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactWrite)->Arg(0)->Arg(1);

// The same into one buffer kept across iterations (no fresh pages for every text).
void BM_CompactWriteReusedBuffer(benchmark::State& state) {
    const DevelopSettings s = settings(state);
    vm::bench::Laps laps(state, case_name("CompactWriteReusedBuffer", state));
    std::string out;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        write_compact_into(out, s);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    laps.done(bytes, vm::bench::Bytes::Written);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CompactWriteReusedBuffer)->Arg(0)->Arg(1);

void BM_TextRead(benchmark::State& state) {
    const std::string text = vm::develop::to_compact(settings(state));
    vm::bench::Laps laps(state, case_name("TextRead", state));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        auto r = vm::develop::from_text(text);
        if (!r) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
        bytes += text.size();
    }
    laps.done(bytes, vm::bench::Bytes::Read);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TextRead)->Arg(0)->Arg(1);

// Peer: nlohmann's parse of the same text into its DOM (no typed record, no positions kept).
void BM_PeerNlohmannParse(benchmark::State& state) {
    const std::string text = vm::develop::to_compact(settings(state));
    vm::bench::Laps laps(state, case_name("PeerNlohmannParse", state));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (j.is_discarded()) {
            state.SkipWithError("nlohmann::json failed");
            break;
        }
        benchmark::DoNotOptimize(j);
        bytes += text.size();
    }
    laps.done(bytes, vm::bench::Bytes::Read);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PeerNlohmannParse)->Arg(0)->Arg(1);

// Peer: nlohmann's dump of the same document (its own number forms and key order).
void BM_PeerNlohmannDump(benchmark::State& state) {
    const auto j = nlohmann::json::parse(vm::develop::to_compact(settings(state)));
    vm::bench::Laps laps(state, case_name("PeerNlohmannDump", state));
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        std::string t = j.dump();
        bytes += t.size();
        benchmark::DoNotOptimize(t.data());
    }
    laps.done(bytes, vm::bench::Bytes::Written);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PeerNlohmannDump)->Arg(0)->Arg(1);

void BM_TreeRoundTrip(benchmark::State& state) {
    const DevelopSettings s = brushed();
    vm::bench::Laps laps(state, "TreeRoundTrip");
    for (auto _ : state) {
        laps.next();
        auto r = vm::develop::from_json(vm::develop::to_json(s));
        if (!r) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    laps.done();
}
BENCHMARK(BM_TreeRoundTrip);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(
        argc, argv,
        {{"TextRead/0", "PeerNlohmannParse/0", "default settings; ours builds the typed record"},
         {"TextRead/1", "PeerNlohmannParse/1", "ten brush masks; ours builds the typed record"},
         {"CompactWrite/0", "PeerNlohmannDump/0", "default settings"},
         {"CompactWrite/1", "PeerNlohmannDump/1", "ten brush masks"},
         {"CompactWriteReusedBuffer/1", "CompactWrite/1", "buffer kept / fresh string"},
         {"Hash64TenBrushMasks", "Hash64ViaBufferTenBrushMasks", "streamed / text first"}});
}
