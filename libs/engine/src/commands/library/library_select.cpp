// Which photos are selected and which one is active: select in four modes, all, none, by marks, and
// moving through the view.

#include <fmt/format.h>

#include <algorithm>
#include <engine/commands/library/library.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <unordered_set>

#include "library_handlers.hpp"
#include "session/browser_state.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::library {

namespace {

// Highest rating select_by compares with; larger requests are lowered to it.
constexpr std::uint64_t kMaxRating = 5;

// A linear scan, fit for a single lookup; select_photos builds a hash set where it tests many ids.
bool in(const std::vector<catalog::PhotoId>& list, catalog::PhotoId id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// Flips membership id by id, in the order given. The latest id added becomes active. With 1, 2, 3
// selected and 3 active, toggling 3 leaves 1, 2 with 2 active; toggling 3 and 4 leaves 1, 2, 4
// with 4 active. An id listed twice would cancel itself, which is why select_photos drops repeats
// first.
void toggle(Selection& selection, const std::vector<catalog::PhotoId>& ids) {
    for (auto id : ids) {
        auto at = std::find(selection.ids.begin(), selection.ids.end(), id);
        if (at != selection.ids.end()) {
            selection.ids.erase(at);
            // Only losing the active photo moves the active mark, to the last id still selected.
            // Removing another photo leaves it where it is.
            if (selection.active == id) {
                if (selection.ids.empty())
                    selection.active.reset();
                else
                    selection.active = selection.ids.back();
            }
        } else {
            selection.ids.push_back(id);
            selection.active = id;
        }
    }
}

namespace {

constexpr std::string_view kSelectName = "library.select";

// Pairs a mode with its word. The one table serves both directions, select_mode_named and word_of,
// so a new mode needs a single row here.
struct ModeWord {
    std::string_view word;
    SelectMode mode;
};
constexpr ModeWord kModeWords[] = {{"replace", SelectMode::Replace},
                                   {"add", SelectMode::Add},
                                   {"toggle", SelectMode::Toggle},
                                   {"range", SelectMode::Range}};

// Gives an empty word for a mode that has no row in the table.
std::string_view word_of(SelectMode mode) {
    for (const ModeWord& m : kModeWords)
        if (m.mode == mode) return m.word;
    return {};
}

// The selection the call asks for; a mode word that names no mode (`unknown`) is refused once the photos are
// checked and the interaction ended, as the JSON command always did.
CommandResult select_photos(Session& s, const Select& call, std::optional<std::string_view> unknown) {
    constexpr std::string_view name = kSelectName;
    // Copied because the call is const and repeats are about to be taken out.
    std::vector<catalog::PhotoId> ids = call.ids;
    drop_repeats(ids);  // each photo is selected once
    // The ids are checked before anything changes, so one missing photo refuses the whole call and
    // leaves the selection as it was.
    for (auto id : ids)
        if (!s.catalog().photo(id))
            return base::unexpected(bad(name, fmt::format("no such photo {}", id.value)));
    if (call.active && !s.catalog().photo(*call.active))
        return base::unexpected(bad(name, fmt::format("no such photo {}", call.active->value)));
    if (auto r = s.end_interaction(); !r) return base::unexpected(r.error());
    if (unknown) return base::unexpected(bad(name, fmt::format("unknown mode `{}`", *unknown)));
    // Edited as a copy; the session sees the new selection in one step at the end.
    Selection selection = s.selection();
    // A typed call may leave the mode out, which means replace.
    switch (call.mode.value_or(SelectMode::Replace)) {
        case SelectMode::Replace:
            selection.ids = ids;
            // An active photo named by the caller is taken as given, even when it is not among
            // `ids`. This is the only mode that uses `call.active`; the others check that it
            // exists and then leave it aside.
            if (call.active)
                selection.active = call.active;
            else if (!ids.empty())
                selection.active = ids.front();
            else
                selection.active.reset();
            break;
        case SelectMode::Add: {
            // The set answers membership quickly while the vector keeps the order of selection.
            std::unordered_set<catalog::PhotoId> held(selection.ids.begin(), selection.ids.end());
            for (auto id : ids) {
                if (held.insert(id).second) selection.ids.push_back(id);
                // Active moves to the id even if it was selected already, so the last one given
                // ends up active. With no ids the selection stays unchanged.
                selection.active = id;
            }
            break;
        }
        case SelectMode::Toggle:
            toggle(selection, ids);
            break;
        case SelectMode::Range:
            // A range needs one end point, so only the first id counts and further ones are
            // ignored. It is laid over the photos as currently shown, hence the visible list.
            if (!ids.empty()) {
                auto shown = s.visible();
                selection.extend_to(ids.front(), *shown);
            }
            break;
    }
    BrowserState{s}.select(std::move(selection));
    EditState{s}.clear_edit_marks();
    // Counted from the session after the change, not from the local copy, which has been moved
    // away.
    return count_object("selected", s.selection().ids.size());
}

}  // namespace

// An unknown word gives nothing, and the caller decides how to refuse it.
std::optional<SelectMode> select_mode_named(std::string_view word) {
    for (const ModeWord& m : kModeWords)
        if (m.word == word) return m.mode;
    return std::nullopt;
}

CommandResult select(Session& s, const json::Value& p) {
    Select call;
    call.ids = given_photos(p, "ids").value_or(std::vector<catalog::PhotoId>{});
    call.active = given_photo(p, "active");
    // Kept as a named local because select_photos receives a view of its text.
    const std::string word = str_param(p, "mode").value_or("replace");
    call.mode = select_mode_named(word);
    // The unknown word is passed on rather than refused here, so a missing photo is still the
    // error reported first.
    if (!call.mode) return select_photos(s, call, word);
    return select_photos(s, call, std::nullopt);
}

// The typed form of the command. It writes out the parameters the JSON form would read, and hands
// them to run_typed together with the work itself, which uses the typed call directly and parses
// nothing back.
CommandResult select(Session& s, const Select& call) {
    json::Value form = json::Value::object();
    json::Value ids = json::Value::array();
    for (const catalog::PhotoId id : call.ids) ids.push_back(id.value);
    form.set("ids", std::move(ids));
    // Optional parts are left out when unset, so the written form means the same as the call: a
    // missing mode reads as replace.
    if (call.active) form.set("active", call.active->value);
    if (call.mode) form.set("mode", word_of(*call.mode));
    return run_typed(s, kSelectName, std::move(form),
                     [&call](Session& session) { return select_photos(session, call, std::nullopt); });
}

CommandResult select_all(Session& s, const json::Value&) {
    auto shown = s.visible();
    Selection selection = s.selection();
    // The active photo stays active if it is in the view; otherwise the first one shown takes
    // over, or none when the view is empty.
    const bool keep = selection.active && in(*shown, *selection.active);
    selection.ids = *shown;
    if (!keep) {
        if (shown->empty())
            selection.active.reset();
        else
            selection.active = shown->front();
    }
    BrowserState{s}.select(std::move(selection));
    return count_object("selected", s.selection().ids.size());
}

// Narrows the selection to the active photo rather than emptying it, so there is still a current
// photo afterwards. The list ends up empty only when nothing was active.
CommandResult select_none(Session& s, const json::Value&) {
    Selection selection = s.selection();
    selection.ids.clear();
    if (selection.active) selection.ids.push_back(*selection.active);
    BrowserState{s}.select(std::move(selection));
    return json::Value();
}

// Selects the shown photos that meet the given marks. Flag, rating and label combine: a photo must
// pass each one given, and at least one has to be given.
CommandResult select_by(Session& s, const json::Value& p) {
    constexpr std::string_view name = "library.selectBy";
    std::optional<catalog::Flag> flag;
    if (const json::Value* f = p.find("flag")) {
        // A flag that is not a text leaves `flag` unset, so it meets the same refusal as an
        // unknown word.
        if (f->is_string()) flag = catalog::flag_from_word(f->as_string());
        if (!flag) return base::unexpected(bad(name, "flag is pick, reject or none"));
    }
    std::optional<std::uint8_t> rating;
    // The cap comes before the narrowing to eight bits: 260 becomes 5, where the bare cast would
    // give 4.
    if (auto n = whole(p.find("rating"))) rating = static_cast<std::uint8_t>(std::min(*n, kMaxRating));
    // Only "eq" and "lte" are told apart below; other words behave like "gte".
    const std::string op = str_param(p, "ratingOp").value_or("gte");
    // Kept apart from `label` because "none" is a condition of its own: it asks for photos without
    // a label, while no label parameter asks nothing about labels.
    bool label_given = false;
    std::optional<catalog::ColorLabel> label;
    if (auto word = str_param(p, "label")) {
        if (*word != "none") {
            label = catalog::label_from_word(*word);
            if (!label) return base::unexpected(bad(name, fmt::format("unknown label `{}`", *word)));
        }
        label_given = true;
    }
    if (!label_given && !flag && !rating)
        return base::unexpected(bad(name, "give flag, rating and/or label"));
    const json::Value* add = p.find("add");
    std::vector<catalog::PhotoId> list;
    // When adding, the list starts with the current selection, including photos the view does not
    // show. Otherwise it starts empty.
    if (add && add->is_bool() && add->as_bool()) list = s.selection().ids;
    auto shown = s.visible();
    for (auto id : *shown) {
        // Photos already in the list are passed over without testing their marks, so adding makes
        // no duplicates.
        if (in(list, id)) continue;
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        if (flag && photo->flag != *flag) continue;
        if (rating) {
            // For a rating of 3, "eq" keeps exactly 3, "lte" keeps 3 and below, and the rest keep
            // 3 and above.
            if (op == "eq" ? photo->rating != *rating
                           : (op == "lte" ? photo->rating > *rating : photo->rating < *rating))
                continue;
        }
        if (label_given && photo->label != label) continue;
        list.push_back(id);
    }
    Selection selection = s.selection();
    selection.ids = std::move(list);
    // The active photo must be part of the result. If it dropped out, the first selected photo
    // takes its place, or none when nothing matched.
    if (!selection.active || !in(selection.ids, *selection.active)) {
        if (selection.ids.empty())
            selection.active.reset();
        else
            selection.active = selection.ids.front();
    }
    BrowserState{s}.select(std::move(selection));
    return count_object("selected", s.selection().ids.size());
}

// Moves the active photo by `delta` places in the view and selects it alone. An empty view gives
// null and changes nothing.
CommandResult step(Session& s, std::int64_t delta) {
    auto shown = s.visible();
    if (shown->empty()) return json::Value();
    // Stays 0 when no photo is active or the active one is not shown, so the first step in either
    // direction lands on the first photo.
    std::size_t place = 0;
    if (s.selection().active) {
        auto at = std::find(shown->begin(), shown->end(), *s.selection().active);
        if (at != shown->end()) {
            const auto last = static_cast<std::int64_t>(shown->size()) - 1;
            // Signed arithmetic and the clamp stop the move at the ends without wrapping: from
            // place 0 a step of -1 gives -1, clamped to 0; in a view of five, place 4 plus 1 stays
            // 4.
            const std::int64_t moved = std::clamp<std::int64_t>(at - shown->begin() + delta, 0, last);
            place = static_cast<std::size_t>(moved);
        }
    }
    // A failure here returns before the selection moves.
    if (auto r = s.end_interaction(); !r) return base::unexpected(r.error());
    const catalog::PhotoId id = (*shown)[place];
    // Replaces a multiple selection with this one photo.
    s.select(Selection::single(id));
    EditState{s}.clear_edit_marks();
    // count_object serves here to carry the id under "active"; the number is not a count.
    return count_object("active", id.value);
}

CommandResult next(Session& s, const json::Value&) {
    return step(s, 1);
}

CommandResult previous(Session& s, const json::Value&) {
    return step(s, -1);
}

}  // namespace vm::engine::cmd::library
