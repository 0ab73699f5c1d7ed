// "photo.analyze" and "library.findSimilar": culling on the smallest decoded sources.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <engine/commands/faces/cull.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <meta/datetime.hpp>
#include <pipeline/cull.hpp>
#include <preview/render_keys.hpp>
#include <type_traits>
#include <utility>

#include "session/browser_state.hpp"
#include "session/work_state.hpp"

namespace vm::engine::cmd::cull {

namespace pc = pipeline::cull;

namespace {

// Both commands decode at this tier, so the signatures they compare come from the same size of
// source.
constexpr std::uint8_t kSmallestTier = 0;
// `signature_of` keeps its results in `WorkState`, so the type stored there and the pipeline's
// type must be one and the same.
static_assert(std::is_same_v<pc::Signature, WorkState<Session>::Signature>);

// One photo whose source could be decoded, as it passes through sorting, grouping and flagging in
// `analyzed`.
struct Record {
    catalog::PhotoId id;
    // Capture time in seconds, empty when the photo has none or it can't be parsed. Such a photo
    // is scored but never grouped.
    std::optional<std::int64_t> key;
    float sharpness = 0.0F;
    float clipped = 0.0F;
    pc::Signature signature{};
    // Numbered from 1, and empty for a photo that stands alone.
    std::optional<std::uint32_t> group;
    bool best = false;
};

// JSON has no NaN or infinity, so such a score is sent as null.
json::Value number(float v) {
    return std::isfinite(v) ? json::Value(static_cast<double>(v)) : json::Value();
}

constexpr std::string_view kAnalyzeName = "photo.analyze";

// The shared body of the JSON and the typed command. It scores each photo, sorts by time, links
// neighbours into groups, marks the sharpest of each group, and commits scores and flags together.
CommandResult analyzed(Session& s, const Analyze& call) {
    std::vector<catalog::PhotoId> photos;
    // A single selected photo does not narrow the work: without `ids`, it takes two or more
    // selected photos to leave out the rest of the view.
    if (call.ids || s.selection().ids.size() > 1) {
        photos = typed_targets(s, call.ids);
    } else {
        const auto view = s.visible();
        photos.assign(view->begin(), view->end());
    }
    std::optional<float> reject_below;
    if (call.reject_below) reject_below = static_cast<float>(*call.reject_below);
    const bool pick_best = call.pick_best.value_or(false);

    std::vector<Record> records;
    json::Value failed = json::Value::array();
    for (const catalog::PhotoId id : photos) {
        // A photo that can't be decoded is reported as an [id, reason] pair and drops out, so its
        // stored analysis and flag stay as they are.
        auto source = s.source_now(id, kSmallestTier);
        if (!source) {
            json::Value pair = json::Value::array();
            pair.push_back(id.value);
            pair.push_back(source.error());
            failed.push_back(std::move(pair));
            continue;
        }
        const auto photo = s.catalog().photo(id);
        Record r;
        r.id = id;
        if (photo && photo->captured) r.key = capture_secs(*photo->captured);
        r.sharpness = pc::sharpness(**source);
        r.clipped = pc::clipped(**source);
        r.signature = pc::signature(**source);
        records.push_back(r);
    }
    // Grouping compares only neighbours, so it depends on this order: by capture time, then id,
    // with undated photos at the end. The first test settles the mixed case, so after it both keys
    // are present or both are absent.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.key.has_value() != b.key.has_value()) return a.key.has_value();
        if (a.key && *a.key != *b.key) return *a.key < *b.key;
        return a.id < b.id;
    });

