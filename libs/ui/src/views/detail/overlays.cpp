// The loupe's text layers: the information overlay in the top-left corner, the pill that clears the
// browsing filter, and the pill that warns when only the camera's embedded JPEG can be edited.
#include <fmt/format.h>
#include <imgui.h>

#include <base/utf8.hpp>
#include <cmath>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/chips/chips.hpp>

#include "../../kit/widget_paint.hpp"
#include "view.hpp"

namespace vm::ui::views::detail {
namespace {

namespace paint = kit::widgets::paint;

// Length of a date with hours and minutes, as in "2023-07-14 09:26".
constexpr std::size_t kDateBytes = 16;
constexpr float kInfoLeft = 14.0f;
constexpr float kInfoTop = 12.0f;
constexpr float kInfoTitleSize = 15.0f;
constexpr float kInfoLineSize = 12.5f;
constexpr float kInfoLineGap = 3.0f;
constexpr float kInfoWidth = 320.0f;
constexpr std::uint8_t kShadowAlpha = 200;

constexpr float kPillTextSize = 12.0f;
constexpr float kFilterLeft = 12.0f;
constexpr float kFilterTop = 3.0f;
constexpr float kFilterHeight = 20.0f;
constexpr float kFilterPadding = 40.0f;
constexpr float kFilterMinWidth = 60.0f;
constexpr float kFilterSideInset = 24.0f;
constexpr float kFilterTextInset = 10.0f;
constexpr float kFilterRadius = 10.0f;
constexpr std::uint8_t kPillHoverAlpha = 225;
constexpr std::uint8_t kPillAlpha = 185;
constexpr float kCrossFromRight = 13.0f;
constexpr float kCrossArm = 3.0f;
constexpr float kCrossWidth = 1.3f;
constexpr kit::Rgba kFilterText{225, 225, 225};
constexpr kit::Rgba kCrossIdle{190, 190, 190};
constexpr kit::Rgba kOverlayWhite{255, 255, 255};

constexpr float kPreviewHeight = 26.0f;
constexpr float kPreviewTop = 12.0f;
constexpr float kPreviewRadius = 13.0f;
constexpr float kPreviewIcon = 15.0f;
constexpr float kPreviewIconCentre = 16.0f;
constexpr float kPreviewTextLeft = 29.0f;

std::string shown_date(const catalog::Photo& photo) {
    // The capture date wins, and the import date stands in when there is none.
    // "2023-07-14T09:26:53" has its T replaced by a space and is then cut after 16 bytes, giving
    // "2023-07-14 09:26". When the cut would fall inside a character the text is left whole.
    std::string date = photo.captured.value_or(photo.imported);
    if (const auto t = date.find('T'); t != std::string::npos) date[t] = ' ';
    // Cut only where a character starts (not inside a UTF-8 sequence).
    if (date.size() > kDateBytes && (static_cast<unsigned char>(date[kDateBytes]) & 0xC0u) != 0x80u)
        date.resize(kDateBytes);
    return date;
}

std::string exposure_line(const catalog::Meta& m) {
    std::vector<std::string> parts;
    if (!m.shutter.empty()) parts.push_back(fmt::format("{} s", m.shutter));
    if (m.aperture) parts.push_back(fmt::format("f/{:.1f}", *m.aperture));
    if (m.iso) parts.push_back(fmt::format("ISO {}", *m.iso));
    if (m.focal_mm) parts.push_back(fmt::format("{} mm", std::llround(*m.focal_mm)));
    if (parts.empty()) return std::string(kit::i18n::tr("No exposure information"));
    return fmt::format("{}", fmt::join(parts, "  "));
}

}  // namespace

// The first line is the file name in each mode that shows text, which `draw_info_overlay` relies
// on for its title. An empty list means that nothing is drawn.
std::vector<std::string> info_lines(const catalog::Photo& photo, shell::InfoOverlay mode) {
    if (mode == shell::InfoOverlay::off) return {};
    if (mode == shell::InfoOverlay::basic)
        return {photo.file_name, fmt::format("{} · {} × {}", shown_date(photo), photo.width, photo.height)};
    // The exposure line is there even without data, as a note; the camera line is added only when
    // a camera or a lens is known, so there are two or three lines.
    std::vector<std::string> lines{photo.file_name, exposure_line(photo.meta)};
    std::vector<std::string_view> camera;
    if (!photo.meta.camera.empty()) camera.push_back(photo.meta.camera);
    if (!photo.meta.lens.empty()) camera.push_back(photo.meta.lens);
    if (!camera.empty()) lines.push_back(fmt::format("{}", fmt::join(camera, " · ")));
    return lines;
}

void draw_info_overlay(View& v) {
    const auto lines = info_lines(*v.photo, v.state.infoOverlay);
    if (lines.empty()) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x = v.canvas.min_x + kInfoLeft;
    float y = v.canvas.min_y + kInfoTop;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ImFont* font = i == 0 ? paint::semibold() : paint::regular();
        const float size = i == 0 ? kInfoTitleSize : kInfoLineSize;
        const std::string& text = lines[i];
        const ImVec2 s = paint::text_size(font, size, text);
        // The dark copy, one pixel right and down, goes first so that the white text lies over it
        // and stays readable on a bright photo.
        dl->AddText(font, size, paint::im(x + 1.0f, y + 1.0f), kit::Rgba{0, 0, 0, kShadowAlpha}.packed(),
                    text.data(), text.data() + text.size());
        dl->AddText(font, size, paint::im(x, y), kOverlayWhite.packed(), text.data(),
                    text.data() + text.size());
        y += s.y + kInfoLineGap;
    }
    // The width is fixed, not measured: a longer line runs past the registered area.
    kit::widgets::add(std::string_view("canvas:infoOverlay"),
                      kit::Rect{v.canvas.min_x, v.canvas.min_y, v.canvas.min_x + kInfoWidth, y});
}

