// Round trips through the engine session on the synthetic 100,000-photo library, each including
// the persistence that follows an outermost command (the journal append with its data sync).
//
//   Select     a selection change run as a command step (active photo switched, automatic version
//              check, persist)
//   Rate       a rating change committed as one undo step and appended to the journal
//   QueryView  "catalog.query" of the current view after a change (the view is recomputed)
//   QueryRated "catalog.query" with a filter (rating at least 3) and a sort, first 200 summaries
//   QueryByDate "catalog.query" of every photo in the default order, without the view's stacks
//
// The library commands, each through Session::execute with its persistence:
//   RateOne         "photo.rate" of one photo
//   Rate10k         "photo.rate" of 10,000 photos (one batch, one undo step)
//   Delete10k       "photo.delete" of 10,000 photos (the first photo in view is selected after it)
//   SetMeta10k      "photo.setMeta" adding a keyword to 10,000 photos
//   AddToAlbum10k   "album.addPhotos" of 10,000 photos into an album (taken out again untimed)
//   Source          "library.source", all photos and picks in turn
//   Filter          "library.filter", rating at least 3 and no rating test in turn
//   EmptyDeleted10k "library.emptyRecentlyDeleted" of 10,000 photos in Recently Deleted
//   UndoEmpty10k    "edit.undo" of that removal

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <laps.hpp>
#include <library_on_disk.hpp>
#include <synthetic_library.hpp>
#include <unordered_set>

namespace {

using namespace vm;
namespace fs = std::filesystem;

struct Fixture : bench::LibraryOnDisk {
    std::vector<catalog::PhotoId> ids;

