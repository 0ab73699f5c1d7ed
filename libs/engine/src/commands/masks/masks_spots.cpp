// Spot removal: dust search, adding, selecting, editing, new sources and deletion.

#include <algorithm>
#include <cmath>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <pipeline/dust.hpp>
#include <pipeline/plan.hpp>
#include <pipeline/render.hpp>
#include <pipeline/spots.hpp>
#include <preview/job.hpp>

#include "masks_handlers.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::masks {

namespace {

// The dust search's render fits this square.
constexpr std::uint64_t kDustSide = 1600;
constexpr double kDefaultSensitivity = 50.0;
// The range spot sizes are clamped to, whether a size comes from a call or from the dust search.
constexpr double kSizeMin = 0.001;
constexpr double kSizeMax = 0.25;
constexpr double kPercentMax = 100.0;
constexpr double kSpotSize = 0.02;
constexpr double kSpotFeather = 50.0;
constexpr double kSpotOpacity = 100.0;

// The active photo's id with a private copy of its settings. Commands edit the copy and hand it to
// `set_develop` under the same id, so returning early discards the changes.
struct Active {
    catalog::PhotoId id;
    dev::DevelopSettings settings;
};

Expected<Active> spot_active_copy(const Session& s, std::string_view command) {
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    if (!p) return base::unexpected(bad(command, "no active photo"));
    return Active{p->id, p->develop ? *p->develop : dev::DevelopSettings{}};
}

// Counts in place, without copying the settings. It gives 0 with no active photo and for a photo
// without settings, so a range check against it refuses each index in those cases.
std::size_t spot_count(const Session& s) {
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    return p && p->develop ? p->develop->spots.size() : 0;
}

// Has three outcomes: an error for a mode that cannot be read, an empty optional when none is
// given, and the mode itself. The callers decide what an absent mode means: `spot_add` uses Remove
// and `spot_update` leaves the spot's mode alone.
Expected<std::optional<dev::SpotMode>> mode_param(const json::Value& params, std::string_view command) {
    const json::Value* v = params.find("mode");
    if (!v) return std::optional<dev::SpotMode>();
    auto m = json::from_value<dev::SpotMode>(*v, json::Road::Tree);
    if (!m) return base::unexpected(bad(command, m.error().to_string()));
    return std::optional<dev::SpotMode>(*m);
}

json::Value index_reply(std::size_t index) {
    json::Value out = json::Value::object();
    out.set("index", index);
    return out;
}

}  // namespace

Expected<std::size_t> spot_index(const Session& s, const json::Value& params, std::string_view command) {
    return spot_index(s, index_param(params, "index"), command);
}

Expected<std::size_t> spot_index(const Session& s, std::optional<std::uint64_t> index,
                                 std::string_view command) {
    // The selection stands in for a missing index only; an index that is given but wrong does not
    // fall back to it.
    if (!index && s.selected_spot()) index = *s.selected_spot();
    if (!index) return base::unexpected(bad(command, "no spot selected (give `index`)"));
    // The selected index is checked like a given one, so on success the result is a valid position
    // in the spots as they are stored now.
    if (*index >= spot_count(s)) return base::unexpected(bad(command, "no such spot"));
    return static_cast<std::size_t>(*index);
}

// Finds a place to copy from for `spot`, staying off `avoid` when one is given. An empty result
// can mean that the photo's source could not be had or that no place was found; callers cannot
// tell which.
std::optional<geom::Point> pick_source(Session& s, catalog::PhotoId photo,
                                       const dev::DevelopSettings& settings, const dev::Spot& spot,
                                       std::optional<geom::Point> avoid) {
    auto source = s.source_now(photo, 0);
    if (!source) return std::nullopt;
    return pipeline::spots::pick_source(**source, s.source_info(photo), settings, spot, avoid);
}

