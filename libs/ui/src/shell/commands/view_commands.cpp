/*
 * Handles the view commands by changing the shared UiState and, for a few, the selection of the
 * engine session. A handler answers Done, often with a small JSON object naming the new state, or
 * Failed with a message. Starting a slideshow only records its interval and deadline in UiState.
 * slideshow_step then moves the selection when the deadline passes and asks for the next repaint.
 * The Escape logic and the handlers share the same fields, so a handler that changes the view must
 * also keep the slideshow, person and tool fields consistent with it.
 */
#include <algorithm>
#include <base/expected.hpp>
#include <catalog/people.hpp>
#include <chrono>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/shell/toast.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

// Slideshow intervals are in seconds, like the frame time they are added to; only the repaint
// request converts to milliseconds.
constexpr double kSlideshowDefault = 4.0;
constexpr double kSlideshowMin = 0.5;
constexpr double kSlideshowMax = 120.0;
constexpr double kMillisecondsPerSecond = 1000.0;

json::Value object_of(std::string_view key, json::Value value) {
    json::Value v = json::Value::object();
    v.set(std::string(key), std::move(value));
    return v;
}

// Gives JSON null for no photo, so the key stays in the answer.
json::Value id_or_null(std::optional<catalog::PhotoId> id) {
    return id ? json::Value(id->value) : json::Value();
}

// The result is dropped, so a caller that needs to know what is active reads the session again.
void select_only(engine::Session& session, catalog::PhotoId id) {
    (void)engine::cmd::library::select(session, {.ids = {id}});
}

std::string trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    // For "  Ann " the first kept index is 2 and the last is 4, so three characters are copied.
    // Blank input must return before substr, which throws when its start is npos.
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

// The Escape chain: the innermost layer that applies is undone.
void back(VelmoraApp& app) {
    UiState& s = app.state();
    if (s.dialog) {
        app.cancel_dialog();
        return;
    }
    if (s.keywordPainter) {
        s.keywordPainter.reset();
        return;
    }
    // A slideshow cannot outlive the full-screen preview, so both end in one step.
    if (s.fullscreen) {
        s.fullscreen = false;
        s.slideshow.reset();
        return;
    }
    if (s.tool != Tool::none) {
        s.tool = Tool::none;
        return;
    }
    switch (s.view) {
        case ViewMode::people:
            // Closes the open person but stays in the people view; with no person open, nothing
            // changes.
            s.person.reset();
            break;
        case ViewMode::compare:
        case ViewMode::survey:
            s.view = ViewMode::detail;
            break;
        case ViewMode::detail: {
            // The way back is taken out even when it is not followed, so it serves one step at
            // most.
            const auto ret = std::exchange(s.personReturn, std::nullopt);
            const auto active = app.session().active();
            // Returns to the person only while the photo recorded with them is still active. If
            // the user has moved on to another photo, the step leads to the grid.
            if (ret && active && active->value == ret->second) {
                s.view = ViewMode::people;
                s.person = ret->first;
            } else {
                s.view = ViewMode::photoGrid;
            }
            break;
        }
        case ViewMode::photoGrid:
        case ViewMode::squareGrid:
        case ViewMode::reference:
            break;
    }
}

}  // namespace

UiAnswer view_photo_grid(VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().view = ViewMode::photoGrid;
    return Done{};
}

UiAnswer view_square_grid(VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().view = ViewMode::squareGrid;
    return Done{};
}

UiAnswer view_grid_toggle(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Every view other than the photo grid leads to the photo grid, so from detail the square grid
    // takes two calls.
    s.view = s.view == ViewMode::photoGrid ? ViewMode::squareGrid : ViewMode::photoGrid;
    return Done{};
}

UiAnswer view_detail(VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().view = ViewMode::detail;
    return Done{};
}

UiAnswer view_focus_search(VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().focusSearch = true;
    return Done{};
}

UiAnswer view_people(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // The person being left becomes the one to scroll to; with none open, an earlier scroll target
    // is kept.
    if (s.person) s.scrollToPerson = std::exchange(s.person, std::nullopt);
    s.personReturn.reset();
    s.view = ViewMode::people;
    return Done{object_of("people", catalog::people(app.session().catalog()).size())};
}

UiAnswer view_person(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    const auto name = text_param(params, "name");
    std::string person = name ? trimmed(*name) : std::string();
    // A missing name and one made only of blanks are both refused before any state changes.
    if (person.empty()) return Failed{"view.person: missing `name`"};
    s.view = ViewMode::people;
    s.personReturn.reset();
    s.person = person;
    return Done{object_of("person", std::move(person))};
}

