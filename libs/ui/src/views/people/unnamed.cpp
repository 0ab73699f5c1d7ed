/*
 * Handles the faces that have no name yet: fetches and caches their list, keeps the selection in
 * step with it, and draws the section header and the tiles. The people page calls faces once per
 * frame and passes the resulting list to section_header and to tile for each visible position.
 * Selection lives in the shared view state as keys of photo and index, so it survives a new fetch
 * that moves faces around, while the anchor for range clicks is a position in the list. A tile
 * click either accepts a suggested name or changes the selection.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <engine/session/session.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/people/people.hpp>
#include <ui/views/people/state.hpp>
#include <ui/views/people/unnamed.hpp>

#include "../../kit/json_read.hpp"
#include "../../kit/widget_paint.hpp"
#include "crop.hpp"

namespace vm::ui::views::people::unnamed {
namespace {

namespace paint = kit::widgets::paint;
using kit::json_read::bool_of;
using kit::json_read::number_of;
using kit::json_read::unsigned_of;

// Limits how often a running scan causes a new fetch; a changed catalog revision does not wait for
// it.
constexpr double kRefetchSeconds = 3.0;
constexpr float kTitleSize = 15.0f;
constexpr float kCountSize = 13.0f;
constexpr float kSubtitleSize = 12.0f;
constexpr float kStrip = 20.0f;
constexpr float kStripText = 11.5f;
constexpr float kCorner = 3.0f;
constexpr kit::Rgba kSelectedOverlay{15, 28, 55, 55};
constexpr kit::Rgba kSelectedRing{110, 160, 255};
constexpr kit::Rgba kBadge{70, 130, 255};
constexpr kit::Rgba kWhite{255, 255, 255};
constexpr kit::Rgba kStripTextColour{225, 225, 225};
constexpr std::uint8_t kStripShade = 165;

// Built from photo and index and not from the position, so a face keeps its ID when the list is
// reordered.
ImGuiID id_of(const char* kind, const UnnamedFace& f) {
    return ImGui::GetID(fmt::format("{}:{}:{}", kind, f.photo, f.index).c_str());
}

// Works as a toggle: a full selection is cleared, anything less becomes full. Comparing sizes is
// enough because faces cuts the selection down to listed faces at each fetch.
void select_all(people::State& st, const Unnamed& list) {
    const bool all = st.unnamed_selection.size() == list.faces.size();
    st.unnamed_selection.clear();
    if (all) return;
    for (const auto& f : list.faces) st.unnamed_selection.insert(f.key());
    st.focus_unnamed_name = true;
}

}  // namespace

// The order x0, y0, x1, y1 matters, since tile reads the box back by index.
std::optional<Box> rect_of(const json::Value& object) {
    const auto x0 = number_of(object.find("x0"));
    const auto y0 = number_of(object.find("y0"));
    const auto x1 = number_of(object.find("x1"));
    const auto y1 = number_of(object.find("y1"));
    if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
    return Box{*x0, *y0, *x1, *y1};
}

std::optional<UnnamedFace> face_of(const json::Value& element) {
    const auto photo = unsigned_of(element.find("photo"));
    const auto index = unsigned_of(element.find("index"));
    if (!photo || !index) return std::nullopt;
    std::optional<Box> box;
    // A "view" that lacks a corner counts as absent, and "rect" is tried next. A face with neither
    // is dropped.
    if (const json::Value* view = element.find("view")) box = rect_of(*view);
    if (!box)
        if (const json::Value* rect = element.find("rect")) box = rect_of(*rect);
    if (!box) return std::nullopt;
    UnnamedFace f;
    f.photo = *photo;
    f.index = *index;
    f.rect = *box;
    // A suggestion without a string name leaves the field empty, and the tile then has no strip to
    // accept.
    if (const json::Value* s = element.find("suggestion"))
        if (const json::Value* name = s->find("name"); name != nullptr && name->is_string())
            f.suggestion = name->as_string();
    return f;
}

Unnamed parse(const json::Value& answer) {
    Unnamed u;
    u.total = unsigned_of(answer.find("total")).value_or(0);
    u.ordered = bool_of(answer.find("ordered"));
    u.ready = bool_of(answer.find("ready"));
    if (const json::Value* list = answer.find("faces"); list != nullptr && list->is_array())
        for (const json::Value& e : list->as_array())
            if (auto f = face_of(e)) u.faces.push_back(std::move(*f));
    return u;
}

// Returns shared ownership, so the caller's list stays valid even if the cache is replaced later
// in the frame. The cached one serves while the revision matches and either the indexed count is
// unchanged or 3 seconds have not passed.
std::shared_ptr<const Unnamed> faces(shell::VelmoraApp& app, double now) {
    people::State& st = people::view_state(app);
    const std::uint64_t revision = app.session().catalog().revision;
    auto& cache = st.unnamed_cache;
    if (cache && cache->revision == revision &&
        (cache->indexed == panels::faces::scan(app).indexed_faces || now - cache->time < kRefetchSeconds))
        return cache->list;
    const auto answer = app.session().execute("faces.unnamed", json::Value::object());
    auto list = std::make_shared<const Unnamed>(parse(answer ? *answer : json::Value()));
    // Selected faces that are no longer listed are dropped here. With three selected and one of
    // them since named, two remain; an answer without faces empties the selection.
    FaceKeys kept;
    for (const auto& f : list->faces)
        if (st.unnamed_selection.contains(f.key())) kept.insert(f.key());
    st.unnamed_selection = std::move(kept);
    cache = people::State::UnnamedCache{revision, panels::faces::scan(app).indexed_faces, now, list};
    return list;
}

// The answer may list fewer faces than it counts: 200 listed out of 950 reads "200 of 950", and a
// full list shows just the total.
std::string count_text(const Unnamed& list) {
    const std::uint64_t n = list.faces.size();
    return n < list.total ? fmt::format("{} of {}", n, list.total) : std::to_string(list.total);
}

// Pending photos are mentioned only while the list is empty and recognition is ready. Once there
// are faces, the line explains how to select them instead.
std::string subtitle(const Unnamed& list, std::uint64_t pending_photos) {
    if (list.faces.empty()) {
        if (list.ready && pending_photos > 0)
            return fmt::format("Looking through your photos… {} left", pending_photos);
        if (list.ready)
            return "No unnamed faces. Faces found in your photos appear here until you name them.";
        return "Turn on face recognition in Settings to find the faces in your photos.";
    }
    if (list.ordered)
        return "Faces that look alike are next to each other. Click to select, Shift-click for a range, then "
               "type a name.";
    return "Click faces to select them, Shift-click for a range, then type a name.";
}

// A plain click toggles one face and moves the anchor there. Shift-click adds the whole range and
// leaves the anchor: with anchor 2, a click at 5 adds 2 to 5, and a later one at 8 extends to 2 to
// 8. Ranges only add, so a shorter one afterwards deselects nothing. Without an anchor, Shift has
// no effect.
void click(people::State& st, const Unnamed& list, std::size_t position, bool shift) {
    if (shift && st.unnamed_anchor) {
        const std::size_t lo = std::min(*st.unnamed_anchor, position);
        const std::size_t hi = std::max(*st.unnamed_anchor, position);
        // The anchor can come from an earlier, longer list. A range that reaches past the end is
        // ignored as a whole.
        if (hi < list.faces.size())
            for (std::size_t i = lo; i <= hi; ++i) st.unnamed_selection.insert(list.faces[i].key());
    } else if (position < list.faces.size()) {
        const FaceKey key = list.faces[position].key();
        // erase returns how many keys it removed, so zero means the face was not selected and has
        // to be added.
        if (!st.unnamed_selection.erase(key)) st.unnamed_selection.insert(key);
        st.unnamed_anchor = position;
    }
    st.focus_unnamed_name = !st.unnamed_selection.empty();
}

void section_header(shell::VelmoraApp& app, const Unnamed& list, float x, float y, float right) {
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    paint::text_at(dl, paint::semibold(), kTitleSize, x, y, "Unnamed faces", t.text_strong);
    paint::text_at(dl, paint::regular(), kCountSize, right, y, count_text(list), t.text_muted, true);
    paint::text_at(dl, paint::regular(), kSubtitleSize, x, y + 24.0f,
                   subtitle(list, panels::faces::scan(app).pending_photos), t.text_muted);
    people::State& st = people::view_state(app);
    // The button on offer depends on the list: selecting needs faces, and the way to Settings
    // appears only when there are none and recognition is not ready.
    if (!list.faces.empty()) {
        const bool all = st.unnamed_selection.size() == list.faces.size();
        ImGui::SetCursorScreenPos(paint::im(right - 130.0f, y + 12.0f));
        const bool clicked =
            ImGui::Button(all ? "Select none##unnamedAll" : "Select all##unnamedAll", paint::im(130, 22));
        kit::widgets::add(std::string_view("unnamed:selectAll"), kit::widgets::last_item());
        if (clicked) select_all(st, list);
    } else if (!list.ready) {
        ImGui::SetCursorScreenPos(paint::im(x, y + 38.0f));
        const bool clicked = ImGui::Button("Open Settings##unnamedSettings", paint::im(120, 22));
        kit::widgets::add(std::string_view("unnamed:openSettings"), kit::widgets::last_item());
        if (clicked) {
            json::Value params = json::Value::object();
            params.set("tab", "faces");
            (void)app.run("app.settings", std::move(params));
        }
    }
}

// Paint order matters: the selection tint, ring and tick go over the crop, and the suggestion
// strip goes over those, so its text stays readable on a selected face.
void tile(shell::VelmoraApp& app, const Unnamed& list, std::size_t position, const kit::Rect& sq,
          const UnnamedFace& face, float ppp) {
    people::State& st = people::view_state(app);
    const kit::Tokens t = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const kit::Rect strip{sq.min_x, sq.max_y - kStrip, sq.max_x, sq.max_y};
    // The strip lies on top of the tile: it senses first.
    std::optional<kit::Response> strip_r;
    // strip_r has a value exactly when there is a suggestion, which is why the later block can use
    // it without a test.
    if (face.suggestion) {
        strip_r = kit::interact(id_of("unnamed-accept", face), strip, kit::Sense::Click, false);
        kit::widgets::add(fmt::format("unnamed-accept:{}:{}", face.photo, face.index), strip);
    }
    const kit::Response r = kit::interact(id_of("unnamed-face", face), sq, kit::Sense::Click, false);
    kit::widgets::add(fmt::format("unnamed-face:{}:{}", face.photo, face.index), sq);
    dl.AddRectFilled(paint::im(sq.min_x, sq.min_y), paint::im(sq.max_x, sq.max_y), t.cell_fill.packed(),
                     kCorner);
    people::paint_crop(app, dl, sq, face.photo,
                       geom::Rect{face.rect[0], face.rect[1], face.rect[2], face.rect[3]}, ppp);
    const bool selected = st.unnamed_selection.contains(face.key());
    // The strip counts as part of the tile, so the outline stays while the pointer is on it.
    const bool hovered = r.hovered || (strip_r && strip_r->hovered);
    if (selected) {
        dl.AddRectFilled(paint::im(sq.min_x, sq.min_y), paint::im(sq.max_x, sq.max_y),
                         kSelectedOverlay.packed(), kCorner);
        dl.AddRect(paint::im(sq.min_x + 1, sq.min_y + 1), paint::im(sq.max_x - 1, sq.max_y - 1),
                   kSelectedRing.packed(), kCorner, 0, 2.0f);
        const ImVec2 c = paint::im(sq.min_x + 13.0f, sq.min_y + 13.0f);
        dl.AddCircleFilled(c, 9.0f, kBadge.packed());
        dl.AddLine(paint::im(c.x - 4, c.y), paint::im(c.x - 1, c.y + 3.5f), kWhite.packed(), 1.8f);
        dl.AddLine(paint::im(c.x - 1, c.y + 3.5f), paint::im(c.x + 4.5f, c.y - 3.5f), kWhite.packed(), 1.8f);
    } else if (hovered) {
        dl.AddRect(paint::im(sq.min_x + 0.5f, sq.min_y + 0.5f), paint::im(sq.max_x - 0.5f, sq.max_y - 0.5f),
                   kWhite.packed(), kCorner, 0, 1.0f);
    }
    if (face.suggestion) {
        dl.AddRectFilled(paint::im(strip.min_x, strip.min_y), paint::im(strip.max_x, strip.max_y),
                         kit::Rgba{0, 0, 0, kStripShade}.packed());
        // The question mark is added after fitting; the 18 held back leave room for it and for the
        // left inset of 5.
        const std::string shown =
            people::fit(*face.suggestion, paint::regular(), kStripText, sq.width() - 18.0f) + "?";
        paint::text_at(dl, paint::regular(), kStripText, sq.min_x + 5.0f, (strip.min_y + strip.max_y) / 2,
                       shown, kStripTextColour);
        if (strip_r->hovered)
            ImGui::SetTooltip("%s", fmt::format("Name this face {}", *face.suggestion).c_str());
    }
    // The return keeps one click from both naming the face and changing the selection. The span
    // only points at key, which lives until the call is over.
    if (strip_r && strip_r->clicked) {
        const FaceKey key = face.key();
        name(app, std::span<const FaceKey>(&key, 1), *face.suggestion);
        return;
    }
    if (r.clicked) click(st, list, position, ImGui::GetIO().KeyShift);
}

}  // namespace vm::ui::views::people::unnamed
