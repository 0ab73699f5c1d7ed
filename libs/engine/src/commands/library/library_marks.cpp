// Star ratings, pick flags and colour labels: one operation per target photo, in one batch.

#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <limits>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr std::int64_t kMarksMaxRating = 5;

// Builds one operation per target (no lookups, repeats kept), commits them as one batch under the
// label when there is at least one, and answers {"changed": n}.
template <class MakeOp>
CommandResult for_ids(Session& s, std::vector<catalog::PhotoId> ids, std::string_view label, MakeOp make) {
    if (!ids.empty()) {
        catalog::Op::Batch batch;
        batch.ops.reserve(ids.size());
        for (auto id : ids) batch.ops.emplace_back(make(id));
        if (auto r = s.commit(label, catalog::Op{std::move(batch)}); !r) return base::unexpected(r.error());
    }
    return count_object("changed", ids.size());
}

constexpr std::string_view kNoTargets = "no photos selected";

// The photos a mark goes on: "ids" or "id" as given (an empty list names none), else the selection's
// targets, which must hold a photo: a selection the view no longer shows marks nothing and says so.
Expected<std::vector<catalog::PhotoId>> mark_targets(Session& s, const json::Value& p) {
    const bool named = p.find("ids") != nullptr || p.find("id") != nullptr;
    std::vector<catalog::PhotoId> ids = s.targets(p);
    if (ids.empty() && !named) return base::unexpected(EngineError::message(std::string(kNoTargets)));
    return ids;
}

template <class MakeOp>
CommandResult for_targets(Session& s, const json::Value& p, std::string_view label, MakeOp make) {
    auto ids = mark_targets(s, p);
    if (!ids) return base::unexpected(std::move(ids.error()));
    return for_ids(s, std::move(*ids), label, make);
}

// "advance": true moves on like "library.next"; what the move answers is dropped.
void advance_if_asked(Session& s, const json::Value& p) {
    const json::Value* a = p.find("advance");
    if (a && a->is_bool() && a->as_bool()) (void)step(s, 1);
}

CommandResult set_flag(Session& s, const json::Value& p, std::string_view label, catalog::Flag flag) {
    return for_targets(s, p, label, [flag](catalog::PhotoId id) { return catalog::Op::SetFlag{id, flag}; });
}

// Truncated toward zero, saturating at the signed 64-bit range.
std::int64_t truncate_saturating(double v) {
    constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (v <= kLow) return std::numeric_limits<std::int64_t>::min();
    if (v >= kHigh) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

namespace {

constexpr std::string_view kRateName = "photo.rate";

// The stars on the targets, then the move on when asked.
CommandResult rate_targets(Session& s, std::int64_t stars, std::vector<catalog::PhotoId> ids, bool advance) {
    if (stars < 0 || stars > kMarksMaxRating) return base::unexpected(bad(kRateName, "rating must be 0..5"));
    auto out = for_ids(s, std::move(ids), "Set Rating", [stars](catalog::PhotoId id) {
        return catalog::Op::SetRating{id, static_cast<std::uint8_t>(stars)};
    });
    if (out && advance) (void)step(s, 1);
    return out;
}

}  // namespace

CommandResult rate(Session& s, const json::Value& p) {
    auto value = f64_req(p, "rating", kRateName);
    if (!value) return base::unexpected(value.error());
    const std::int64_t stars = truncate_saturating(*value);
    if (stars < 0 || stars > kMarksMaxRating) return base::unexpected(bad(kRateName, "rating must be 0..5"));
    const json::Value* a = p.find("advance");
    auto ids = mark_targets(s, p);
    if (!ids) return base::unexpected(std::move(ids.error()));
    return rate_targets(s, stars, std::move(*ids), a && a->is_bool() && a->as_bool());
}

CommandResult rate(Session& s, const Rate& call) {
    json::Value form = json::Value::object();
    form.set("rating", call.rating);
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const catalog::PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    if (call.advance) form.set("advance", true);
    return run_typed(s, kRateName, std::move(form), [&call](Session& session) {
        const std::int64_t stars = call.rating > static_cast<std::uint64_t>(kMarksMaxRating)
                                       ? kMarksMaxRating + 1
                                       : static_cast<std::int64_t>(call.rating);
        if (call.ids) return rate_targets(session, stars, *call.ids, call.advance);
        auto ids = mark_targets(session, json::Value::object());
        if (!ids) return CommandResult(base::unexpected(std::move(ids.error())));
        return rate_targets(session, stars, std::move(*ids), call.advance);
    });
}

CommandResult flag(Session& s, const json::Value& p) {
    std::optional<catalog::Flag> f;
    if (auto word = str_param(p, "flag")) f = catalog::parse_flag(*word);
    if (!f) return base::unexpected(bad("photo.flag", "flag must be pick|reject|none"));
    auto out = set_flag(s, p, "Set Flag", *f);
    if (out) advance_if_asked(s, p);
    return out;
}

CommandResult pick(Session& s, const json::Value& p) {
    return set_flag(s, p, "Flag as Pick", catalog::Flag::Pick);
}

CommandResult reject(Session& s, const json::Value& p) {
    return set_flag(s, p, "Flag as Reject", catalog::Flag::Reject);
}

CommandResult unflag(Session& s, const json::Value& p) {
    return set_flag(s, p, "Unflag", catalog::Flag::None);
}

CommandResult label(Session& s, const json::Value& p) {
    std::optional<catalog::ColorLabel> color;
    if (auto word = str_param(p, "label"); word && *word != "none") {
        color = catalog::parse_color_label(*word);
        if (!color) return base::unexpected(bad("photo.label", "unknown label"));
    }
    return for_targets(s, p, "Set Color Label", [color](catalog::PhotoId id) {
        return catalog::Op::SetLabel{id, color};
    });
}

}  // namespace vm::engine::cmd::library
