// "faces.suggest": who the unnamed faces of some photos might be, judged against the named faces of the
// library, after embedding what is still missing within a time budget. Only proposes; names nothing.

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

constexpr std::uint64_t kDefaultSuggestBudgetMs = 1'500;
constexpr std::size_t kCandidates = 3;

// A NaN or infinite value goes out as a default json::Value, since JSON has no number for it.
// Finite values widen from float to double, so 0.6f is reported as roughly 0.60000002, not 0.6.
json::Value number(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value();
}

// A missing key, a value that is not a number and a non-finite number all give the fallback
// silently; a malformed threshold or margin never fails the command.
float float_param(const json::Value& p, std::string_view key, float fallback) {
    const auto* v = p.find(key);
    if (v == nullptr || !v->is_number()) return fallback;
    const double d = v->number_as_f64();
    return std::isfinite(d) ? static_cast<float>(d) : fallback;
}

json::Value scored(const std::string& name, float score) {
    json::Value out = json::Value::object();
    out.set("name", name);
    out.set("score", number(score));
    return out;
}

}  // namespace

namespace {

// The answer, once the photos that could be were embedded.
json::Value suggestions(Session& s, const Embedded& work, std::span<const catalog::PhotoId> targets,
                        float threshold, float margin) {
    const faces::FacesState& st = faces::state(s);
    std::vector<std::pair<std::string, faces::Embedding>> gallery;
    // The gallery comes from the whole catalog, not just the targets. A face joins it only with
    // both a name and an embedding stored for its photo and rectangle, so a named face not yet
    // embedded has no say in the ranking.
    for (const auto& [id, photo] : s.catalog().photos) {
        if (photo->deleted || photo->local) continue;
        for (const auto& r : photo->meta.regions)
            if (r.kind == meta::RegionKind::face() && r.name)
                if (auto e = st.index.get(id, r.rect)) gallery.emplace_back(*r.name, std::move(e));
    }
    std::vector<matching::Named> named;
    named.reserve(gallery.size());
    // One entry per face, not per person: a name carried by five embedded faces appears five times
    // here.
    for (const auto& [name, e] : gallery) named.push_back({name, *e});

    json::Value photos = json::Value::array();
    for (const catalog::PhotoId id : targets) {
        const auto photo = s.catalog().photo(id);
        // A target no longer in the catalog is passed over, so the answer can hold fewer photos
        // than were asked for.
        if (!photo) continue;
        json::Value faces_out = json::Value::array();
        for (std::size_t i = 0; i < photo->meta.regions.size(); ++i) {
            const auto& r = photo->meta.regions[i];
            if (r.kind != meta::RegionKind::face() || r.name) continue;
            json::Value face = json::Value::object();
            // The index is the position among all regions of the photo, not among the faces
            // listed. With a named face, a non-face region and an unnamed face, the single entry
            // has index 2.
            face.set("index", static_cast<std::uint64_t>(i));
            const auto e = st.index.get(id, r.rect);
            if (!e) {
                // A face without an embedding gets only "index" and "pending"; the candidate and
                // suggestion keys are left out because nothing was ranked.
                face.set("pending", true);
                faces_out.push_back(std::move(face));
                continue;
            }
            const auto ranked = matching::rank(*e, named);
            json::Value candidates = json::Value::array();
            for (std::size_t k = 0; k < ranked.size() && k < kCandidates; ++k) {
                json::Value c = scored(ranked[k].name, ranked[k].score);
                c.set("faces", static_cast<std::uint64_t>(ranked[k].faces));
                candidates.push_back(std::move(c));
            }
            face.set("candidates", std::move(candidates));
            // The suggestion is judged on the full ranking, not on the three candidates listed
            // above. When none is made the key is still set, which tells a judged face from a
            // pending one.
            if (auto best = matching::suggest(ranked, threshold, margin)) {
                json::Value suggestion = scored(best->name, best->score);
                suggestion.set("runnerUp", best->runner_up
                                               ? scored(best->runner_up->first, best->runner_up->second)
                                               : json::Value());
                face.set("suggestion", std::move(suggestion));
            } else {
                face.set("suggestion", json::Value());
            }
            faces_out.push_back(std::move(face));
        }
        json::Value entry = json::Value::object();
        entry.set("faces", std::move(faces_out));
        entry.set("id", id.value);
        photos.push_back(std::move(entry));
    }

    json::Value pending = json::Value::array();
    // The first photos_done entries of the plan are finished and the rest are still owed: with
    // five planned and three done, the last two ids are listed.
    for (std::size_t k = work.photos_done; k < work.pending.size(); ++k)
        pending.push_back(work.pending[k].value);
    json::Value out = json::Value::object();
    out.set("galleryFaces", static_cast<std::uint64_t>(gallery.size()));
    out.set("margin", number(margin));
    out.set("model", st.index.model_id);
    out.set("pendingPhotos", std::move(pending));
    out.set("photos", std::move(photos));
    out.set("threshold", number(threshold));
    return out;
}

}  // namespace

// Everything that needs the session up front happens here: the model check, the targets, the
// limits and the embedding plan. A model error returns before any work is planned.
Expected<OffFrameWork> prepare_suggest(Session& s, const json::Value& p) {
    auto model = current_with(s, "faces.suggest", true);
    if (!model) return base::unexpected(model.error());
    drain(s);
    std::vector<catalog::PhotoId> targets = s.targets(p);
    // The caller's threshold wins, then the model's own match_cosine, then the library default.
    const float threshold = float_param(
        p, "threshold", (*model)->manifest().thresholds.match_cosine.value_or(matching::kDefaultThreshold));
    const float margin = float_param(p, "margin", matching::kDefaultMargin);
    // Shared because two closures use it in turn: the work runs the embedding on it, and the
    // finishing step takes the results out.
    auto work = std::make_shared<EmbedWork>(
        plan_embedding(s, *model, targets, budget_param(p, kDefaultSuggestBudgetMs)));
    // The work captures no session, only the plan and plain values; the finishing step receives
    // the session as an argument. take_embedding is an argument of suggestions, so it has
    // completed before the gallery is read.
    return OffFrameWork([work, targets = std::move(targets), threshold, margin]() -> FrameFinish {
        run_embedding(*work);
        return [work, targets, threshold, margin](Session& session) -> CommandResult {
            return suggestions(session, take_embedding(session, *work), targets, threshold, margin);
        };
    });
}

// Runs the same three stages back to back on the calling thread: prepare, embed, then finish with
// the session.
CommandResult suggest(Session& s, const json::Value& p) {
    auto work = prepare_suggest(s, p);
    if (!work) return base::unexpected(std::move(work.error()));
    return (*work)()(s);
}

}  // namespace vm::engine::cmd::face_recognize::indexing