// The button comes before the painting, because its hover state sets the colours, and the command
// comes last, when the filter's texts have been used.
void draw_filter_pill(View& v) {
    if (v.fullscreen) return;
    auto& session = v.app.session();
    const auto chips = engine::view::filter_chips(session.filter(), session.catalog());
    if (chips.empty()) return;
    // Each chip worded as the chips row words it, in the interface language.
    std::vector<std::string> labels;
    for (const auto& c : chips)
        labels.push_back(chips::display_label(c, session.filter(), session.catalog()));
    // `fmt::runtime` is needed because the translated format is known only at run time and cannot
    // be checked when compiling; a translation has to keep its braces valid.
    const std::string text = fmt::format(fmt::runtime(kit::i18n::tr("Filtered: {}")),
                                         fmt::format("{}", fmt::join(labels, "  ·  ")));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = paint::regular();
    const ImVec2 size = paint::text_size(font, kPillTextSize, text);
    // Text of 100 gives a pill of 140. On a canvas 400 wide, text of 500 is held to 376, leaving
    // 12 free on both sides; a very narrow canvas still allows 60.
    const float width =
        std::min(size.x + kFilterPadding, std::max(v.canvas.width() - kFilterSideInset, kFilterMinWidth));
    const kit::Rect pill{v.canvas.min_x + kFilterLeft, v.canvas.min_y + kFilterTop,
                         v.canvas.min_x + kFilterLeft + width, v.canvas.min_y + kFilterTop + kFilterHeight};
    // ImGui places the button at the cursor, so the cursor has to be moved to the pill first.
    ImGui::SetCursorScreenPos(paint::im(pill.min_x, pill.min_y));
    const bool clicked = ImGui::InvisibleButton("loupe-filter-pill", paint::im(pill.width(), pill.height()));
    const bool hovered = ImGui::IsItemHovered();
    kit::widgets::add(std::string_view("loupe:filters"), pill);
    dl->AddRectFilled(paint::im(pill.min_x, pill.min_y), paint::im(pill.max_x, pill.max_y),
                      kit::Rgba{0, 0, 0, hovered ? kPillHoverAlpha : kPillAlpha}.packed(), kFilterRadius);
    const float cy = (pill.min_y + pill.max_y) / 2.0f;
    // Text is cut 24 short of the right edge. The cross covers 10 to 16 from that edge, so a long
    // text does not run under it.
    dl->PushClipRect(paint::im(pill.min_x, pill.min_y), paint::im(pill.max_x - kFilterSideInset, pill.max_y),
                     true);
    paint::text_at(*dl, font, kPillTextSize, pill.min_x + kFilterTextInset, cy, text, kFilterText);
    dl->PopClipRect();
    const float cx = pill.max_x - kCrossFromRight;
    const ImU32 cross = (hovered ? kOverlayWhite : kCrossIdle).packed();
    dl->AddLine(paint::im(cx - kCrossArm, cy - kCrossArm), paint::im(cx + kCrossArm, cy + kCrossArm), cross,
                kCrossWidth);
    dl->AddLine(paint::im(cx - kCrossArm, cy + kCrossArm), paint::im(cx + kCrossArm, cy - kCrossArm), cross,
                kCrossWidth);
    // The text goes in through "%s" so that a percent sign in a translation is not read as a
    // format.
    if (hovered) ImGui::SetTooltip("%s", std::string(kit::i18n::tr("Click to clear these filters")).c_str());
    if (clicked) (void)v.app.run("library.clearFilter", json::Value::object());
}

