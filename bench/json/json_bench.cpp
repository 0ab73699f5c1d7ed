// Number formatting against bare std::to_chars, and reading a 100 MB document against simdjson and
// nlohmann::json, in one run.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <json/schema.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench {

// ---- formatting ---------------------------------------------------------------------------------

const std::vector<double>& doubles() {
    static const std::vector<double> v = [] {
        std::vector<double> out;
        out.reserve(10'000'000);
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<int> digits(0, 99999);
        std::uniform_int_distribution<int> exps(-8, 6);
        while (out.size() < 10'000'000) {
            // Half settings-like decimals, half arbitrary bit patterns.
            if (out.size() % 2) {
                out.push_back(digits(rng) * std::pow(10.0, exps(rng)));
            } else {
                const double d = std::bit_cast<double>(rng());
                if (std::isfinite(d)) out.push_back(d);
            }
        }
        return out;
    }();
    return v;
}

void BM_FormatF64(benchmark::State& state) {
    const auto& v = doubles();
    char buf[64];
    for (auto _ : state) {
        std::size_t total = 0;
        for (double d : v) total += static_cast<std::size_t>(vm::json::format_f64(d, buf) - buf);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_ToCharsShortest(benchmark::State& state) {
    const auto& v = doubles();
    char buf[64];
    for (auto _ : state) {
        std::size_t total = 0;
        for (double d : v)
            total += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, d).ptr - buf);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_ToCharsScientific(benchmark::State& state) {  // the digits our formatter starts from
    const auto& v = doubles();
    char buf[64];
    for (auto _ : state) {
        std::size_t total = 0;
        for (double d : v)
            total += static_cast<std::size_t>(
                std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr - buf);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

// ---- a 100 MB library-like document ------------------------------------------------------------

enum class Flag : std::uint8_t { None, Pick, Reject };
constexpr auto json_enum(std::type_identity<Flag>) {
    return vm::json::enum_names<Flag>({"none", "pick", "reject"});
}
struct Point {
    double x = 0, y = 0;
};
constexpr auto json_schema(std::type_identity<Point>) {
    using namespace vm::json;
    return record<Point>("Point", field<&Point::x>("x").required(), field<&Point::y>("y").required());
}
struct Develop {
    double exposure = 0, contrast = 0, highlights = 0, shadows = 0, temp = 6500, tint = 0;
    std::vector<Point> curve;
};
constexpr auto json_schema(std::type_identity<Develop>) {
    using namespace vm::json;
    return record<Develop>("Develop", field<&Develop::exposure>("exposure"),
                           field<&Develop::contrast>("contrast"), field<&Develop::highlights>("highlights"),
                           field<&Develop::shadows>("shadows"), field<&Develop::temp>("temp"),
                           field<&Develop::tint>("tint"), field<&Develop::curve>("curve"));
}
struct Photo {
    std::uint64_t id = 0;
    std::string path;
    std::uint32_t rating = 0;
    Flag flag = Flag::None;
    Develop develop;
    std::vector<std::string> keywords;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> aspect;
};
constexpr auto json_schema(std::type_identity<Photo>) {
    using namespace vm::json;
    return record<Photo>("Photo", field<&Photo::id>("id"), field<&Photo::path>("path"),
                         field<&Photo::rating>("rating"), field<&Photo::flag>("flag"),
                         field<&Photo::develop>("develop"), field<&Photo::keywords>("keywords"),
                         field<&Photo::aspect>("aspect"));
}
struct Library {
    std::uint32_t version = 1;
    std::vector<Photo> photos;
};
constexpr auto json_schema(std::type_identity<Library>) {
    using namespace vm::json;
    return record<Library>("Library", field<&Library::version>("version"), field<&Library::photos>("photos"));
}

const std::string& document() {
    static const std::string doc = [] {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-100, 100);
        Library lib;
        std::size_t approx = 0;
        while (approx < 100'000'000) {
            Photo p;
            p.id = lib.photos.size() + 1;
            p.path = "/home/user/Pictures/2024/05/IMG_" + std::to_string(10000 + p.id) + ".CR3";
            p.rating = static_cast<std::uint32_t>(rng() % 6);
            p.flag = static_cast<Flag>(rng() % 3);
            p.develop = {u(rng), u(rng), u(rng), u(rng), 5000 + std::round(u(rng) * 10), std::round(u(rng)),
                         {}};
            for (int i = 0; i < 4; ++i)
                p.develop.curve.push_back({i / 3.0, std::clamp(i / 3.0 + u(rng) / 1000, 0.0, 1.0)});
            p.keywords = {"holiday", "caf\xc3\xa9 \"corner\"", "family"};
            if (rng() % 2) p.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
            approx += vm::json::to_compact(p).size() + 1;
            lib.photos.push_back(std::move(p));
        }
        return vm::json::to_compact(lib);
    }();
    return doc;
}

void set_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
    state.counters["doc_MB"] = static_cast<double>(document().size()) / 1e6;
}

void BM_ReadRecords(benchmark::State& state) {  // pull reading straight into records
    const auto& doc = document();
    for (auto _ : state) {
        auto lib = vm::json::from_text<Library>(doc);
        if (!lib) state.SkipWithError(lib.error().to_string().c_str());
        benchmark::DoNotOptimize(lib);
    }
    set_bytes(state);
}

void BM_SkipValue(benchmark::State& state) {  // syntax check of the whole document, no values kept
    const auto& doc = document();
    for (auto _ : state) {
        vm::json::Lexer lex(doc);
        auto st = lex.skip_value();
        if (!st) state.SkipWithError(st.error().to_string().c_str());
    }
    set_bytes(state);
}

void BM_ParseTree(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        auto v = vm::json::parse(doc);
        if (!v) state.SkipWithError(v.error().to_string().c_str());
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state);
}

void BM_NlohmannParse(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state);
}

void BM_SimdjsonDom(benchmark::State& state) {
    const auto& doc = document();
    simdjson::dom::parser parser;
    simdjson::padded_string padded(doc);
    for (auto _ : state) {
        auto r = parser.parse(padded);
        if (r.error()) state.SkipWithError("simdjson failed");
        benchmark::DoNotOptimize(r);
    }
    set_bytes(state);
}

}  // namespace bench

BENCHMARK(bench::BM_FormatF64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ToCharsShortest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ToCharsScientific)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ReadRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_SkipValue)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ParseTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