// Renders the photo small, looks for dust in the result and, unless told not to, adds a Heal spot
// for each find. The finds are listed in the reply either way.
CommandResult find_dust(Session& s, const json::Value& params) {
    constexpr std::string_view name = "spot.findDust";
    auto copy = spot_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    auto job = s.build_job(copy->id, kDustSide, kDustSide, false, false, false, 0);
    if (!job) return base::unexpected(bad(name, "no photo"));
    // `run` is called on the moved job, which is used up by it.
    auto rendered = std::move(*job).run();
    if (!rendered.outcome) return base::unexpected(bad(name, rendered.outcome.error()));
    const double sensitivity = number(params, "sensitivity").value_or(kDefaultSensitivity);
    // Must come before `accept` below, which takes `rendered` away together with its image.
    const auto found = pipeline::dust::detect(rendered.outcome->image, static_cast<float>(sensitivity));
    // The source the render decoded stays in the media cache for the next search and the views.
    s.accept(std::move(rendered));
    json::Value list = json::Value::array();
    for (const auto& d : found) {
        json::Value spot = json::Value::object();
        spot.set("x", d.x);
        spot.set("y", d.y);
        spot.set("size", d.size);
        list.push_back(std::move(spot));
    }
    json::Value out = json::Value::object();
    out.set("spots", std::move(list));
    // Only an explicit false keeps the finds from being added. With nothing found the call also
    // ends here, so no edit is recorded for an unchanged photo.
    if (flag(params, "add") == std::optional(false) || found.empty()) {
        out.set("added", 0);
        return out;
    }
    for (const auto& d : found) {
        dev::Spot spot;
        spot.mode = dev::SpotMode::Heal;
        spot.points = {geom::Point{d.x, d.y}};
        // The stored size is clamped, while the list in the reply keeps the size as detected:
        // 0.0004 is reported as such and stored as 0.001.
        spot.size = std::clamp(d.size, kSizeMin, kSizeMax);
        spot.feather = kSpotFeather;
        spot.opacity = kSpotOpacity;
        // Picked before the push, against settings that already hold the spots added in earlier
        // rounds.
        spot.source_offset = pick_source(s, copy->id, copy->settings, spot, std::nullopt);
        copy->settings.spots.push_back(std::move(spot));
    }
    // One change covers the whole batch, so the spots are stored together or not at all.
    if (auto r = s.set_develop(copy->id, std::move(copy->settings), "Find Dust Spots"); !r)
        return base::unexpected(r.error());
    out.set("added", found.size());
    return out;
}

// Adds one spot, which may have several points, and selects it. Size, feather and opacity are
// clamped, not refused.
CommandResult spot_add(Session& s, const json::Value& params) {
    constexpr std::string_view name = "spot.add";
    auto mode = mode_param(params, name);
    if (!mode) return base::unexpected(mode.error());
    const json::Value* given = params.find("points");
    std::vector<geom::Point> targets = given ? points(*given) : std::vector<geom::Point>{};
    // A missing list and one that yields no points get the same answer.
    if (targets.empty()) return base::unexpected(bad(name, "missing points"));
    dev::Spot spot;
    spot.mode = mode->value_or(dev::SpotMode::Remove);
    spot.points = std::move(targets);
    spot.size = std::clamp(number(params, "size").value_or(kSpotSize), kSizeMin, kSizeMax);
    spot.feather = std::clamp(number(params, "feather").value_or(kSpotFeather), 0.0, kPercentMax);
    spot.opacity = std::clamp(number(params, "opacity").value_or(kSpotOpacity), 0.0, kPercentMax);
    spot.source_offset = pair(params, "source");
    auto copy = spot_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    // A source in the call is used as it is. Otherwise one is picked, and if that fails the spot
    // is still added, with its source left empty.
    if (!spot.source_offset)
        spot.source_offset = pick_source(s, copy->id, copy->settings, spot, std::nullopt);
    const std::size_t index = copy->settings.spots.size();
    copy->settings.spots.push_back(std::move(spot));
    if (auto r = s.set_develop(copy->id, std::move(copy->settings), "Remove"); !r)
        return base::unexpected(r.error());
    // The selection changes after the edit has gone through, when the index has become a valid
    // one.
    EditState{s}.set_selected_spot(static_cast<std::uint32_t>(index));
    return index_reply(index);
}

// Selects the spot at `index`, or clears the selection when no index is read. This changes the
// edit state and not the photo's settings.
CommandResult spot_select(Session& s, const json::Value& params) {
    constexpr std::string_view name = "spot.select";
    json::Value out = json::Value::object();
    if (const auto index = index_param(params, "index")) {
        if (*index >= spot_count(s)) return base::unexpected(bad(name, "no such spot"));
        EditState{s}.set_selected_spot(static_cast<std::uint32_t>(*index));
        out.set("activeSpot", *index);
        return out;
    }
    EditState{s}.set_selected_spot(std::nullopt);
    // An explicit null tells the caller that nothing is selected.
    out.set("activeSpot", json::Value());
    return out;
}

namespace {

constexpr std::string_view kSpotUpdateName = "spot.update";

// The edit of a spot, its mode read already.
CommandResult edit_spot(Session& s, const SpotEdit& call) {
    constexpr std::string_view name = kSpotUpdateName;
    auto index = spot_index(s, call.index, name);
    if (!index) return base::unexpected(index.error());
    auto copy = spot_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    // In range because `spot_index` has checked the index against the same photo's stored spots.
    dev::Spot& spot = copy->settings.spots[*index];
    // A pair or a number that is not finite is null in the JSON form, which leaves it out.
    const auto finite = [](const std::optional<geom::Point>& p) {
        return p && std::isfinite(p->x) && std::isfinite(p->y) ? p : std::nullopt;
    };
    const auto number_of = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
    // Shifts each target point by the same amount and leaves the source offset as it is.
    if (const auto d = finite(call.move))
        for (auto& p : spot.points) p = geom::Point{p.x + d->x, p.y + d->y};
    if (const auto d = finite(call.source)) spot.source_offset = *d;
    // Runs after `source`, so a call with both adds them up: source (0.1, 0) and move_source
    // (0.02, 0) store (0.12, 0). A spot without an offset starts from (0, 0).
    if (const auto d = finite(call.move_source)) {
        const geom::Point was = spot.source_offset.value_or(geom::Point{0.0, 0.0});
        spot.source_offset = geom::Point{was.x + d->x, was.y + d->y};
    }
    // Absent values leave the spot's own unchanged, and given ones are clamped: a size of 0.4
    // becomes 0.25.
    if (const auto v = number_of(call.size)) spot.size = std::clamp(*v, kSizeMin, kSizeMax);
    if (const auto v = number_of(call.feather)) spot.feather = std::clamp(*v, 0.0, kPercentMax);
    if (const auto v = number_of(call.opacity)) spot.opacity = std::clamp(*v, 0.0, kPercentMax);
    if (call.mode) spot.mode = *call.mode;
    if (auto r = s.set_develop(copy->id, std::move(copy->settings), "Edit Spot"); !r)
        return base::unexpected(r.error());
    return index_reply(*index);
}

}  // namespace

