// Number formatting against bare std::to_chars, and reading a 100 MB document against simdjson and
// nlohmann::json, in one run. simdjson is used as it is meant to be: one parser, allocated once for
// the document's size before the timing and reused by every iteration (a parser per iteration is
// shown as well). The table at the end gives each case's first iteration apart from the median of
// its repeats, and rates over the bytes each iteration read.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <json/schema.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "laps.hpp"

namespace bench {

// ---- formatting ---------------------------------------------------------------------------------

const std::vector<double>& doubles() {
    // The lambda runs once, on the first call, and later calls return the same vector, so the
    // three formatting cases work on identical input. The fixed seed repeats the numbers from run
    // to run.
    static const std::vector<double> v = [] {
        std::vector<double> out;
        out.reserve(10'000'000);
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<int> digits(0, 99999);
        std::uniform_int_distribution<int> exps(-8, 6);
        // The parity of the size picks the kind: odd positions get decimals, even ones bit
        // patterns. A rejected pattern adds nothing, so the size stays even and the same position
        // is drawn again until a finite value comes.
        while (out.size() < 10'000'000) {
            // Half settings-like decimals, half arbitrary bit patterns.
            if (out.size() % 2) {
                // With digits 12345 and exponent -3 this is about 12.345. The product is rounded
                // as a double, so 3 * 0.1 becomes 0.30000000000000004 and some of these "short"
                // decimals still need 17 digits.
                out.push_back(digits(rng) * std::pow(10.0, exps(rng)));
            } else {
                const double d = std::bit_cast<double>(rng());
                // A pattern whose eleven exponent bits are all ones is an infinity or a NaN, about
                // one draw in 2048. JSON has no number form for either, so they are left out.
                if (std::isfinite(d)) out.push_back(d);
            }
        }
        return out;
    }();
    return v;
}

void BM_FormatF64(benchmark::State& state) {
    vm::bench::Laps laps(state, "FormatF64");
    const auto& v = doubles();
    char buf[64];
    for (auto _ : state) {
        laps.next();
        std::size_t total = 0;
        // The end pointer minus the start is the length written. Adding up the lengths uses every
        // result, and DoNotOptimize on the sum keeps the compiler from dropping the loop.
        for (double d : v) total += static_cast<std::size_t>(vm::json::format_f64(d, buf) - buf);
        benchmark::DoNotOptimize(total);
    }
    laps.done();
    // Three iterations over ten million numbers make 30,000,000 items, so the reported rate is
    // numbers per second, not passes per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_ToCharsShortest(benchmark::State& state) {
    vm::bench::Laps laps(state, "ToCharsShortest");
    const auto& v = doubles();
    // The shortest round-trip text of a double takes at most 24 characters, so 64 bytes always
    // suffice and the error code of to_chars isn't looked at.
    char buf[64];
    for (auto _ : state) {
        laps.next();
        std::size_t total = 0;
        // Without a format argument to_chars takes the shorter of fixed and scientific notation,
        // and fixed on a tie: 12.345 stays "12.345", 100000 becomes "1e+05".
        for (double d : v)
            total += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, d).ptr - buf);
        benchmark::DoNotOptimize(total);
    }
    laps.done();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

void BM_ToCharsScientific(benchmark::State& state) {  // the digits our formatter starts from
    vm::bench::Laps laps(state, "ToCharsScientific");
    const auto& v = doubles();
    char buf[64];
    for (auto _ : state) {
        laps.next();
        std::size_t total = 0;
        // The scientific form is fixed here, so no choice of notation is timed: 12.345 gives
        // "1.2345e+01".
        for (double d : v)
            total += static_cast<std::size_t>(
                std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr - buf);
        benchmark::DoNotOptimize(total);
    }
    laps.done();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * v.size()));
}

// ---- a 100 MB library-like document ------------------------------------------------------------