    Fixture() : LibraryOnDisk("vm-engine-bench", catalog::synthetic::options_from_env()) {
        for (const auto& [id, photo] : session->catalog().photos) ids.push_back(id);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

engine::CommandResult select_step(engine::Session& s, catalog::PhotoId id) {
    return s.run_command("library.select", json::Value::object(),
                         [id](engine::Session& x) -> engine::CommandResult {
                             x.select(engine::Selection::single(id));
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

// The parameters {"ids": [10,000 photos spread over the library]} with `extra` merged in; with
// `unstacked`, photos in no stack (the synthetic stacks overlap, which the catalog refuses to edit).
json::Value ten_thousand(std::string_view extra, bool unstacked = false) {
    constexpr std::size_t kCount = 10'000;
    auto& f = fixture();
    std::unordered_set<catalog::PhotoId> stacked;
    if (unstacked)
        for (const auto& [id, stack] : f.session->catalog().stacks)
            stacked.insert(stack.photos.begin(), stack.photos.end());
    json::Array ids;
    const std::size_t step = std::max<std::size_t>(1, f.ids.size() / (kCount + stacked.size()));
    for (std::size_t i = 0; i < f.ids.size() && ids.size() < kCount; i += step)
        if (!stacked.contains(f.ids[i])) ids.emplace_back(f.ids[i].value);
    json::Value params = *json::parse(extra);
    params.set("ids", std::move(ids));
    return params;
}

bool run_ok(std::string_view command, const json::Value& params) {
    auto r = fixture().session->execute(command, params);
    if (!r) fmt::print(stderr, "{}: {}\n", command, r.error().to_string());
    return r.has_value();
}

// One library command over and over, with an untimed step after each (none when `after` is empty).
void command_loop(benchmark::State& state, const char* name, std::string_view command,
                  const json::Value& params, std::string_view after = {},
                  const json::Value& after_params = json::Value::object()) {
    bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        if (!run_ok(command, params)) {
            state.SkipWithError("command failed");
            break;
        }
        if (!after.empty()) {
            laps.pause();
            const bool ok = run_ok(after, after_params);
            laps.resume();
            if (!ok) {
                state.SkipWithError("follow-up failed");
                break;
            }
        }
    }
    laps.done();
}

void BM_RateOne(benchmark::State& state) {
    auto& f = fixture();
    bench::Laps laps(state, "RateOne");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        json::Value params = json::Value::object();
        params.set("rating", static_cast<std::uint64_t>(i % 6));
        params.set("ids", json::Array{json::Value(f.ids[(i * 104729) % f.ids.size()].value)});
        if (!run_ok("photo.rate", params)) {
            state.SkipWithError("rate failed");
            break;
        }
        ++i;
    }
    laps.done();
}

void BM_Rate10k(benchmark::State& state) {
    command_loop(state, "Rate10k", "photo.rate", ten_thousand(R"({"rating":4})"));
}

void BM_Delete10k(benchmark::State& state) {
    command_loop(state, "Delete10k", "photo.delete", ten_thousand("{}"), "photo.restore", ten_thousand("{}"));
}

void BM_SetMeta10k(benchmark::State& state) {
    command_loop(state, "SetMeta10k", "photo.setMeta", ten_thousand(R"({"addKeywords":["bench"]})"),
                 "photo.setMeta", ten_thousand(R"({"removeKeywords":["bench"]})"));
}

void BM_AddToAlbum10k(benchmark::State& state) {
    auto made = fixture().session->execute("album.create", *json::parse(R"({"name":"Bench"})"));
    if (!made) {
        state.SkipWithError("album.create failed");
        return;
    }
    const std::uint64_t album = made->find("id")->as_u64();
    json::Value params = ten_thousand("{}");
    params.set("id", album);
    command_loop(state, "AddToAlbum10k", "album.addPhotos", params, "album.removePhotos", params);
}

void BM_Source(benchmark::State& state) {
    const json::Value kinds[] = {*json::parse(R"({"kind":"picks"})"), *json::parse(R"({"kind":"all"})")};
    bench::Laps laps(state, "Source");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        if (!run_ok("library.source", kinds[i++ % 2])) {
            state.SkipWithError("source failed");
            break;
        }
    }
    laps.done();
}

void BM_Filter(benchmark::State& state) {
    const json::Value filters[] = {*json::parse(R"({"rating":3})"), *json::parse(R"({"rating":0})")};
    bench::Laps laps(state, "Filter");
    std::size_t i = 0;
    for (auto _ : state) {
        laps.next();
        if (!run_ok("library.filter", filters[i++ % 2])) {
            state.SkipWithError("filter failed");
            break;
        }
    }
    laps.done();
}

// Removing 10,000 photos from Recently Deleted for good, or undoing that, with the rest untimed.
void empty_loop(benchmark::State& state, const char* name, bool time_undo) {
    const json::Value ids = ten_thousand("{}", true);
    const json::Value none = json::Value::object();
    json::Value one = json::Value::object();
    one.set("ids", json::Array{ids.find("ids")->as_array().front()});
    bench::Laps laps(state, name);
    for (auto _ : state) {
        laps.next();
        laps.pause();
        bool ok = run_ok("photo.delete", ids);
        if (time_undo) ok = ok && run_ok("library.emptyRecentlyDeleted", none);
        laps.resume();
        ok = ok && run_ok(time_undo ? "edit.undo" : "library.emptyRecentlyDeleted", none);
        laps.pause();
        if (!time_undo) ok = ok && run_ok("edit.undo", none);
        ok = ok && run_ok("library.select", one) &&
             run_ok("photo.restore", ids);  // emptying clears the selection
        laps.resume();
        if (!ok) {
            state.SkipWithError("emptying failed");
            break;
        }
    }
    laps.done();
}

void BM_EmptyDeleted10k(benchmark::State& state) {
    empty_loop(state, "EmptyDeleted10k", false);
}

void BM_UndoEmpty10k(benchmark::State& state) {
    empty_loop(state, "UndoEmpty10k", true);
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
BENCHMARK(BM_RateOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rate10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetMeta10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddToAlbum10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Source)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyDeleted10k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoEmpty10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
