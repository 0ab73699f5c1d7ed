// Round trips through the engine session on the synthetic 100,000-photo library, each including
// the persistence that follows an outermost command (the journal append with its data sync).
//
//   Select     a selection change run as a command step (active photo switched, automatic version
//              check, persist)
//   Rate       a rating change committed as one undo step and appended to the journal
//   QueryView  "catalog.query" of the current view after a change (the view is recomputed)
//   QueryRated "catalog.query" with a filter (rating at least 3) and a sort, first 200 summaries
//   QueryByDate "catalog.query" of every photo in the default order, without the view's stacks

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <engine/session.hpp>
#include <filesystem>
#include <fstream>
#include <laps.hpp>
#include <synthetic_library.hpp>

namespace {

using namespace vm;
namespace fs = std::filesystem;

struct Fixture {
    fs::path dir;
    std::unique_ptr<engine::Session> session;
    std::vector<catalog::PhotoId> ids;

    Fixture() {
        dir = fs::temp_directory_path() / fmt::format("vm-engine-bench-{}.vmlx", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        catalog::synthetic::Options options;
        if (const char* n = std::getenv("VM_BENCH_PHOTOS")) {  // a smaller library for quick checks
            options.photos = std::strtoull(n, nullptr, 10);
            options.stacks = options.photos / 30;
        }
        auto lib = catalog::synthetic::make_library(options);
        std::ofstream(dir / "catalog.snap", std::ios::binary) << catalog::synthetic::snapshot_text(lib, 0);
        session = std::make_unique<engine::Session>();
        auto opened = session->open_library(dir);
        if (!opened) throw std::runtime_error(opened.error().to_string());
        for (const auto& [id, photo] : session->catalog.photos) ids.push_back(id);
    }
    ~Fixture() {
        session.reset();
        fs::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

engine::CommandResult select_step(engine::Session& s, catalog::PhotoId id) {
    return s.run_command("library.select", json::Value::object(),
                         [id](engine::Session& x) -> engine::CommandResult {
                             x.selection = engine::Selection::single(id);
                             return json::Value();
                         });
}

engine::CommandResult rate_step(engine::Session& s, catalog::PhotoId id, std::uint8_t rating) {
    return s.run_command(
        "photo.rate", json::Value::object(), [=](engine::Session& x) -> engine::CommandResult {
            if (auto r = x.commit("Rate", catalog::Op{catalog::Op::SetRating{id, rating}}); !r)
                return base::unexpected(r.error());
            return json::Value();
        });
}

void BM_Select(benchmark::State& state) {
    auto& f = fixture();
    bench::Laps laps(state, "Select");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        if (!select_step(*f.session, f.ids[(i++ * 7919) % f.ids.size()])) {
            state.SkipWithError("select failed");
            break;
        }
    }
    laps.done();
}

void BM_Rate(benchmark::State& state) {
    auto& f = fixture();
    bench::Laps laps(state, "Rate");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        if (!rate_step(*f.session, f.ids[(i * 104729) % f.ids.size()], static_cast<std::uint8_t>(i % 6))) {
            state.SkipWithError("rate failed");
            break;
        }
        ++i;
    }
    laps.done();
}

void BM_QueryView(benchmark::State& state) {
    auto& f = fixture();
    bench::Laps laps(state, "QueryView");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        laps.pause();
        (void)rate_step(*f.session, f.ids[(i++ * 31) % f.ids.size()], 2);  // the view is stale again
        laps.resume();
        auto r = f.session->execute("catalog.query", json::Value::object());
        if (!r || r->find("total")->as_u64() == 0) {
            state.SkipWithError("query failed");
            break;
        }
    }
    laps.done();
}

// One catalog query with the same parameters, over and over.
void query_loop(benchmark::State& state, const char* name, std::string_view params_text) {
    auto& f = fixture();
    auto params = json::parse(params_text);
    bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        auto r = f.session->execute("catalog.query", *params);
        if (!r) {
            state.SkipWithError("query failed");
            break;
        }
    }
    laps.done();
}

void BM_QueryRated(benchmark::State& state) {
    query_loop(state, "QueryRated", R"({"filter":{"rating":3},"sort":{"key":"fileName","ascending":true}})");
}

// The same query as the view's, without the view's stack arrangement: {"sort": {}}.
void BM_QueryByDate(benchmark::State& state) {
    query_loop(state, "QueryByDate", R"({"sort":{}})");
}

BENCHMARK(BM_Select)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryRated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryByDate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
