/*
 * Draws the kit's buttons, dropdowns, segmented rows, stars and dividers, and shortens text to one
 * line. A control claims a rectangle in the layout, registers it by name through add, asks
 * interact for hover and clicks, paints itself, and reports a node to the access list. Nothing
 * here stores a choice: the caller passes in the active or selected state and applies the answer
 * itself. Size helpers are separate functions, so that a width can be known before its control is
 * drawn.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <ui/kit/access.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/widgets.hpp>

#include "widget_paint.hpp"

namespace vm::ui::kit::widgets {
namespace {

constexpr float kIconBackground = 32.0f;
constexpr float kIconRounding = 4.0f;
constexpr float kGlyphShare = 0.62f;
constexpr float kGlyphMax = 22.0f;
constexpr float kHoverShade = 0.7f;
constexpr float kLabelSize = 11.5f;
constexpr float kButtonPadding = 18.0f;
constexpr float kButtonMinWidth = 37.0f;
constexpr float kButtonHeight = 24.0f;
constexpr float kRounding = 4.0f;
constexpr float kDropdownRoom = 20.0f;
constexpr float kDropdownMinHeight = 20.0f;
constexpr float kChevronSide = 12.0f;
constexpr float kChevronFromRight = 7.0f;
constexpr float kChevronDrop = 1.0f;
constexpr float kSegmentGap = 4.0f;
constexpr float kSegmentMin = 24.0f;
constexpr float kStarInset = 0.12f;
constexpr int kStarCount = 5;
constexpr std::string_view kLabelSetPrefix = "labelSet-";
constexpr std::string_view kButtonEllipsis = "…";
constexpr unsigned kContinuationMask = 0xC0;
constexpr unsigned kContinuation = 0x80;

ImFont* face(Font f) {
    return f.semibold ? paint::semibold() : paint::regular();
}

// Takes `w` × `h` at the cursor and answers its rectangle.
Rect take(float w, float h) {
    // The position is read first because ItemSize moves the cursor past the item.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(ImVec2(w, h));
    return Rect{at.x, at.y, at.x + w, at.y + h};
}

void box(ImDrawList& dl, const Rect& r, Rgba fill, const Tokens& t) {
    dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), fill.packed(), kRounding);
    dl.AddRect(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), t.button_stroke.packed(), kRounding, 0,
               1.0f);
}

Rect centred_square(const Rect& r, float side) {
    const float cx = (r.min_x + r.max_x) / 2.0f;
    const float cy = (r.min_y + r.max_y) / 2.0f;
    return Rect{cx - side / 2.0f, cy - side / 2.0f, cx + side / 2.0f, cy + side / 2.0f};
}

// The text a text button shows: a label set's name as written, any other label translated with its keys
// written as the platform writes them.
std::string text_button_label(std::string_view id, std::string_view label) {
    return id.starts_with(kLabelSetPrefix) ? std::string(label)
                                           : kit::key_text::keys_in_text(i18n::tr(label), false);
}

}  // namespace

// A label 40 wide gives a button of 58; one 10 wide would give 28 and is raised to 37.
float text_button_width(float label_width) noexcept {
    return std::max(label_width + kButtonPadding, kButtonMinWidth);
}

// The width left after the gaps is shared evenly: 200 with 3 per row gives (200 - 8) / 3 = 64. The
// lower bound wins over fitting: at 50 the share is 14, the cell stays 24, and the row runs past
// the available width. A per_row of 0 counts as 1, which avoids a division by zero.
float segment_width(float available, std::size_t per_row) noexcept {
    const float n = static_cast<float>(std::max<std::size_t>(per_row, 1));
    return std::max((available - kSegmentGap * (n - 1.0f)) / n, kSegmentMin);
}

// The shorter side decides: 32 × 32 gives 19.84, while 40 × 40 would give 24.8 and is held to 22.
float icon_glyph_side(float width, float height) noexcept {
    return std::min(std::min(width, height) * kGlyphShare, kGlyphMax);
}

Response icon_button(std::string_view name, float width, float height, Icon icon, bool active, bool enabled,
                     std::string_view tooltip) {
    const Tokens t = Tokens::get();
    const Rect r = take(width, height);
    add("icon:" + std::string(name), r);
    // A disabled button still senses hover, which its tooltip needs. The id comes from the name
    // within the current ID scope, so two buttons there must not share a name.
    const Response resp = interact(ImGui::GetID(name.data(), name.data() + name.size()), r,
                                   enabled ? Sense::Click : Sense::Hover);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // The background is at most 32 on a side and centred; the whole of width × height still
    // answers the pointer.
    const float bw = std::min(width, kIconBackground);
    const float bh = std::min(height, kIconBackground);
    const float cx = (r.min_x + r.max_x) / 2.0f;
    const float cy = (r.min_y + r.max_y) / 2.0f;
    const ImVec2 bmin(cx - bw / 2.0f, cy - bh / 2.0f);
    const ImVec2 bmax(cx + bw / 2.0f, cy + bh / 2.0f);
    if (active)
        dl.AddRectFilled(bmin, bmax, t.accent.packed(), kIconRounding);
    else if (resp.hovered && enabled)
        dl.AddRectFilled(bmin, bmax, paint::scaled(t.button_hover_fill, kHoverShade).packed(), kIconRounding);
    // Order matters: disabled wins over active, and active over hover. The background above
    // differs, as an active button keeps its accent fill even when disabled.
    const Rgba glyph = !enabled       ? t.text_faint
                       : active       ? t.flag_pick
                       : resp.hovered ? t.text_strong
                                      : t.text_soft;
    icons::paint(dl, centred_square(r, icon_glyph_side(width, height)), icon, glyph);
    const std::string_view tip = tooltip.empty() ? std::string_view{} : i18n::tr(tooltip);
    // A string_view need not end in a zero byte, so the length goes along with the pointer.
    if (resp.hovered && !tip.empty()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
    // Without a tooltip the icon's own name becomes the label, so the node is not left nameless on
    // that account.
    kit::access::report(kit::access::Node{kit::access::Role::Button,
                                          std::string(tip.empty() ? icons::name(icon) : tip), enabled, active,
                                          std::nullopt});
    return resp;
}

Response text_button(std::string_view id, std::string_view label, bool active) {
    const Tokens t = Tokens::get();
    // The translated text is what gets measured, drawn and reported, while the id stays the same
    // in every language.
    const std::string shown = text_button_label(id, label);
    ImFont* font = paint::semibold();
    const ImVec2 size = paint::text_size(font, kLabelSize, shown);
    const Rect r = take(text_button_width(size.x), kButtonHeight);
    add("button:" + std::string(id), r);
    const Response resp = interact(ImGui::GetID(id.data(), id.data() + id.size()), r, Sense::Click);
    // Inside the toolkit's disabled block the button cannot be pressed; it looks so too.
    const bool enabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    box(dl, r,
        active                    ? t.button_pressed_fill
        : resp.hovered && enabled ? t.button_hover_fill
                                  : t.button_fill,
        t);
    paint::text_centred(dl, font, kLabelSize, r, shown, enabled ? t.text_strong : t.text_faint);
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(shown), enabled, active, std::nullopt});
    return resp;
}

// Call it between two buttons, with the id and label of the coming text_button: it works out that
// button's width the same way. If the button does not fit, nothing is done and it starts on the
// next line.
void same_line_if_fits(std::string_view id, std::string_view label) {
    const float width =
        text_button_width(paint::text_size(paint::semibold(), kLabelSize, text_button_label(id, label)).x);
    const ImGuiWindow& window = *ImGui::GetCurrentWindow();
    // The previous line's cursor stands at the right end of the last item. If that is 150, with
    // spacing 8 and a button of 58, the new one would end at 216 and stays on the line when the
    // work area reaches that far.
    const float x = window.DC.CursorPosPrevLine.x + ImGui::GetStyle().ItemSpacing.x;
    if (x + width <= window.WorkRect.Max.x) ImGui::SameLine();
}

Response dropdown(std::string_view id, std::string_view text, Font font, Rgba colour) {
    const Tokens t = Tokens::get();
    ImFont* f = face(font);
    const ImVec2 size = paint::text_size(f, font.size, text);
    // The extra room holds the chevron: text 60 wide gives a rectangle of 80, with the chevron
    // from 67 to 79, clear of the text.
    const Rect r = take(size.x + kDropdownRoom, std::max(size.y, kDropdownMinHeight));
    add("dropdown:" + std::string(id), r);
    const Response resp = interact(ImGui::GetID(id.data(), id.data() + id.size()), r, Sense::Click);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const Rgba c = resp.hovered ? t.text_strong : colour;
    const float cy = (r.min_y + r.max_y) / 2.0f;
    paint::text_at(dl, f, font.size, r.min_x, cy, text, c);
    const float chevron_x = r.max_x - kChevronFromRight;
    const float chevron_y = cy + kChevronDrop;
    icons::paint(dl,
                 Rect{chevron_x - kChevronSide / 2.0f, chevron_y - kChevronSide / 2.0f,
                      chevron_x + kChevronSide / 2.0f, chevron_y + kChevronSide / 2.0f},
                 Icon::ChevronDown, c);
    // Selected is left unset, since a dropdown has no on or off state of its own.
    kit::access::report(
        kit::access::Node{kit::access::Role::Button, std::string(text), true, std::nullopt, std::nullopt});
    return resp;
}

// Answers the index clicked in this frame, or nothing; the highlight follows `selected`, so it
// moves only once the caller passes the new index.
std::optional<std::size_t> segmented(std::string_view id, std::span<const SegmentOption> options,
                                     std::optional<std::size_t> selected, std::size_t per_row) {
    const Tokens t = Tokens::get();
    per_row = std::max<std::size_t>(per_row, 1);
    const float cell = segment_width(ImGui::GetContentRegionAvail().x, per_row);
    ImFont* font = paint::semibold();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    std::optional<std::size_t> chosen;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Rounds up: 5 options at 3 per row make 2 rows. With no options there are no rows, and no
    // space is taken.
    const std::size_t rows = (options.size() + per_row - 1) / per_row;
    for (std::size_t row = 0; row < rows; ++row) {
        const float y =
            origin.y + static_cast<float>(row) * (kButtonHeight + ImGui::GetStyle().ItemSpacing.y);
        // The second condition ends a last row that is not full.
        for (std::size_t j = 0; j < per_row && row * per_row + j < options.size(); ++j) {
            const std::size_t index = row * per_row + j;
            const float x = origin.x + static_cast<float>(j) * (cell + kSegmentGap);
            const Rect r{x, y, x + cell, y + kButtonHeight};
            const std::string name = "button:" + std::string(id) + "-" + std::string(options[index].key);
            add(name, r);
            const Response resp = interact(ImGui::GetID(name.c_str()), r, Sense::Click);
            // An empty `selected` equals no index, so then no cell is drawn pressed.
            box(dl, r,
                selected == index ? t.button_pressed_fill
                : resp.hovered    ? t.button_hover_fill
                                  : t.button_fill,
                t);
            const std::string_view label = i18n::tr(options[index].label);
            paint::text_centred(dl, font, kLabelSize, r, label, t.text_strong);
            kit::access::report(kit::access::Node{kit::access::Role::Button, std::string(label), true,
                                                  selected == index, std::nullopt});
            if (resp.clicked) chosen = index;
        }
        const float row_width =
            static_cast<float>(per_row) * cell + kSegmentGap * static_cast<float>(per_row - 1);
        // The cells were placed by coordinates, without moving the cursor, so the row is claimed
        // here in one piece. Its height plus the item spacing matches the step used for y above;
        // change both together. A short last row still claims the full width.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
        ImGui::ItemSize(ImVec2(row_width, kButtonHeight));
    }
    return chosen;
}

std::optional<int> stars(std::string_view id, int rating, float size) {
    const Tokens t = Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    std::optional<int> chosen;
    for (int n = 1; n <= kStarCount; ++n) {
        // No spacing, so the clickable squares touch and no gap between stars misses a click.
        if (n > 1) ImGui::SameLine(0.0f, 0.0f);
        const Rect r = take(size, size);
        const std::string name = "star:" + std::string(id) + ":" + std::to_string(n);
        add(name, r);
        const Response resp = interact(ImGui::GetID(name.c_str()), r, Sense::Click);
        // Only the picture shrinks: at size 20 the inset is 2.4 and the star is 15.2 wide, while
        // all 20 stay clickable.
        const float inset = kStarInset * size;
        const Rect glyph{r.min_x + inset, r.min_y + inset, r.max_x - inset, r.max_y - inset};
        const bool filled = n <= rating;
        icons::paint(dl, glyph, filled ? Icon::StarFilled : Icon::Star, filled ? t.rating_star : t.text_soft);
        kit::access::report(kit::access::Node{kit::access::Role::Button,
                                              std::string(id) + " " + std::to_string(n), true, filled,
                                              std::nullopt});
        // Clicking the star that equals the rating clears it: at rating 3, star 3 answers 0 and
        // star 5 answers 5. An answer of 0 is thus a choice, unlike no answer.
        if (resp.clicked) chosen = n == rating ? 0 : n;
    }
    return chosen;
}

void divider() {
    const Tokens t = Tokens::get();
    const Rect r = take(ImGui::GetContentRegionAvail().x, 1.0f);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y),
                                              t.divider.packed());
}

// Text that fits comes back unchanged; otherwise characters are dropped from the end until the
// rest fits together with the ellipsis. Each try is measured anew, so the cost grows with the
// number of characters cut.
std::string one_line(std::string_view text, Font font, float max_width) {
    ImFont* f = face(font);
    const float limit = std::max(max_width, 1.0f);
    if (paint::text_size(f, font.size, text).x <= limit) return std::string(text);
    // Cut before a character, longest first.
    for (std::size_t end = text.size(); end > 0;) {
        // Steps back over UTF-8 continuation bytes, so a character is never split. In "né" (bytes
        // 6E C3 A9) end goes from 3 past A9 to 1, and the candidate is "n…".
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(text[end]) & kContinuationMask) == kContinuation);
        std::string candidate(text.substr(0, end));
        candidate += kButtonEllipsis;
        if (paint::text_size(f, font.size, candidate).x <= limit) return candidate;
    }
    // Reached when not even the ellipsis fits; it is returned all the same, so the result can be
    // wider than max_width.
    return std::string(kButtonEllipsis);
}

}  // namespace vm::ui::kit::widgets