namespace {

// A pill at the top of the canvas, `row` pills down: the warning icon and the text.
kit::Rect top_pill(View& v, std::string_view text, int row) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = paint::regular();
    const ImVec2 size = paint::text_size(font, kPillTextSize, text);
    const float width = size.x + kFilterPadding;
    const float cx = (v.canvas.min_x + v.canvas.max_x) / 2.0f;
    // Row 0 starts 12 below the canvas top and row 1 at 50, that is 12 + 26 + 12, so the pills do
    // not touch.
    const float top = v.canvas.min_y + kPreviewTop + static_cast<float>(row) * (kPreviewHeight + kPreviewTop);
    const kit::Rect pill{cx - width / 2.0f, top, cx + width / 2.0f, top + kPreviewHeight};
    dl->AddRectFilled(paint::im(pill.min_x, pill.min_y), paint::im(pill.max_x, pill.max_y),
                      kit::Rgba{0, 0, 0, kPillAlpha}.packed(), kPreviewRadius);
    const float cy = (pill.min_y + pill.max_y) / 2.0f;
    // The icon reaches from 8.5 to 23.5 inside the pill, clear of the text at 29.
    const float ix = pill.min_x + kPreviewIconCentre;
    kit::icons::paint(
        *dl,
        kit::Rect{ix - kPreviewIcon / 2, cy - kPreviewIcon / 2, ix + kPreviewIcon / 2, cy + kPreviewIcon / 2},
        kit::Icon::Info, kit::Tokens::get().warning);
    paint::text_at(*dl, font, kPillTextSize, pill.min_x + kPreviewTextLeft, cy, text, kOverlayWhite);
    return pill;
}

}  // namespace

void draw_damage_pill(View& v) {
    if (v.fullscreen) return;
    const std::string* why = v.app.session().media().damage(v.id());
    if (why == nullptr) return;
    const std::string text = fmt::format("{} — {}", kit::i18n::tr("Damaged file"), kit::i18n::reason(*why));
    // Uses the test that `draw_preview_pill` uses for row 0: the damage pill steps down when that
    // one is shown and takes its place otherwise.
    const kit::Rect pill = top_pill(v, text, v.photo->preview_only ? 1 : 0);
    kit::widgets::add(std::string_view("notice:damaged:loupe"), pill);
}

void draw_preview_pill(View& v) {
    if (v.fullscreen || !v.photo->preview_only) return;
    // Read without a check because the line above has returned when there is no reason. The views
    // below point into the photo's own text, which must outlive them.
    const std::string_view full = *v.photo->preview_only;
    // "Unknown compression (type 7)" is shown as "Unknown compression"; the tooltip still gets the
    // full text.
    const auto cut = full.find(" (");
    const std::string_view reason =
        base::trim_ascii(cut == std::string_view::npos ? full : full.substr(0, cut));
    const std::string text = fmt::format(
        fmt::runtime(kit::i18n::tr("Preview only — editing the camera's embedded JPEG ({})")), reason);
    const kit::Rect pill = top_pill(v, text, 0);
    kit::widgets::add(std::string_view("notice:previewOnly:loupe"), pill);
    // The button lets ImGui report hovering for the tooltip; a click does nothing.
    ImGui::SetCursorScreenPos(paint::im(pill.min_x, pill.min_y));
    ImGui::InvisibleButton("preview-only-pill", paint::im(pill.width(), pill.height()));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kit::widgets::preview_only_explanation(full).c_str());
}

}  // namespace vm::ui::views::detail
