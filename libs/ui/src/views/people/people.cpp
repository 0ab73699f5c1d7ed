/*
 * Draws the people page afresh on every frame: named people as cards, then unnamed faces as
 * smaller tiles, both in one scrolling child where only the rows in view are painted. Control
 * starts in show, which hands the frame to person::show while a person is open and otherwise runs
 * the title row, setup banner, filter chips and naming bar before the grids. Sizes, column counts
 * and row ranges come from small functions without state, which the person page uses too. Clicks
 * leave as app commands, so nothing here edits the lists it draws.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/people.hpp>
#include <cfloat>
#include <cmath>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/people/people.hpp>
#include <ui/views/people/person.hpp>
#include <ui/views/people/state.hpp>
#include <ui/views/people/unnamed.hpp>

#include "../../kit/widget_paint.hpp"
#include "crop.hpp"

namespace vm::ui::views::people {

// The person page and the unnamed section both reach their caches, the face selection and the
// hidden faces through this accessor, so they work on shared state.
State& view_state(shell::VelmoraApp& app) {
    return app.kept<State>();
}
namespace {

namespace paint = kit::widgets::paint;

// A thumbSize of 90 gives the smallest cards and 90 + 390 = 480 the largest. Cards and tiles take
// the same fraction of their own spans.
constexpr double kThumbMin = 90.0;
constexpr double kThumbSpan = 390.0;
constexpr float kCardMin = 84.0f;
constexpr float kCardSpan = 176.0f;
constexpr float kTileMin = 56.0f;
constexpr float kTileSpan = 124.0f;
constexpr float kCardFallback = 154.4f;
constexpr float kTileFallback = 105.6f;
constexpr float kColumnSlack = 26.0f;
constexpr float kCardText = 26.0f;   // the name and count below the face square
constexpr float kCardPitch = 40.0f;  // card height beyond its width, with the gap
constexpr float kPeopleExtra = 26.0f;
constexpr float kNoPeopleHeight = 46.0f;
constexpr float kUnnamedTop = 70.0f;
constexpr float kHeaderHeight = 44.0f;
constexpr float kTitleSize = 15.0f;
constexpr float kBackSize = 13.0f;
constexpr float kBackWidth = 240.0f;
constexpr float kBackGap = 14.0f;
constexpr float kBackHeight = 24.0f;
constexpr float kCountSize = 13.0f;
constexpr float kNameSize = 13.0f;
constexpr float kLineSize = 12.0f;
constexpr float kBadgeSize = 11.5f;
constexpr float kCorner = 3.0f;
constexpr std::uint64_t kBadgeMost = 999;
constexpr std::uint8_t kBadgeShade = 175;

// The person in the filter may be written in another case than in the catalog, so "anna" still
// marks the card of "Anna" as current.
bool same_ascii_case(std::string_view a, std::string_view b) {
    return base::to_ascii_lower(a) == base::to_ascii_lower(b);
}

// Takes input first, then paints from back to front: fill, crop, badge, outline. A draw list puts
// later shapes on top, so moving the crop down would cover the badge. The ImGui ID is built from
// the name, so it stays with the person when the grid reflows.
void card(shell::VelmoraApp& app, ImDrawList& dl, const catalog::Person& p, const kit::Rect& face,
          bool current, float ppp, const kit::Tokens& t) {
    const float cw = face.width();
    // The hit area reaches below the square, so a click on the name opens the person as well.
    const kit::Rect whole{face.min_x, face.min_y, face.max_x, face.max_y + kCardText};
    const kit::Response r =
        kit::interact(ImGui::GetID(fmt::format("person-card:{}", p.name).c_str()), whole, kit::Sense::Click);
    kit::widgets::add(fmt::format("person:{}", p.name), whole);
    dl.AddRectFilled(paint::im(face.min_x, face.min_y), paint::im(face.max_x, face.max_y),
                     t.cell_fill.packed(), kCorner);
    paint_crop(app, dl, face, p.photo.value, p.face, ppp);
    // The photo-count badge, inside the face square's bottom-right corner.
    const std::string badge = badge_text(p.count);
    const ImVec2 bs = paint::text_size(paint::regular(), kBadgeSize, badge);
    constexpr float kPadX = 5.0f;
    constexpr float kPadY = 3.0f;
    // The badge is fixed at its right and bottom edges and grows leftwards with its text: text 20
    // wide puts bx0 at bx1 - 30, with 5 of padding on each side.
    const float bx1 = face.max_x - 4.0f;
    const float by1 = face.max_y - 5.0f;
    const float bx0 = bx1 - bs.x - 2 * kPadX;
    const float by0 = by1 - bs.y - 2 * kPadY;
    dl.AddRectFilled(paint::im(bx0, by0), paint::im(bx1, by1), kit::Rgba{0, 0, 0, kBadgeShade}.packed(),
                     4.0f);
    paint::text_at(dl, paint::regular(), kBadgeSize, bx0 + kPadX, (by0 + by1) / 2, badge,
                   kit::Rgba{255, 255, 255});
    // The ring of the person in the filter wins over the hover outline.
    if (current)
        dl.AddRect(paint::im(face.min_x, face.min_y), paint::im(face.max_x, face.max_y),
                   kit::Rgba{255, 255, 255}.packed(), kCorner, 0, 2.0f);
    else if (r.hovered)
        dl.AddRect(paint::im(face.min_x, face.min_y), paint::im(face.max_x, face.max_y),
                   t.text_muted.packed(), kCorner, 0, 1.0f);
    paint::text_at(dl, paint::semibold(), kNameSize, face.min_x + 2, face.max_y + 14,
                   fit(p.name, paint::semibold(), kNameSize, cw), t.text_strong);
    paint::text_at(dl, paint::regular(), kLineSize, face.min_x + 2, face.max_y + 32, count_line(p.count),
                   t.text_muted);
    if (r.hovered) {
        const std::string hover = kit::i18n::format("{} — show their photos", p.name);
        // The text goes through %s because a percent sign in a name would otherwise be read as a
        // format.
        ImGui::SetTooltip("%s", hover.c_str());
    }
    if (r.clicked) {
        json::Value params = json::Value::object();
        params.set("name", p.name);
        (void)app.run("view.person", std::move(params));
    }
}

void header(shell::VelmoraApp& app, const std::vector<catalog::Person>& people, const kit::Tokens& t) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(paint::im(w, kHeaderHeight));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float mid = at.y + kHeaderHeight / 2;
    const std::string_view title = kit::i18n::tr("Named People");
    paint::text_at(dl, paint::semibold(), kTitleSize, at.x + kMargin, mid, title, t.text_strong);
    const auto& last = app.state().scrollToPerson;
    // The button back to the last person appears only while the list, which depends on the filter,
    // still holds that name. This match is exact, case included.
    if (last && std::any_of(people.begin(), people.end(), [&](const auto& p) { return p.name == *last; })) {
        const std::string label = fit(fmt::format("{} ›", *last), paint::regular(), kBackSize, kBackWidth);
        const float lw = paint::text_size(paint::regular(), kBackSize, label).x;
        // The start is measured from the title because a translation can have another width. The
        // extra 24 in the rectangle leaves 12 on either side of the centred label.
        const float x0 = at.x + kMargin + paint::text_size(paint::semibold(), kTitleSize, title).x + kBackGap;
        const kit::Rect r{x0, mid - kBackHeight / 2, x0 + lw + 24.0f, mid + kBackHeight / 2};
        const kit::Response resp = kit::interact(ImGui::GetID("people-last"), r, kit::Sense::Click);
        kit::widgets::add(std::string_view("people:last"), r);
        dl.AddRectFilled(paint::im(r.min_x, r.min_y), paint::im(r.max_x, r.max_y),
                         (resp.hovered ? t.button_hover_fill : t.button_fill).packed(), 4.0f);
        paint::text_centred(dl, paint::regular(), kBackSize, r, label, t.text);
        if (resp.hovered) ImGui::SetTooltip("%s", std::string(kit::i18n::tr("Back to this person")).c_str());
        if (resp.clicked) {
            json::Value params = json::Value::object();
            params.set("name", *last);
            (void)app.run("view.person", std::move(params));
        }
    }
    paint::text_at(dl, paint::regular(), kCountSize, at.x + w - kMargin, mid, std::to_string(people.size()),
                   t.text_muted, true);
}

// Works in two coordinate systems. visible_rows gets positions inside the content, to compare with
// the scroll offset, while painting uses screen positions from origin, which already moves with
// the scroll.
void scrolled(shell::VelmoraApp& app, const std::vector<catalog::Person>& people,
              const unnamed::Unnamed& list, const kit::Tokens& t) {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // BeginChild takes a height of zero as all the remaining space and a negative one as a
    // distance from its end, hence the minimum of 1.
    ImGui::BeginChild("people-scroll", paint::im(avail.x, std::max(avail.y, 1.0f)), false);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const Sizes sz = sizes(app.state().thumbSize);
    const std::size_t n = people.size();
    const std::size_t u = list.faces.size();
    const std::size_t c = columns(w, sz.card + kGap);
    const std::size_t cu = columns(w, sz.tile + kGap);
    // Rounds up so that a part-filled row counts: 13 people in 5 columns give (13 + 4) / 5 = 3
    // rows, and none give 0.
    const std::size_t r = (n + c - 1) / c;
    const std::size_t ru = (u + cu - 1) / cu;
    const float pitch = sz.card + kCardPitch;
    // Everything about unnamed faces is placed relative to h. With 3 rows of 154.4 wide cards,
    // pitch is 194.4 and h is 583.2 + 26 = 609.2.
    const float h = n > 0 ? static_cast<float>(r) * pitch + kPeopleExtra : kNoPeopleHeight;
    const float tile_pitch = sz.tile + kGap;
    // Claims the height of both grids at once, so the scroll range also covers the rows that are
    // not painted.
    ImGui::Dummy(paint::im(w, h + kUnnamedTop + static_cast<float>(ru) * tile_pitch + kMargin));
    const float top = ImGui::GetScrollY();
    const float bottom = top + ImGui::GetWindowHeight();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float ppp = pixels_per_point();
    const float left = origin.x;
    const float ctop = origin.y;
    const float right = origin.x + w;
    std::uint64_t drawn = 0;
    if (n == 0)
        paint::text_at(dl, paint::regular(), kNameSize, left + kMargin, ctop + 24.0f,
                       "No named people yet. Name the faces below to start.", t.text_muted);
    const auto& filter_person = app.session().filter().person;
    const auto [r0, r1] = visible_rows(kMargin, pitch, r, top, bottom);
    for (std::size_t row = r0; row < r1; ++row)
        for (std::size_t col = 0; col < c; ++col) {
            const std::size_t k = row * c + col;
            if (k >= n) break;
            const float x = left + kMargin + static_cast<float>(col) * (sz.card + kGap);
            const float y = ctop + kMargin + static_cast<float>(row) * pitch;
            const bool current = filter_person && same_ascii_case(*filter_person, people[k].name);
            card(app, dl, people[k], kit::Rect{x, y, x + sz.card, y + sz.card}, current, ppp, t);
            ++drawn;
        }
    dl.AddLine(paint::im(left + kMargin, ctop + h), paint::im(right - kMargin, ctop + h), t.divider.packed(),
               1.0f);
    unnamed::section_header(app, list, left + kMargin, ctop + h + kGap, right - kMargin);
    // The start given here has to match the one in y below, or rows would be skipped while still
    // in view.
    const auto [u0, u1] = visible_rows(h + kUnnamedTop, tile_pitch, ru, top, bottom);
    for (std::size_t row = u0; row < u1; ++row)
        for (std::size_t col = 0; col < cu; ++col) {
            const std::size_t i = row * cu + col;
            if (i >= u) break;
            const float x = left + kMargin + static_cast<float>(col) * tile_pitch;
            const float y = ctop + h + kUnnamedTop + static_cast<float>(row) * tile_pitch;
            unnamed::tile(app, list, i, kit::Rect{x, y, x + sz.tile, y + sz.tile}, list.faces[i], ppp);
            ++drawn;
        }
    auto& demand = app.renderer().variant_demand;
    // Only raises the figure, so a larger demand already stored there stands.
    demand = std::max(demand, drawn);
    ImGui::EndChild();
}

}  // namespace

Sizes sizes(double thumb_size) {
    // A thumbSize of 285 gives t = 0.5, so a card of 172 and a tile of 118.
    const double t = std::clamp((thumb_size - kThumbMin) / kThumbSpan, 0.0, 1.0);
    // A NaN comes through std::clamp unchanged and ends here; infinities have already been clamped
    // to 0 or 1.
    if (!std::isfinite(t)) return Sizes{kCardFallback, kTileFallback};
    const auto tf = static_cast<float>(t);
    return Sizes{kCardMin + kCardSpan * tf, kTileMin + kTileSpan * tf};
}

// Width 1000 and pitch 168 give floor(974 / 168) = 5. Callers divide by the result, so a narrow
// window or a value that is not finite still yields 1.
std::size_t columns(float width, float pitch) {
    const float c = std::floor((width - kColumnSlack) / pitch);
    return c >= 1.0f && std::isfinite(c) ? static_cast<std::size_t>(c) : 1;
}

// Returns a half-open range of rows that touch the view. With origin 20, pitch 100, 10 rows and a
// view from 250 to 650, first is floor(2.3) = 2 and last is ceil(6.3) = 7, so rows 2 to 6 are
// drawn. A grid wholly above or below the view gives an empty range.
std::pair<std::size_t, std::size_t> visible_rows(float origin, float pitch, std::size_t rows, float top,
                                                 float bottom) {
    const float first = std::max(0.0f, std::floor((top - origin) / pitch));
    const float last = std::max(0.0f, std::ceil((bottom - origin) / pitch));
    // The limit is applied while the values are still floats, because converting a float too large
    // for size_t is undefined.
    const auto f = static_cast<std::size_t>(std::min(first, static_cast<float>(rows)));
    const auto l = std::min(rows, static_cast<std::size_t>(std::min(last, static_cast<float>(rows))));
    return {f, std::max(f, l)};
}

std::string badge_text(std::uint64_t count) {
    return count > kBadgeMost ? std::string("999+") : std::to_string(count);
}

std::string count_line(std::uint64_t count) {
    return fmt::format("{} photo{}", count, count == 1 ? "" : "s");
}

std::string fit(std::string_view text, const std::function<float(std::string_view)>& measure,
                float max_width) {
    if (measure(text) <= max_width) return std::string(text);
    std::vector<std::size_t> ends;  // the byte end of each character
    // Steps over whole characters, so that a cut cannot split a UTF-8 sequence.
    for (std::size_t i = 0; i < text.size();) {
        do ++i;
        while (i < text.size() && !base::is_char_boundary(text, i));
        ends.push_back(i);
    }
    // Tries the longest prefix first and drops at least one character: "Anna" is tried as "Ann…",
    // "An…" and "A…". If none fits, the bare ellipsis is returned, even when that is too wide
    // itself.
    for (std::size_t k = ends.size(); k-- > 1;) {
        std::string candidate = std::string(text.substr(0, ends[k - 1])) + "…";
        if (measure(candidate) <= max_width) return candidate;
    }
    return "…";
}

std::string fit(std::string_view text, ImFont* font, float size, float max_width) {
    return fit(
        text, [&](std::string_view s) { return paint::text_size(font, size, s).x; }, max_width);
}

void show(shell::VelmoraApp& app) {
    // open is a copy and the name is passed as its own string, because person::show may reset this
    // state while it still needs the name.
    if (const auto open = app.state().person) {
        person::show(app, std::string(*open));
        return;
    }
    const kit::Tokens t = kit::Tokens::get();
    const double now = app.frame_time();
    engine::Session& s = app.session();
    const auto people = app.caches().people(s.catalog(), s.filter());
    header(app, *people, t);
    panels::faces::setup_banner(app);
    const auto chips = engine::view::filter_chips(s.filter(), s.catalog());
    chips::show(app, chips);
    unnamed::naming_bar(app);
    // Read after the naming bar has run, so a catalog revision changed there already counts for
    // this frame's list.
    const auto list = unnamed::faces(app, now);
    if (!people->empty() || !list->faces.empty()) {
        scrolled(app, *people, *list, t);
        return;
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const kit::Rect rest{at.x, at.y, at.x + avail.x, at.y + avail.y};
    // With filter chips present the emptiness may come from the filter, so the advice is to loosen
    // it; without them the text explains where people come from.
    if (!chips.empty())
        shell::empty_message(rest, "No named people in these photos",
                             "Remove a filter above, or choose Clear all");
    else
        shell::empty_message(
            rest, "No people yet",
            "Face names written to XMP by Lightroom and other apps show up here, and faces found in "
            "your photos can be named.");
}

}  // namespace vm::ui::views::people