    std::uint32_t groups = 0;
    // Groups grow as chains, each shot compared with the one before it and not with the first.
    // With the 10 s limit given in the help text, look-alike shots at 0, 8 and 16 s form one group
    // although the ends are 16 s apart. An unlike shot in between breaks the chain.
    for (std::size_t i = 1; i < records.size(); ++i) {
        Record& prev = records[i - 1];
        Record& cur = records[i];
        if (!prev.key || !cur.key) continue;
        const std::int64_t gap = *cur.key - *prev.key;
        if (gap > kGroupSeconds || gap < -kGroupSeconds) continue;
        // Negated so that a similarity of NaN does not link the two photos.
        if (!(pc::similarity(prev.signature, cur.signature) >= kGroupSimilarity)) continue;
        // A number is handed out only once a second photo joins, so no group has a single member.
        // The first group gets 1.
        if (!prev.group) prev.group = ++groups;
        cur.group = prev.group;
    }
    // One slot more than there are groups lets the group number serve as the index. Slot 0 stays
    // empty, which the loop below allows for.
    std::vector<std::optional<std::size_t>> best_of(groups + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i].group) continue;
        auto& best = best_of[*records[i].group];
        // Only a strictly higher score replaces the best, so on a tie the earlier shot wins: of
        // 40, 55 and 55 the second is marked.
        if (!best || records[i].sharpness > records[*best].sharpness) best = i;
    }
    for (const auto& best : best_of)
        if (best) records[*best].best = true;

    std::vector<catalog::Op> ops;
    std::uint64_t rejected = 0;
    std::uint64_t picked = 0;
    json::Value rows = json::Value::array();
    for (const Record& r : records) {
        // Written for every scored photo, also one without a group, so a group or best mark from
        // an earlier run is replaced.
        ops.push_back(
            catalog::Op::SetAnalysis{r.id, catalog::Analysis{r.sharpness, r.clipped, r.group, r.best}});
        const auto photo = s.catalog().photo(r.id);
        const catalog::Flag flag = photo ? photo->flag : catalog::Flag::None;
        // Rejection goes first, so the best of a group is not picked when it is below the limit.
        // It also overrides an existing pick, whereas picking touches only photos without a flag.
        // The limit is tested against the unrounded score, and the counters count only flags that
        // change.
        if (reject_below && r.sharpness < *reject_below) {
            if (flag != catalog::Flag::Reject) {
                ops.push_back(catalog::Op::SetFlag{r.id, catalog::Flag::Reject});
                ++rejected;
            }
        } else if (pick_best && r.best && flag == catalog::Flag::None) {
            ops.push_back(catalog::Op::SetFlag{r.id, catalog::Flag::Pick});
            ++picked;
        }
        json::Value row = json::Value::object();
        row.set("best", r.best);
        row.set("clipped", number(r.clipped));
        row.set("group", r.group ? json::Value(std::uint64_t{*r.group}) : json::Value());
        row.set("id", r.id.value);
        row.set("sharpness", number(rounded(r.sharpness, kSharpnessScale)));
        rows.push_back(std::move(row));
    }
    // Scores and flags go into one batch and so one undo step. With no decoded photo there is
    // nothing to commit.
    if (!ops.empty())
        if (auto committed = s.commit("Assisted Culling", catalog::Op::Batch{std::move(ops)}); !committed)
            return base::unexpected(committed.error());
    json::Value out = json::Value::object();
    out.set("failed", std::move(failed));
    out.set("groups", std::uint64_t{groups});
    out.set("photos", std::move(rows));
    out.set("picked", picked);
    out.set("rejected", rejected);
    return out;
}

// The photos a JSON command names ("ids", else "id" while two or more photos are selected) are read as
// it runs, since which key counts depends on the selection then.
CommandResult analyze(Session& s, const json::Value& p) {
    Analyze call;
    if (p.find("ids") != nullptr || s.selection().ids.size() > 1) call.ids = s.targets(p);
    // A `rejectBelow` or `pickBest` of the wrong type is treated as not given.
    if (const auto* v = p.find("rejectBelow"); v != nullptr && v->is_number())
        call.reject_below = v->number_as_f64();
    if (const auto* v = p.find("pickBest"); v != nullptr && v->is_bool()) call.pick_best = v->as_bool();
    return analyzed(s, call);
}

// The photo's signature, or why its picture could not be read (empty for a photo that does not exist).
base::expected<pc::Signature, std::string> signature_of(Session& s, catalog::PhotoId id) {
    const auto photo = s.catalog().photo(id);
    // The empty text is the mark by which `find_similar` knows there is no reason to add to its
    // message.
    if (!photo) return base::unexpected(std::string());
    const std::string key = preview::keys::identity_text(*photo);  // the signature cache key
    // A kept signature spares decoding the photo again. Only successes are kept, so a photo that
    // could not be read is tried anew next time.
    if (const auto* kept = WorkState{s}.signature(key)) return *kept;
    auto source = s.source_now(id, kSmallestTier);
    if (!source) return base::unexpected(std::move(source.error()));
    const pc::Signature signature = pc::signature(**source);
    WorkState{s}.keep_signature(key, signature);
    return signature;
}

