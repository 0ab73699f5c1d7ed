/*
 * Holds the logic behind the Compare and Survey views: which photos they show and how steps, swaps
 * and promotions move through them. Compare works on a remembered pair in the app's state, which
 * compare_pair checks or rebuilds and select_pair stores together with the session's selection.
 * Survey stores no list; it is derived from the selection on each call. Both step through the list
 * as currently shown and stop at its ends.
 */
#include <algorithm>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/compare/compare.hpp>

namespace vm::ui::views::compare {
namespace {

constexpr std::string_view kNothing = "nothing to compare";

bool usable(engine::Session& session, catalog::PhotoId id) {
    const auto photo = session.catalog().photo(id);
    return photo && !photo->deleted;
}

// The list the window shows, as the filmstrip shows it: a new order of a large library is made off the
// frame thread meanwhile.
std::vector<catalog::PhotoId> visible(shell::VelmoraApp& app) {
    const auto list = app.session().shown_in_frame(app.repainter()).second;
    return list ? *list : std::vector<catalog::PhotoId>{};
}

std::optional<std::size_t> position(const std::vector<catalog::PhotoId>& list, catalog::PhotoId id) {
    const auto it = std::find(list.begin(), list.end(), id);
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

// Signed arithmetic lets a step go below zero before it is clamped: from 0 by -1 gives 0, and from
// 4 by 1 in a list of 5 stays at 4. The size must not be zero, so callers check for an empty list
// first.
std::size_t clamped(std::size_t from, int delta, std::size_t size) {
    const auto target = static_cast<std::int64_t>(from) + delta;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(target, 0, static_cast<std::int64_t>(size) - 1));
}

json::Value pair_json(catalog::PhotoId select, catalog::PhotoId candidate) {
    json::Value v = json::Value::object();
    v.set("select", select.value);
    v.set("candidate", candidate.value);
    return v;
}

}  // namespace

// Returns the remembered pair while its photos differ, exist and are not deleted, even if the
// current list no longer shows them. Otherwise it builds a new pair and stores it, so a call can
// change the state.
std::optional<Pair> compare_pair(shell::VelmoraApp& app) {
    engine::Session& session = app.session();
    auto& remembered = app.state().compareIds;
    if (remembered && remembered->first != remembered->second && usable(session, remembered->first) &&
        usable(session, remembered->second))
        return remembered;
    const auto shown = visible(app);
    const auto active = session.active();
    // Without an active photo the list is known to hold something from here on, so front() is
    // valid.
    if (shown.empty() && !active) return std::nullopt;
    const catalog::PhotoId select = active ? *active : shown.front();
    std::optional<catalog::PhotoId> candidate;
    for (const auto id : session.selection().ids)
        if (id != select) {
            candidate = id;
            break;
        }
    // With no second selected photo the neighbour in the list is taken, the next one before the
    // previous: in 10, 20, 30 a select of 20 gets 30, and a select of 30 gets 20. A select outside
    // the list gets none.
    if (!candidate) {
        if (const auto at = position(shown, select)) {
            if (*at == 0) {
                if (shown.size() > 1) candidate = shown[1];
            } else {
                candidate = *at + 1 < shown.size() ? shown[*at + 1] : shown[*at - 1];
            }
        }
    }
    if (!candidate) return std::nullopt;
    remembered = Pair{select, *candidate};
    return remembered;
}

// Sets the remembered pair and the session's selection together, so that the two agree; active
// should be one of the two photos.
void select_pair(shell::VelmoraApp& app, catalog::PhotoId select, catalog::PhotoId candidate,
                 catalog::PhotoId active) {
    app.state().compareIds = Pair{select, candidate};
    (void)engine::cmd::library::select(app.session(), {.ids = {select, candidate}, .active = active});
}

Answer enter_compare(shell::VelmoraApp& app) {
    // Forgets the old pair first, otherwise compare_pair would return it and ignore what is
    // selected now.
    app.state().compareIds.reset();
    const auto pair = compare_pair(app);
    if (!pair) return base::unexpected(std::string("Compare needs at least two photos"));
    app.state().view = shell::ViewMode::compare;
    select_pair(app, pair->first, pair->second, pair->second);
    return pair_json(pair->first, pair->second);
}

// The candidate becomes the select, and the photo after it in the list becomes the new candidate,
// or the one before it at the end. In 10, 20, 30 the pair 10 and 20 becomes 20 and 30, while 10
// and 30 becomes 30 and 20. On refusal the pair stays as it was.
Answer make_select(shell::VelmoraApp& app) {
    const auto pair = compare_pair(app);
    if (!pair) return base::unexpected(std::string(kNothing));
    const auto shown = visible(app);
    const catalog::PhotoId old = pair->second;
    const std::size_t from = position(shown, old).value_or(0);
    std::optional<catalog::PhotoId> next;
    for (std::size_t i = from + 1; i < shown.size() && !next; ++i)
        if (shown[i] != old) next = shown[i];
    for (std::size_t i = std::min(from, shown.size()); i-- > 0 && !next;)
        if (shown[i] != old) next = shown[i];
    if (!next) return base::unexpected(std::string("no next photo"));
    select_pair(app, old, *next, *next);
    return pair_json(old, *next);
}

Answer swap(shell::VelmoraApp& app) {
    const auto pair = compare_pair(app);
    if (!pair) return base::unexpected(std::string(kNothing));
    // The active photo stays active although its role changes.
    select_pair(app, pair->second, pair->first, app.session().active().value_or(pair->second));
    return json::Value();
}

Answer compare_step(shell::VelmoraApp& app, int delta) {
    const auto pair = compare_pair(app);
    if (!pair) return base::unexpected(std::string(kNothing));
    auto others = visible(app);
    // Taking the select out makes a step pass over it: in 10, 20, 30 with select 20, one step from
    // candidate 10 lands on 30.
    std::erase(others, pair->first);
    if (others.empty()) return json::Value();
    const std::size_t at = position(others, pair->second).value_or(0);
    const catalog::PhotoId candidate = others[clamped(at, delta, others.size())];
    select_pair(app, pair->first, candidate, candidate);
    json::Value v = json::Value::object();
    v.set("candidate", candidate.value);
    return v;
}

// Selected photos in the shown order come first, then selected ones the list does not show, in
// selection order. The active photo stands in when that gives nothing, and the result is cut to
// kSurveyMax.
std::vector<catalog::PhotoId> survey_photos(shell::VelmoraApp& app) {
    engine::Session& session = app.session();
    const auto& selected = session.selection().ids;
    std::vector<catalog::PhotoId> out;
    for (const auto id : visible(app))
        if (session.selection().contains(id)) out.push_back(id);
    for (const auto id : selected)
        if (std::find(out.begin(), out.end(), id) == out.end() && session.catalog().photo(id))
            out.push_back(id);
    if (out.empty())
        if (const auto active = session.active()) out.push_back(*active);
    if (out.size() > kSurveyMax) out.resize(kSurveyMax);
    return out;
}

Answer survey_step(shell::VelmoraApp& app, int delta) {
    const auto photos = survey_photos(app);
    if (photos.empty()) return json::Value();
    engine::Session& session = app.session();
    const auto active = session.active();
    const std::size_t at = active ? position(photos, *active).value_or(0) : 0;
    const catalog::PhotoId next = photos[clamped(at, delta, photos.size())];
    // Keeps the selected ids and moves just the active photo, so the surveyed set does not change.
    session.select(engine::Selection{session.selection().ids, next});
    json::Value v = json::Value::object();
    v.set("active", next.value);
    return v;
}

std::optional<catalog::PhotoId> active_target(shell::VelmoraApp& app) {
    const shell::ViewMode view = app.state().view;
    if (view != shell::ViewMode::compare && view != shell::ViewMode::survey) return std::nullopt;
    return app.session().active();
}

// Points a command at the active photo in Compare and Survey, where several photos are selected at
// once. Ids given by the caller win, null parameters become an object, and other non-object
// parameters are left alone.
void target_active(shell::VelmoraApp& app, json::Value& params) {
    const auto active = active_target(app);
    if (!active) return;
    if (params.is_null()) params = json::Value::object();
    if (!params.is_object() || params.find("ids") != nullptr) return;
    json::Array ids(1);
    ids.front() = json::Value(active->value);
    params.set("ids", json::Value(std::move(ids)));
}

void advance(shell::VelmoraApp& app) {
    switch (app.state().view) {
        case shell::ViewMode::compare:
            (void)compare_step(app, 1);
            break;
        case shell::ViewMode::survey:
            (void)survey_step(app, 1);
            break;
        default:
            (void)app.session().execute("library.next", json::Value::object());
            break;
    }
}

}  // namespace vm::ui::views::compare
