// "faces.evaluate": leave-one-out over the library's named faces, to show how well the chosen model
// tells its people apart and which suggestion threshold to trust. Only counts; changes no name.

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/commands/faces/face_recognize.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/matching.hpp>
#include <faces/runtime.hpp>
#include <json/value.hpp>

#include "faces/session_state.hpp"

namespace vm::engine::cmd::face_recognize::indexing {

namespace matching = vm::faces::matching;

namespace {

// One hour in milliseconds.
constexpr std::uint64_t kMaxEvaluateBudgetMs = 3'600'000;
constexpr std::int64_t kDefaultBurstSecs = 5;
// Seven days in seconds.
constexpr std::int64_t kMaxBurstSecs = 604'800;
constexpr std::size_t kMaxThresholds = 64;
// The default sweep multiplies the whole steps 4 to 16 by 0.05, giving 13 thresholds from 0.20 to
// 0.80. Multiplying a counter avoids the rounding error that repeated adding would build up.
constexpr int kFirstStep = 4;
constexpr int kLastStep = 16;
constexpr float kStep = 0.05F;
constexpr double kThousand = 1000.0;

// One face that has both a name and a stored embedding. It serves as the query once and as a
// possible match for the others.
struct NamedFace {
    std::optional<std::int64_t> captured;
    std::string name;
    faces::Embedding embedding;
    catalog::PhotoId photo;
};

// The tally for one threshold: how many queries got a suggestion, and how many of those
// suggestions bore the right name.
struct SweepEntry {
    float threshold = 0.0F;
    std::uint64_t suggested = 0;
    std::uint64_t correct = 0;
};

// Folds ASCII letters only, so "Anna" equals "ANNA" but "É" and "é" differ. The sizes are compared
// first because this form of std::equal reads as many characters from `b` as `a` has.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return base::ascii_lower(x) == base::ascii_lower(y);
           });
}

// Rounds to three decimals, so 2 of 3 gives 0.667. A zero whole gives null, which keeps "nothing
// to measure" apart from a true share of 0.
json::Value share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return json::Value();
    return json::Value(std::round(static_cast<double>(part) / static_cast<double>(whole) * kThousand) /
                       kThousand);
}

// Whole numbers are brought into 0 to 604,800, so -3 becomes 0. Other types, fractions included,
// give the default of 5.
std::int64_t burst_param(const json::Value& p) {
    const auto* v = p.find("burstSecs");
    if (v == nullptr) return kDefaultBurstSecs;
    if (v->kind() == json::Kind::U64)
        return static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_u64(), kMaxBurstSecs));
    if (v->kind() == json::Kind::I64) return std::clamp<std::int64_t>(v->as_i64(), 0, kMaxBurstSecs);
    return kDefaultBurstSecs;
}

std::vector<SweepEntry> sweep_param(const json::Value& p) {
    std::vector<SweepEntry> out;
    if (const auto* v = p.find("thresholds"); v != nullptr && v->is_array())
        for (const auto& e : v->as_array()) {
            // The cap counts accepted values. Entries that are not finite numbers are skipped
            // without using up a place.
            if (out.size() == kMaxThresholds) break;
            if (e.is_number() && std::isfinite(e.number_as_f64()))
                out.push_back({static_cast<float>(e.number_as_f64())});
        }
    // Also reached when a list was given but held no usable number.
    if (out.empty())
        for (int i = kFirstStep; i <= kLastStep; ++i) out.push_back({static_cast<float>(i) * kStep});
    return out;
}

using Scope = std::optional<std::unordered_set<catalog::PhotoId>>;