CommandResult find_similar(Session& s, const json::Value& p) {
    constexpr std::string_view name = "library.findSimilar";
    std::optional<catalog::PhotoId> reference = given_photo(p, "id");
    // The active photo steps in only when `id` yields no photo, and only if it is still in the
    // catalog.
    if (const auto active = s.active(); !reference && active && s.catalog().photo(*active))
        reference = *active;
    if (!reference) return base::unexpected(bad(name, "no photo"));
    float threshold = kDefaultSimilarity;
    if (const auto* v = p.find("similarity"); v != nullptr && v->is_number())
        threshold = static_cast<float>(v->number_as_f64());
    const auto* filter_param = p.find("filter");
    // Filtering is on unless `filter` is the boolean false; a value of another type leaves it on.
    const bool filter = filter_param == nullptr || !filter_param->is_bool() || filter_param->as_bool();

    const auto wanted = signature_of(s, *reference);
    if (!wanted) {
        constexpr std::string_view kUnreadable = "can't read the photo";
        return base::unexpected(bad(name, wanted.error().empty()
                                              ? std::string(kUnreadable)
                                              : fmt::format("{}: {}", kUnreadable, wanted.error())));
    }
    // The ids are gathered first so that the catalog is not being iterated while `signature_of`
    // works on the session. The reference photo is not left out and can appear among the results.
    std::vector<catalog::PhotoId> candidates;
    for (const auto& [id, photo] : s.catalog().photos)
        if (!photo->deleted && !photo->local) candidates.push_back(id);
    std::vector<std::pair<catalog::PhotoId, float>> kept;
    for (const catalog::PhotoId id : candidates) {
        const auto signature = signature_of(s, id);
        // An unreadable candidate is skipped without a word, while an unreadable reference fails
        // the command above.
        if (!signature) continue;
        const float similarity = pc::similarity(*wanted, *signature);
        if (similarity >= threshold) kept.emplace_back(id, similarity);
    }
    // The stable sort leaves photos of equal similarity in the order the catalog gave them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (filter) {
        std::vector<catalog::PhotoId> only;
        only.reserve(kept.size());
        for (const auto& [id, similarity] : kept) only.push_back(id);
        // The view gets the ids in order of similarity. This happens even when nothing matched,
        // with an empty list.
        BrowserState{s}.show_only(std::move(only));
    }
    json::Value rows = json::Value::array();
    for (const auto& [id, similarity] : kept) {
        json::Value row = json::Value::object();
        row.set("id", id.value);
        // Rounded for the answer only; the threshold and the sort above used the full value.
        row.set("similarity", number(rounded(similarity, kSimilarityScale)));
        rows.push_back(std::move(row));
    }
    json::Value out = json::Value::object();
    out.set("photos", std::move(rows));
    return out;
}

}  // namespace

CommandResult analyze_photos(Session& s, const Analyze& call) {
    json::Value form = json::Value::object();
    // An absent `ids` is left out of the form, while an empty list is written as an empty array,
    // because the two select different photos.
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const catalog::PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    if (call.pick_best) form.set("pickBest", *call.pick_best);
    if (call.reject_below) form.set("rejectBelow", *call.reject_below);
    return run_typed(s, kAnalyzeName, std::move(form),
                     [&call](Session& session) { return analyzed(session, call); });
}

float rounded(float v, float scale) {
    // With a scale of 10, 12.36 becomes 123.6, then 124, then 12.4. Halves round away from zero.
    return std::round(v * scale) / scale;
}

std::optional<std::int64_t> capture_secs(std::string_view captured) {
    auto parsed = meta::DateTime::parse_iso(captured);
    if (!parsed) return std::nullopt;
    // Dropping the offset compares shots by the clock time written in them: 12:00+02:00 and 12:00
    // with no offset give the same number. Otherwise shots of one burst, some with an offset and
    // some without, could land hours apart and not be grouped.
    parsed->offset_minutes.reset();
    return parsed->unix_seconds();
}

// `kAnalyzeName` is also the name `analyze_photos` runs under, so both forms count as one command.
std::vector<CommandSpec> specs() {
    return {
        {.name = "library.findSimilar",
         .title = "Find Similar Photos",
         .menu = {"Photo"},
         .params = "{id?, similarity?: 0..1 (0.8), filter?: bool (true)} — photos that look like the active "
                   "one (composition and tones), most similar first; filters the view to them (Clear Filters "
                   "to go back) → {photos: [{id, similarity}]}",
         .available = &always,
         .run = &find_similar,
         .journal = true},
        {.name = kAnalyzeName,
         .title = "Assisted Culling",
         .params =
             "{ids?, rejectBelow?: sharpness 0..100, pickBest?: bool} — score the selected photos (else all "
             "in view) for focus (0..100) and clipping, group look-alike shots taken within 10 s and mark "
             "the sharpest of each; optionally reject blurry photos and pick each group's best; one undo "
             "step → {photos: [{id, sharpness, clipped, group, best}], groups, rejected, picked}",
         .available = &always,
         .run = &analyze,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::cull