UiAnswer view_reference(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    engine::Session& session = app.session();
    const auto visible = session.visible();
    std::optional<catalog::PhotoId> chosen;
    // A stored reference is kept while the catalog still finds it; otherwise the active photo
    // takes its place.
    if (s.referencePhoto && session.catalog().photo(catalog::PhotoId(*s.referencePhoto)))
        chosen = catalog::PhotoId(*s.referencePhoto);
    else
        chosen = session.active();
    if (!chosen) return Failed{"select a photo to use as the reference"};
    s.referencePhoto = chosen->value;
    const auto active = session.active();
    // The reference needs a different active photo beside it. With 4, 7, 9 visible and 9 as
    // reference, there is no next photo, so 7 is selected. The size check keeps std::prev valid; a
    // reference that is hidden or alone leaves the selection as it is.
    if (!active || *active == *chosen) {
        const auto at = std::find(visible->begin(), visible->end(), *chosen);
        if (at != visible->end() && visible->size() > 1)
            select_only(session, std::next(at) != visible->end() ? *std::next(at) : *std::prev(at));
    }
    s.view = ViewMode::reference;
    json::Value v = json::Value::object();
    v.set("reference", chosen->value);
    // Read again here because the selection may just have moved.
    v.set("active", id_or_null(session.active()));
    return Done{std::move(v)};
}

UiAnswer photo_set_reference(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    engine::Session& session = app.session();
    const auto given = engine::given_photo(params, "id");
    // Without a given photo the active one is used; with neither, the reference is cleared and the
    // answer holds null.
    s.referencePhoto = given ? std::optional(given->value)
                             : (session.active() ? std::optional(session.active()->value) : std::nullopt);
    return Done{object_of("reference", s.referencePhoto ? json::Value(*s.referencePhoto) : json::Value())};
}

UiAnswer view_back(VelmoraApp& app, std::string_view, const json::Value&) {
    back(app);
    return Done{};
}

UiAnswer view_slideshow(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    // No interval gives 4 seconds, 0.1 becomes 0.5 and 600 becomes 120.
    const double interval = std::clamp(number_param(params, "interval").value_or(kSlideshowDefault),
                                       kSlideshowMin, kSlideshowMax);
    // Stepping starts from the active photo, so the first visible one is selected if there is
    // none. An empty list fails before any UiState field is touched.
    if (!app.session().active()) {
        const auto visible = app.session().visible();
        if (visible->empty()) return Failed{"no photos to show"};
        (void)app.answer("library.select",
                         engine::cmd::library::select(app.session(), {.ids = {visible->front()}}));
    }
    s.slideshow = UiState::Slideshow{interval, app.frame_time() + interval, false};
    // Needed for the show to run: slideshow_step drops it as soon as this is false.
    s.fullscreen = true;
    s.zoom = Zoom{};
    s.tool = Tool::none;
    (void)app.session().end_interaction();
    app.toast_for(std::string(kit::i18n::tr("Slideshow · Space pauses · Esc ends")), kConfirmToastSeconds);
    return Done{object_of("interval", interval)};
}

UiAnswer view_full_screen_preview(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Leaving also ends a running slideshow, while entering starts none.
    s.fullscreen = !s.fullscreen;
    if (!s.fullscreen) {
        s.slideshow.reset();
    } else {
        s.zoom = Zoom{};
        s.tool = Tool::none;
        (void)app.session().end_interaction();
    }
    return Done{object_of("fullscreen", s.fullscreen)};
}

UiAnswer view_enter_full_screen(VelmoraApp& app, std::string_view, const json::Value& params) {
    // Passes the window's real state, not the stored windowFullscreen. The full-screen preview is
    // a separate field and is not touched.
    const bool on = switch_value(params, "on", app.window_is_fullscreen());
    app.state().windowFullscreen = on;
    return Done{object_of("windowFullscreen", on)};
}

UiAnswer view_second_window(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    s.secondWindow = switch_value(params, "show", s.secondWindow);
    return Done{object_of("show", s.secondWindow)};
}

UiAnswer view_auto_advance(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.autoAdvance = !s.autoAdvance;
    app.toast_for(s.autoAdvance ? "Auto Advance On" : "Auto Advance Off", kConfirmToastSeconds);
    return Done{object_of("autoAdvance", s.autoAdvance)};
}

}  // namespace vm::ui::shell::commands

namespace vm::ui::shell::menus {

void slideshow_step(VelmoraApp& app) {
    UiState& s = app.state();
    if (!s.slideshow) return;
    if (!s.fullscreen) {
        s.slideshow.reset();
        return;
    }
    // Returns without asking for a repaint, and leaves the deadline where it was.
    if (s.slideshow->paused) return;
    const double now = app.frame_time();
    if (now >= s.slideshow->next) {
        const auto visible = app.session().visible();
        if (!visible->empty()) {
            const auto active = app.session().active();
            // A missing or hidden active photo gives end, which must not be incremented. End then
            // wraps to the front: with 4, 7, 9 visible, 9 is followed by 4.
            auto it = active ? std::find(visible->begin(), visible->end(), *active) : visible->end();
            if (it != visible->end()) ++it;
            const catalog::PhotoId next = it != visible->end() ? *it : visible->front();
            (void)app.answer("library.select", engine::cmd::library::select(app.session(), {.ids = {next}}));
        }
        // Counted from now, so a late frame does not make the show skip ahead: a deadline of 14
        // reached at 14.3 with interval 4 becomes 18.3. It also moves when nothing is visible, as
        // a past deadline would ask for a repaint with no delay each time.
        s.slideshow->next = now + s.slideshow->interval;
    }
    // Frames come without input until the next change.
    app.request_repaint_after(std::chrono::milliseconds(
        std::llround(std::max(0.0, s.slideshow->next - now) * commands::kMillisecondsPerSecond)));
}

}  // namespace vm::ui::shell::menus
