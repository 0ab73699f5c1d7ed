/*
 * Draws a photo's camera facts from the top down: camera, lens, pixel and file size with a format
 * badge, then a grid of exposure values. The text goes through one helper that paints at the
 * cursor and then moves the layout on, so the parts stack in call order. The badge is painted
 * straight into the draw list and takes up no layout space. The number formatters are pure
 * functions that the drawing code shares with other callers.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <catalog/model.hpp>
#include <cctype>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/info/camera_card.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::info {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kTextSize = 12.0f;
constexpr float kBadgeTextSize = 10.5f;
constexpr float kBadgeRadius = 3.0f;
constexpr float kBadgeMarginX = 5.0f;
constexpr float kBadgeMarginY = 1.0f;
constexpr float kGridGap = 6.0f;
constexpr float kGridColumnGap = 24.0f;
constexpr float kGridRowGap = 3.0f;
constexpr std::uint64_t kKilobyte = 1024;
constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::string_view kUnknown = "—";

// One line of text at `size` as a laid-out item.
void text_line(std::string_view text, float size, kit::Rgba colour) {
    // The position is read before ItemSize, which moves the cursor down; read afterwards, it would
    // put the text a line too low.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 s = paint::text_size(paint::regular(), size, text);
    ImGui::ItemSize(s);
    ImGui::GetWindowDrawList()->AddText(paint::regular(), size, at, colour.packed(), text.data(),
                                        text.data() + text.size());
}

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper is undefined for negative values, which bytes of UTF-8 text can be where char is
    // signed, hence the unsigned cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void erase_all(std::string& text, std::string_view what) {
    // The search restarts from the front after every cut, so a match formed by joining the two
    // halves goes as well. `what` must not be empty: an empty string is found at 0 forever and the
    // loop would not end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what))
        text.erase(at, what.size());
}

void size_row(const catalog::Photo& photo, const kit::Tokens& t) {
    const std::string line =
        fmt::format("{} × {}  ·  {}", photo.width, photo.height, file_size_text(photo.file_size));
    // Both corners of the row are taken before text_line moves the cursor to the next row, because
    // the badge belongs beside the text.
    const float row_top = ImGui::GetCursorScreenPos().y;
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    text_line(line, kTextSize, t.text);
    // The format badge at the row's right end.
    const std::string format = upper(photo.format);
    if (format.empty()) return;
    const ImVec2 s = paint::text_size(paint::regular(), kBadgeTextSize, format);
    // The box grows leftwards from the right edge. With right at 300 and a 30 wide format, it
    // spans 260 to 300 and the text starts at 265.
    const ImVec2 max(right, row_top + s.y + 2 * kBadgeMarginY);
    const ImVec2 min(right - s.x - 2 * kBadgeMarginX, row_top);
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, max, t.panel_fill.packed(), kBadgeRadius);
    dl.AddText(paint::regular(), kBadgeTextSize, ImVec2(min.x + kBadgeMarginX, min.y + kBadgeMarginY),
               t.text.packed(), format.data(), format.data() + format.size());
}

void exposure_grid(const catalog::Meta& m, const kit::Tokens& t) {
    // With none of the four values known the grid and its gap are left out; with at least one, all
    // four rows appear and the unknown ones show a dash.
    if (!m.focal_mm && m.shutter.empty() && !m.aperture && !m.iso) return;
    ImGui::Dummy(ImVec2(0.0f, kGridGap));
    const std::array<std::pair<std::string_view, std::string>, 4> rows{{
        {"Focal length", m.focal_mm ? focal_text(*m.focal_mm) : std::string(kUnknown)},
        {"Shutter speed", m.shutter.empty() ? std::string(kUnknown) : shutter_text(m.shutter)},
        {"Aperture", m.aperture ? aperture_text(*m.aperture) : std::string(kUnknown)},
        {"ISO", m.iso ? fmt::format("{}", *m.iso) : std::string(kUnknown)},
    }};
    float label_width = 0.0f;
    // Widths are measured on the translated labels, so the value column clears the longest one in
    // the current language.
    for (const auto& [label, value] : rows)
        label_width =
            std::max(label_width, paint::text_size(paint::regular(), kTextSize, kit::i18n::tr(label)).x);
    const float left = ImGui::GetCursorScreenPos().x;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) ImGui::Dummy(ImVec2(0.0f, kGridRowGap));
        const float y = ImGui::GetCursorScreenPos().y;
        text_line(kit::i18n::tr(rows[i].first), kTextSize, t.text);
        // text_line has already moved to the next line, so the cursor goes back up to this row's y
        // for the value.
        ImGui::SetCursorScreenPos(ImVec2(left + label_width + kGridColumnGap, y));
        text_line(rows[i].second, kTextSize, t.text);
        ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
    }
}

}  // namespace

std::string file_size_text(std::uint64_t bytes) {
    // KB is an integer division and rounds down, so 1536 bytes give "1 KB"; from 1048576 bytes on,
    // one decimal is kept, so 1572864 gives "1.5 MB".
    if (bytes < kKilobyte) return fmt::format("{} B", bytes);
    if (bytes < kMegabyte) return fmt::format("{} KB", bytes / kKilobyte);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMegabyte));
}

std::string focal_text(float mm) {
    std::string text = fmt::format("{:.1f} mm", mm);
    // Rounding comes first, so both 50 and 49.98 become "50.0 mm" and then "50 mm", while 35.5
    // keeps its decimal.
    if (text.ends_with(".0 mm")) text.replace(text.size() - 5, 5, " mm");
    return text;
}

std::string aperture_text(float f_number) {
    std::string text = fmt::format("f / {:.1f}", f_number);
    // With one decimal printed, ".0" can occur at the end alone: 8 gives "f / 8", 2.8 stays "f /
    // 2.8" and 10 gives "f / 10".
    erase_all(text, ".0");
    return text;
}

std::string shutter_text(std::string_view stored) {
    return kit::i18n::format("{} sec", stored);
}

void camera_card(const catalog::Photo& photo, const kit::Tokens& tokens) {
    const catalog::Meta& m = photo.meta;
    if (!m.camera.empty()) text_line(m.camera, kTextSize, tokens.text);
    if (!m.lens.empty()) text_line(m.lens, kTextSize, tokens.text);
    size_row(photo, tokens);
    exposure_grid(m, tokens);
}

}  // namespace vm::ui::panels::info