// The answer, once the photos that could be were embedded.
json::Value evaluation(Session& s, const Embedded& work, std::int64_t burst, float margin,
                       std::vector<SweepEntry> sweep, const Scope& scope) {
    // Gathers the named faces that have an embedding, lets each in turn play the unknown face
    // against the rest, and counts how often the right name comes out. Time grows with the square
    // of the number of named faces.
    const faces::FacesState& st = faces::state(s);
    std::vector<NamedFace> named;
    for (const auto& [id, photo] : s.catalog().photos) {
        // An absent scope means the whole library, whereas an empty one excludes every photo.
        if (photo->deleted || photo->local || (scope && !scope->contains(id))) continue;
        const std::optional<std::int64_t> captured =
            photo->captured ? capture_secs(*photo->captured) : std::nullopt;
        for (const auto& r : photo->meta.regions)
            if (r.kind == meta::RegionKind::face() && r.name)
                if (auto e = st.index.get(id, r.rect)) named.push_back({captured, *r.name, std::move(e), id});
    }

    std::uint64_t queries = 0;
    std::uint64_t unmatchable = 0;
    std::uint64_t hits = 0;
    std::vector<matching::Named> others;
    for (const NamedFace& q : named) {
        others.clear();
        bool matchable = false;
        for (const NamedFace& n : named) {
            // Removes the query itself as well as the other faces of its photo.
            if (n.photo == q.photo) continue;
            // Shots from the same burst are nearly alike and would make the test too easy. With a
            // burst of 5, captures at 100 and 105 seconds exclude each other and 106 stays in. If
            // either time is unknown, the face stays in.
            if (q.captured && n.captured && std::llabs(*q.captured - *n.captured) <= burst) continue;
            others.push_back({n.name, *n.embedding});
            matchable = matchable || same_name(n.name, q.name);
        }
        // Without another face of the same name no right answer exists, so this query enters
        // neither precision nor recall and is counted on its own.
        if (!matchable) {
            ++unmatchable;
            continue;
        }
        ++queries;
        // Ranked once per query, since the ranking does not depend on the threshold. The sweep
        // below reuses it.
        const auto ranked = matching::rank(*q.embedding, others);
        // Looks at the best match whatever its score, so `top1` judges the model apart from
        // threshold and margin.
        if (!ranked.empty() && same_name(ranked.front().name, q.name)) ++hits;
        for (SweepEntry& entry : sweep)
            if (auto suggestion = matching::suggest(ranked, entry.threshold, margin)) {
                ++entry.suggested;
                if (same_name(suggestion->name, q.name)) ++entry.correct;
            }
    }

    json::Value rows = json::Value::array();
    for (const SweepEntry& entry : sweep) {
        json::Value row = json::Value::object();
        row.set("correct", entry.correct);
        // With 10 queries, 8 suggestions and 6 of them right, precision is 6 / 8 = 0.75 and recall
        // is 6 / 10 = 0.6.
        row.set("precision", share(entry.correct, entry.suggested));
        row.set("recall", share(entry.correct, queries));
        row.set("suggested", entry.suggested);
        row.set("threshold", static_cast<double>(entry.threshold));
        rows.push_back(std::move(row));
    }
    json::Value out = json::Value::object();
    out.set("burstSecs", burst);
    out.set("margin", static_cast<double>(margin));
    out.set("model", st.index.model_id);
    out.set("namedFaces", static_cast<std::uint64_t>(named.size()));
    // An unsigned subtraction, which relies on `photos_done` not exceeding the planned photos.
    out.set("pendingPhotos", static_cast<std::uint64_t>(work.pending.size() - work.photos_done));
    out.set("queries", queries);
    out.set("sweep", std::move(rows));
    out.set("top1", share(hits, queries));
    out.set("unmatchable", unmatchable);
    return out;
}

}  // namespace

// Splits the command into three stages: planning here with the session, embedding in the returned
// function without it, and a final function that takes the session again to store the results and
// count.
Expected<OffFrameWork> prepare_evaluate(Session& s, const json::Value& p) {
    auto model = current_with(s, "faces.evaluate", true);
    if (!model) return base::unexpected(model.error());
    drain(s);
    const std::int64_t burst = burst_param(p);
    float margin = matching::kDefaultMargin;
    if (const auto* v = p.find("margin"); v != nullptr && v->is_number())
        margin = static_cast<float>(v->number_as_f64());
    std::vector<SweepEntry> sweep = sweep_param(p);
    const std::uint64_t budget = budget_param(p, 0, kMaxEvaluateBudgetMs);

    Scope scope;
    // Any other value of `scope` is ignored and means the whole library.
    if (const auto* v = p.find("scope"); v != nullptr && v->is_string() && v->as_string() == "visible") {
        const auto shown = s.visible();
        scope.emplace(shown->begin(), shown->end());
    }
    // Shared ownership lets the embedding stage and the finishing stage work on the same object,
    // even after the first closure is gone. The plan gets a pointer to the local `scope`, which is
    // moved away below, so it must not hold on to it.
    auto work = std::make_shared<EmbedWork>(plan_embedding(s, *model, {}, budget, scope ? &*scope : nullptr));
    return OffFrameWork(
        [work, burst, margin, sweep = std::move(sweep), scope = std::move(scope)]() -> FrameFinish {
            run_embedding(*work);
            return [work, burst, margin, sweep, scope](Session& session) -> CommandResult {
                // take_embedding is an argument, so it has run by the time evaluation() starts
                // reading the index.
                return evaluation(session, take_embedding(session, *work), burst, margin, sweep, scope);
            };
        });
}

// Runs the three stages back to back on the calling thread: prepare, embed, finish.
CommandResult evaluate(Session& s, const json::Value& p) {
    auto work = prepare_evaluate(s, p);
    if (!work) return base::unexpected(std::move(work.error()));
    return (*work)()(s);
}

}  // namespace vm::engine::cmd::face_recognize::indexing