// The JSON road: it reads the parameters into a `SpotEdit` and lets `edit_spot` do the work, so
// both forms of the command share one set of rules.
CommandResult spot_update(Session& s, const json::Value& params) {
    constexpr std::string_view name = kSpotUpdateName;
    SpotEdit call;
    call.index = index_param(params, "index");
    // The spot is checked before the mode, as the call does.
    if (auto index = spot_index(s, call.index, name); !index) return base::unexpected(index.error());
    auto mode = mode_param(params, name);
    if (!mode) return base::unexpected(mode.error());
    call.mode = *mode;
    call.move = pair(params, "move");
    call.source = pair(params, "source");
    call.move_source = pair(params, "moveSource");
    call.size = number(params, "size");
    call.feather = number(params, "feather");
    call.opacity = number(params, "opacity");
    return edit_spot(s, call);
}

// The typed road. The JSON form is made for `run_typed`, while the edit itself uses `call`
// directly. The callback holds `call` by reference, so it must not be kept beyond this call.
CommandResult spot_update(Session& s, const SpotEdit& call) {
    json::Value form = json::Value::object();
    if (call.index) form.set("index", *call.index);
    const std::pair<std::string_view, const std::optional<geom::Point>*> pairs[] = {
        {"move", &call.move}, {"source", &call.source}, {"moveSource", &call.move_source}};
    // Fields that are absent are left out of the form, since a missing key means no change.
    for (const auto& [key, p] : pairs)
        if (*p) form.set(std::string(key), point_form(**p));
    const std::pair<std::string_view, std::optional<double>> numbers[] = {
        {"size", call.size}, {"feather", call.feather}, {"opacity", call.opacity}};
    for (const auto& [key, v] : numbers)
        if (v) form.set(std::string(key), *v);
    if (call.mode) form.set("mode", json::to_value(*call.mode));
    return run_typed(s, kSpotUpdateName, std::move(form),
                     [&call](Session& session) { return edit_spot(session, call); });
}

// Gives a spot another source than its present one and returns the new offset. If none is found,
// the command fails and the old source stays.
CommandResult spot_refresh_source(Session& s, const json::Value& params) {
    constexpr std::string_view name = "spot.refreshSource";
    auto index = spot_index(s, params, name);
    if (!index) return base::unexpected(index.error());
    auto copy = spot_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    const dev::Spot& spot = copy->settings.spots[*index];
    // The present offset is passed as the one to avoid; without it the search could settle on the
    // same place again.
    const auto next = pick_source(s, copy->id, copy->settings, spot, spot.source_offset);
    if (!next) return base::unexpected(bad(name, "no other source fits in the photo"));
    // The settings are read anew after the pick, so the new offset goes into a fresh copy and not
    // into the one the search worked from.
    auto again = spot_active_copy(s, name);
    if (!again) return base::unexpected(again.error());
    again->settings.spots[*index].source_offset = *next;
    if (auto r = s.set_develop(again->id, std::move(again->settings), "Refresh Source"); !r)
        return base::unexpected(r.error());
    json::Value out = index_reply(*index);
    json::Value source = json::Value::array();
    source.push_back(next->x);
    source.push_back(next->y);
    out.set("source", std::move(source));
    return out;
}

// Deletes the spot given, or the selected one. Spots after it move down by one: deleting 1 of 0,
// 1, 2 turns 2 into 1.
CommandResult spot_delete(Session& s, const json::Value& params) {
    constexpr std::string_view name = "spot.delete";
    auto index = spot_index(s, params, name);
    if (!index) return base::unexpected(index.error());
    auto copy = spot_active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    auto& spots = copy->settings.spots;
    spots.erase(spots.begin() + static_cast<std::ptrdiff_t>(*index));
    if (auto r = s.set_develop(copy->id, std::move(copy->settings), "Delete Spot"); !r)
        return base::unexpected(r.error());
    // Told after the edit has been accepted, with the index the spot had before it was erased,
    // since the edit state holds a selected position of its own.
    EditState{s}.spot_deleted(*index);
    return json::Value();
}

}  // namespace vm::engine::cmd::masks