enum class Flag : std::uint8_t { None, Pick, Reject };
// The type_identity argument carries Flag, which makes this namespace an associated one: an
// unqualified call from vm::json can find the overload here. The json_schema functions below are
// declared the same way.
constexpr auto json_enum(std::type_identity<Flag>) {
    return vm::json::enum_names<Flag>({"none", "pick", "reject"});
}
struct Point {
    double x = 0, y = 0;
};
constexpr auto json_schema(std::type_identity<Point>) {
    using namespace vm::json;
    // Only Point marks its fields as required; the other records leave theirs unmarked.
    return record<Point>("Point", field<&Point::x>("x").required(), field<&Point::y>("y").required());
}
struct Develop {
    // document() fills this struct by position, so the order of the members decides which value
    // goes where. All six are doubles: a reordering would still compile and put the temperature
    // into another field.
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

// Built once from a fixed seed and kept for the life of the process. The reading cases all get
// this text, the simdjson ones through a padded copy.
const std::string& document() {
    static const std::string doc = [] {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> u(-100, 100);
        Library lib;
        std::size_t approx = 0;
        // The sum leaves out the wrapper around the photo array and stops after the photo that
        // crosses the limit, so the text ends slightly above 100 MB.
        while (approx < 100'000'000) {
            Photo p;
            // The size before the push makes ids start at 1; the first path ends in IMG_10001.CR3.
            p.id = lib.photos.size() + 1;
            p.path = "/home/user/Pictures/2024/05/IMG_" + std::to_string(10000 + p.id) + ".CR3";
            p.rating = static_cast<std::uint32_t>(rng() % 6);
            // The modulus has to match the number of enumerators: 0, 1 and 2 are None, Pick and
            // Reject.
            p.flag = static_cast<Flag>(rng() % 3);
            // The temperature falls between 4000 and 6000 and the tint is a whole number. The
            // first four values keep their full fractions, so the readers get many long numbers.
            p.develop = {u(rng), u(rng), u(rng), u(rng), 5000 + std::round(u(rng) * 10), std::round(u(rng)),
                         {}};
            // Four points near the diagonal, x at 0, 1/3, 2/3 and 1, with y shifted by up to 0.1.
            // The clamp matters at the ends: for i = 3 and a draw of 50, 1.05 becomes 1.
            for (int i = 0; i < 4; ++i)
                p.develop.curve.push_back({i / 3.0, std::clamp(i / 3.0 + u(rng) / 1000, 0.0, 1.0)});
            // The inner quotes must be escaped in JSON and the é is two bytes of UTF-8, so readers
            // also meet a string they can't take over byte for byte. The space after \xa9 ends the
            // hex escape.
            p.keywords = {"holiday", "caf\xc3\xa9 \"corner\"", "family"};
            if (rng() % 2) p.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
            // Each photo is written once just for its length, plus one for the comma, before the
            // move below empties it.
            approx += vm::json::to_compact(p).size() + 1;
            lib.photos.push_back(std::move(p));
        }
        return vm::json::to_compact(lib);
    }();
    return doc;
}

// Rates over the bytes of the iterations that read the whole document.
void set_bytes(benchmark::State& state, vm::bench::Laps& laps, std::uint64_t bytes) {
    laps.done(bytes, vm::bench::Bytes::Read);
    // This is the total over all completed passes, not the size of one document; the library
    // divides it by the elapsed time.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["doc_MB"] = static_cast<double>(document().size()) / 1e6;
}

void BM_ReadRecords(benchmark::State& state) {  // pull reading straight into records
    const auto& doc = document();
    vm::bench::Laps laps(state, "ReadRecords");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        // The result lives inside the loop body, so freeing the records falls within the
        // benchmark's time as well.
        auto lib = vm::json::from_text<Library>(doc);
        if (!lib) {
            // SkipWithError only marks the run as failed and doesn't leave the loop, hence the
            // break. The failed pass adds no bytes.
            state.SkipWithError(lib.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(lib);
        bytes += doc.size();
    }
    set_bytes(state, laps, bytes);
}

void BM_SkipValue(benchmark::State& state) {  // syntax check of the whole document, no values kept
    const auto& doc = document();
    vm::bench::Laps laps(state, "SkipValue");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        vm::json::Lexer lex(doc);
        auto st = lex.skip_value();
        // finish() is asked only if the value was skipped without error, so st holds the first
        // error met.
        if (st) st = lex.finish();
        if (!st) {
            state.SkipWithError(st.error().to_string().c_str());
            break;
        }
        bytes += doc.size();
    }
    set_bytes(state, laps, bytes);
}

void BM_ParseTree(benchmark::State& state) {
    const auto& doc = document();
    vm::bench::Laps laps(state, "ParseTree");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        auto v = vm::json::parse(doc);
        if (!v) {
            state.SkipWithError(v.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(v);
        bytes += doc.size();
    }
    set_bytes(state, laps, bytes);
}

void BM_NlohmannParse(benchmark::State& state) {
    const auto& doc = document();
    vm::bench::Laps laps(state, "NlohmannParse");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        // The nullptr means no parser callback. With exceptions off, a syntax error comes back as
        // a discarded value, which the next line tests.
        auto v = nlohmann::json::parse(doc, nullptr, /*allow_exceptions=*/false);
        if (v.is_discarded()) {
            state.SkipWithError("nlohmann::json failed");
            break;
        }
        benchmark::DoNotOptimize(v);
        bytes += doc.size();
    }
    set_bytes(state, laps, bytes);
}

const simdjson::padded_string& padded_document() {
    // simdjson reads in wide blocks that may run past the end of the text, so it wants spare bytes
    // there. The copy is made once, outside the timing, and its size() leaves the padding out.
    static const simdjson::padded_string padded(document());
    return padded;
}

// One parser for the whole process, its buffers allocated for the document before any timing.
simdjson::dom::parser& reused_parser() {
    static simdjson::dom::parser parser = [] {
        simdjson::dom::parser p;
        // No benchmark state exists yet to report a failure to, so the process aborts.
        if (p.allocate(padded_document().size()) != simdjson::SUCCESS) std::abort();
        return p;
    }();
    return parser;
}

void BM_SimdjsonDom(benchmark::State& state) {
    const auto& padded = padded_document();
    simdjson::dom::parser& parser = reused_parser();
    state.SetLabel(std::string(simdjson::get_active_implementation()->name()));
    vm::bench::Laps laps(state, "SimdjsonDom");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        // The element points into the parser's own buffers and holds only until the next parse.
        // The tree isn't freed per iteration, unlike the one in ParseTree.
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        bytes += padded.size();
    }
    set_bytes(state, laps, bytes);
}

