/*
 * Draws the page of one person: the confirmed faces, then a "More" grid of candidates that look
 * alike. On each frame show gets a parsed PersonPage from page_for, which asks the session only
 * when its cache is out of date, then leaves out hidden candidates and paints the rows in view.
 * Every tile reports what was clicked as a TileAction, and show carries it out once the scroll
 * area is closed. Confirming and opening go through app commands, while hiding only adds a key to
 * the shared view state.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <engine/session/session.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/people/people.hpp>
#include <ui/views/people/person.hpp>
#include <ui/views/people/state.hpp>

#include "../../kit/json_read.hpp"
#include "../../kit/widget_paint.hpp"
#include "crop.hpp"

namespace vm::ui::views::people::person {
namespace {

namespace paint = kit::widgets::paint;
using kit::json_read::bool_of;
using kit::json_read::number_of;
using kit::json_read::unsigned_of;

// While a scan keeps adding faces, the page is fetched again at most once in this time.
constexpr double kRefetchSeconds = 1.0;
constexpr float kCorner = 3.0f;
constexpr float kHeadingSize = 15.0f;
constexpr float kNoteSize = 12.0f;
constexpr float kMoreTop = 56.0f;
constexpr float kConfirmedExtra = 32.0f;
constexpr kit::Rgba kWhite{255, 255, 255};
constexpr kit::Rgba kBadgeFill{26, 26, 26, 220};

// Takes a pointer so that the result of find can be passed straight in. A box needs all four
// corners; one missing number discards it.
std::optional<geom::Rect> box_of(const json::Value* o) {
    if (o == nullptr) return std::nullopt;
    const auto x0 = number_of(o->find("x0"));
    const auto y0 = number_of(o->find("y0"));
    const auto x1 = number_of(o->find("x1"));
    const auto y1 = number_of(o->find("y1"));
    if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
    return geom::Rect{*x0, *y0, *x1, *y1};
}

// Elements that face_of rejects are skipped without a trace, so the list can be shorter than the
// array in the answer.
std::vector<Face> faces_of(const json::Value* list) {
    std::vector<Face> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const json::Value& e : list->as_array())
        if (auto f = face_of(e)) out.push_back(*f);
    return out;
}

// A cached page serves as long as name and revision match and either no face was indexed since or
// it is less than a second old. If the scan indexes a face 0.4 s after a fetch, the old page stays
// until 1.0 s have passed; another name or revision fetches at once.
std::shared_ptr<const PersonPage> page_for(shell::VelmoraApp& app, const std::string& name, double now) {
    auto& cache = people::view_state(app).person_cache;
    const std::uint64_t revision = app.session().catalog().revision;
    if (cache && cache->name == name && cache->revision == revision &&
        (cache->indexed == panels::faces::scan(app).indexed_faces || now - cache->time < kRefetchSeconds))
        return cache->page;
    json::Value params = json::Value::object();
    params.set("name", name);
    const auto answer = app.session().execute("faces.person", std::move(params));
    // A failed command is parsed from a default value and cached like any other page, so the
    // failure is not repeated on every frame.
    auto page = std::make_shared<const PersonPage>(parse(answer ? *answer : json::Value()));
    cache = people::State::PersonCache{name, revision, panels::faces::scan(app).indexed_faces, now, page};
    return page;
}

void run_named(shell::VelmoraApp& app, std::string_view command, json::Value params = json::Value::object()) {
    (void)app.run(command, std::move(params));
}

// Uses ImGui's own layout, unlike the grids below: each SameLine continues the row, so the order
// of the calls is the order on screen.
void header(shell::VelmoraApp& app, const PersonPage& page, const std::string& shown) {
    const kit::Tokens t = kit::Tokens::get();
    ImGui::Dummy(paint::im(0, 8));
    ImGui::Dummy(paint::im(16, 0));
    ImGui::SameLine();
    if (ImGui::Button("‹ People")) run_named(app, "view.people");
    kit::widgets::add(std::string_view("person:back"), kit::widgets::last_item());
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    paint::text_item(paint::semibold(), kHeadingSize, t.text_strong, shown, false);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::TextUnformatted(faces_label(page.total).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const char* photos = "Show photos";
    const float bw = ImGui::CalcTextSize(photos).x + 2 * ImGui::GetStyle().FramePadding.x;
    // Pushes the button to the right edge but not back over the text before it. With a content
    // edge at 900 and a button 100 wide it starts at 784, or at the cursor if a long name has
    // already passed that.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - bw - 16.0f));
    // The click is kept in a variable because last_item and IsItemHovered refer to the latest
    // item, and must run before anything else is submitted.
    const bool show = ImGui::Button(photos);
    kit::widgets::add(std::string_view("person:photos"), kit::widgets::last_item());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Their photos in the grid");
    if (show) {
        json::Value params = json::Value::object();
        params.set("person", shown);
        run_named(app, "library.filter", std::move(params));
        run_named(app, "view.photoGrid");
    }
    ImGui::Dummy(paint::im(0, 6));
}

}  // namespace

std::optional<Face> face_of(const json::Value& element) {
    // The "view" box is preferred, and "rect" steps in when it is absent or incomplete. Photo and
    // index have no fallback, since together they form the key for hiding and naming a face.
    auto rect = box_of(element.find("view"));
    if (!rect) rect = box_of(element.find("rect"));
    const auto photo = unsigned_of(element.find("photo"));
    const auto index = unsigned_of(element.find("index"));
    if (!rect || !photo || !index) return std::nullopt;
    return Face{*rect, *photo, *index, static_cast<float>(number_of(element.find("score")).value_or(0.0))};
}

// Each field that is absent or of the wrong type falls back to an empty or zero value. The total
// is read on its own and not counted from the lists, and show relies on it to tell whether the
// person has any faces.
PersonPage parse(const json::Value& answer) {
    PersonPage p;
    if (const json::Value* n = answer.find("name"); n != nullptr && n->is_string()) p.name = n->as_string();
    p.confirmed = faces_of(answer.find("confirmed"));
    p.more = faces_of(answer.find("more"));
    p.total = unsigned_of(answer.find("total")).value_or(0);
    p.pending_photos = unsigned_of(answer.find("pendingPhotos")).value_or(0);
    p.ready = bool_of(answer.find("ready"));
    return p;
}

// Setup problems come first, so they are reported even when candidates exist. No value means there
// are candidates to show, and the caller then writes its own hint. With setup ready, no candidates
// and 12 photos pending, the line is "Looking through your photos… 12 left".
std::optional<std::string> note(std::string_view name, panels::faces::Setup setup, bool any_candidate,
                                std::uint64_t pending_photos) {
    if (setup == panels::faces::Setup::off)
        return fmt::format("Face recognition is off. Turn it on to find more photos of {}.", name);
    if (setup != panels::faces::Setup::ready)
        return fmt::format("Face recognition needs a model, in Settings, to find more photos of {}.", name);
    if (any_candidate) return std::nullopt;
    if (pending_photos > 0) return fmt::format("Looking through your photos… {} left", pending_photos);
    return fmt::format("No other faces look like {} yet. Faces appear here as your photos are scanned.",
                       name);
}

std::string faces_label(std::uint64_t total) {
    return total == 1 ? std::string("1 face") : fmt::format("{} faces", total);
}

// The score is rounded to two places, so 0.8342 reads as 0.83.
std::string candidate_hover(std::string_view name, float score) {
    return fmt::format("Looks like {} (similarity {:.2f}). Click to confirm.", name, score);
}

// Paints one face and returns the click on it without acting. A confirmed face can only be opened;
// a candidate can be confirmed, or hidden through the × in its corner.
TileAction tile(shell::VelmoraApp& app, const kit::Rect& r, const Face& face, bool candidate,
                std::string_view name, float ppp) {
    // The kind is part of the widget name and the ImGui ID, which keeps the two grids apart should
    // a face occur in both.
    const char* kind = candidate ? "more-face" : "person-face";
    const std::string wname = fmt::format("{}:{}:{}", kind, face.photo, face.index);
    std::optional<kit::Response> x;
    // For a tile with its right edge at 200 and top at 100 this is 176 to 196 by 104 to 124. The ×
    // is painted around (186, 114), its centre, so both have to move together.
    const kit::Rect xr{r.max_x - 24, r.min_y + 4, r.max_x - 4, r.min_y + 24};
    // Sensed before the tile around it, so that the × gets the pointer where the two overlap.
    if (candidate)
        x = kit::interact(ImGui::GetID(fmt::format("more-face-x:{}:{}", face.photo, face.index).c_str()), xr,
                          kit::Sense::Click, false);
    const kit::Response resp = kit::interact(ImGui::GetID(wname.c_str()), r, kit::Sense::Click, false);
    kit::widgets::add(wname, r);
    // The × counts as part of the tile; otherwise the outline and the × itself could vanish when
    // the pointer reaches it.
    const bool hovered = resp.hovered || (x && x->hovered);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y),
                     kit::Tokens::get().cell_fill.packed(), kCorner);
    people::paint_crop(app, dl, r, face.photo, face.rect, ppp);
    if (hovered) {
        dl.AddRect(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y), kWhite.packed(), kCorner, 0,
                   1.5f);
        if (candidate) {
            // The tick is only a picture: a click anywhere on the tile outside the × confirms.
            const ImVec2 c = paint::im(r.max_x - 16, r.max_y - 16);
            dl.AddCircleFilled(c, 12.0f, kBadgeFill.packed());
            dl.AddLine(paint::im(c.x - 5, c.y), paint::im(c.x - 1.5f, c.y + 4), kWhite.packed(), 2.0f);
            dl.AddLine(paint::im(c.x - 1.5f, c.y + 4), paint::im(c.x + 5.5f, c.y - 4), kWhite.packed(), 2.0f);
            const ImVec2 d = paint::im(r.max_x - 14, r.min_y + 14);
            dl.AddCircleFilled(d, 10.0f, kBadgeFill.packed());
            dl.AddLine(paint::im(d.x - 3.5f, d.y - 3.5f), paint::im(d.x + 3.5f, d.y + 3.5f), kWhite.packed(),
                       1.6f);
            dl.AddLine(paint::im(d.x - 3.5f, d.y + 3.5f), paint::im(d.x + 3.5f, d.y - 3.5f), kWhite.packed(),
                       1.6f);
        }
        // Both strings are temporaries that last until the end of this statement, which is enough
        // because SetTooltip formats its text before it returns.
        ImGui::SetTooltip("%s", candidate ? candidate_hover(name, face.score).c_str()
                                          : fmt::format("{} — click to open this photo", name).c_str());
    }
    if (!candidate) return resp.clicked ? TileAction{TileAction::Kind::Open, face} : TileAction{};
    // Tested before the tile's own click, so hiding wins if both report one.
    if (x && x->clicked) return TileAction{TileAction::Kind::Hide, face};
    if (resp.clicked) return TileAction{TileAction::Kind::Confirm, face};
    return TileAction{};
}

void show(shell::VelmoraApp& app, const std::string& requested) {
    const double now = app.frame_time();
    const auto page = page_for(app, requested, now);
    // The name from the answer is preferred over the requested one, and it is what the labels and
    // commands below use.
    const std::string shown = page->name.empty() ? requested : page->name;
    header(app, *page, shown);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Leaves before BeginChild, so there is no child to close, and the header with its way back is
    // already drawn.
    if (page->total == 0) {
        shell::empty_message(kit::Rect{at.x, at.y, at.x + avail.x, at.y + avail.y}, "No faces by that name",
                             "They may have been renamed or removed. Go back to People");
        return;
    }
    people::State& st = people::view_state(app);
    // Holds pointers into page->more. The local page shares ownership and keeps them valid even if
    // the cache is replaced during the frame.
    std::vector<const Face*> more;
    for (const Face& f : page->more)
        if (!st.hidden_faces.contains(FaceKey{f.photo, f.index})) more.push_back(&f);
    const bool ready = panels::faces::scan(app).active || page->ready;
    const panels::faces::Setup setup = ready ? panels::faces::Setup::ready : panels::faces::setup(app);
    // The note knows three cases: off, ready, and needs_model for the rest. If setup reports ready
    // while the page does not and no scan is active, the text still asks for a model.
    const auto line =
        note(shown, setup == panels::faces::Setup::off || ready ? setup : panels::faces::Setup::needs_model,
             !more.empty(), page->pending_photos);
    const kit::Tokens t = kit::Tokens::get();
    ImGui::BeginChild("person-scroll", paint::im(avail.x, std::max(avail.y, 1.0f)), false);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float s = people::sizes(app.state().thumbSize).tile;
    const float pitch = s + people::kGap;
    const std::size_t c = people::columns(w, pitch);
    const std::size_t rc = (page->confirmed.size() + c - 1) / c;
    const std::size_t rm = (more.size() + c - 1) / c;
    // Height of the confirmed part; the More tiles start kMoreTop below it. Seven faces in 5
    // columns at a pitch of 110 make 2 rows, so hc is 252 and those tiles start at 308.
    const float hc = static_cast<float>(rc) * pitch + kConfirmedExtra;
    ImGui::Dummy(paint::im(w, hc + kMoreTop + static_cast<float>(rm) * pitch + people::kMargin));
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    const float ppp = people::pixels_per_point();
    const float left = origin.x;
    const float ctop = origin.y;
    // The click is stored and handled after EndChild, because a command may change the very state
    // that the remaining tiles are drawn from.
    TileAction action;
    std::uint64_t drawn = 0;
    // Draws either grid. y0 is relative to the content and serves for both the row range and the
    // painted position, so the two cannot drift apart.
    const auto grid = [&](std::size_t count, float y0, bool candidate, const auto& face_at) {
        const std::size_t rows = (count + c - 1) / c;
        const auto [r0, r1] = people::visible_rows(y0, pitch, rows, top, bottom);
        for (std::size_t row = r0; row < r1; ++row)
            for (std::size_t col = 0; col < c; ++col) {
                const std::size_t i = row * c + col;
                if (i >= count) break;
                const float x = left + people::kMargin + static_cast<float>(col) * pitch;
                const float y = ctop + y0 + static_cast<float>(row) * pitch;
                const TileAction a =
                    tile(app, kit::Rect{x, y, x + s, y + s}, face_at(i), candidate, shown, ppp);
                if (a.kind != TileAction::Kind::None) action = a;
                ++drawn;
            }
    };
    grid(page->confirmed.size(), people::kMargin, false,
         [&](std::size_t i) -> const Face& { return page->confirmed[i]; });
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    paint::text_at(dl, paint::semibold(), kHeadingSize, left + people::kMargin, ctop + hc + 14, "More",
                   t.text_strong);
    paint::text_at(
        dl, paint::regular(), kNoteSize, left + people::kMargin, ctop + hc + 36,
        line ? *line
             : fmt::format("Faces that look like {}. Click one to confirm it, or × to hide it.", shown),
        t.text_muted);
    if (!ready) {
        // Placed by absolute position beside the "More" heading; the Dummy above has already
        // reserved this space.
        ImGui::SetCursorScreenPos(paint::im(left + 350, ctop + hc + 8));
        const bool on = setup == panels::faces::Setup::off;
        const bool clicked =
            ImGui::Button(on ? "Turn on##personSetup" : "Open Settings##personSetup", paint::im(120, 24));
        kit::widgets::add(std::string_view("faces:setup"), kit::widgets::last_item());
        if (clicked)
            panels::faces::take_step(app, on ? panels::faces::Setup::off : panels::faces::Setup::needs_model);
    }
    grid(more.size(), hc + kMoreTop, true, [&](std::size_t i) -> const Face& { return *more[i]; });
    auto& demand = app.renderer().variant_demand;
    demand = std::max(demand, drawn);
    ImGui::EndChild();
    switch (action.kind) {
        case TileAction::Kind::Open: {
            json::Value params = json::Value::object();
            json::Value ids = json::Value::array();
            ids.push_back(action.face.photo);
            params.set("ids", std::move(ids));
            params.set("active", action.face.photo);
            run_named(app, "library.select", std::move(params));
            run_named(app, "view.detail");
            // Written after both commands, so these values stand whatever the commands did to the
            // state. scrollToPerson feeds the button in the people header, and clearing person
            // closes this page.
            app.state().personReturn = std::pair{shown, action.face.photo};
            app.state().scrollToPerson = shown;
            app.state().person.reset();
            break;
        }
        case TileAction::Kind::Confirm: {
            json::Value params = json::Value::object();
            params.set("id", action.face.photo);
            params.set("index", action.face.index);
            params.set("name", shown);
            run_named(app, "faces.setName", std::move(params));
            break;
        }
        case TileAction::Kind::Hide:
            // The face stays in the cached page and is filtered out from the next frame on, when
            // more is built again.
            st.hidden_faces.insert(FaceKey{action.face.photo, action.face.index});
            break;
        case TileAction::Kind::None:
            break;
    }
}

}  // namespace vm::ui::views::people::person