// A parser per iteration: its allocation and first touch of its buffers are timed, as ours are.
void BM_SimdjsonDomFreshParser(benchmark::State& state) {
    const auto& padded = padded_document();
    vm::bench::Laps laps(state, "SimdjsonDomFreshParser");
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        laps.next();
        // Declared before root, so it is destroyed after the element that points into it. Its
        // release at the end of the body is timed too.
        auto parser = std::make_unique<simdjson::dom::parser>();
        simdjson::dom::element root;
        if (parser->parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        bytes += padded.size();
    }
    set_bytes(state, laps, bytes);
}

}  // namespace bench

// Formatting: three passes over ten million numbers. Reading: one first run and four repeats.
BENCHMARK(bench::BM_FormatF64)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ToCharsShortest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ToCharsScientific)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bench::BM_ReadRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bench::BM_SkipValue)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bench::BM_ParseTree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bench::BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bench::BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(bench::BM_SimdjsonDomFreshParser)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    // The inputs are built before any case runs, so that no case's first run follows their build.
    (void)bench::doubles();
    (void)bench::reused_parser();
    // The first two strings of each entry are the names the cases give to their Laps, not the
    // function names, so a rename has to be made in both places.
    return vm::bench::run(
        argc, argv,
        {{"FormatF64", "ToCharsShortest", "ours adds the JSON number form"},
         {"ParseTree", "SimdjsonDom", "both build a document tree"},
         {"ParseTree", "SimdjsonDomFreshParser", "both build a tree in fresh memory"},
         {"ParseTree", "NlohmannParse", "both build a document tree"},
         {"ReadRecords", "SimdjsonDom", "ours also builds the typed records"},
         {"SkipValue", "SimdjsonDom", "ours checks the syntax only, simdjson builds a tape"}});
}
