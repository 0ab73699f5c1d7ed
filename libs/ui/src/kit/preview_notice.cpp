/*
 * Draws the framed notices for a photo that is shown only through its embedded preview or whose
 * file is damaged. The two public notice functions word the texts and hand them to
 * `framed_notice`, which measures, reserves space, paints and then registers the frame for
 * hovering, accessibility and the list of widgets. They must be called while an ImGui window is
 * being built, as the notice goes at its cursor and takes the available width.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <base/utf8.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>

#include "widget_paint.hpp"

namespace vm::ui::kit::widgets {
namespace {

constexpr float kMarginX = 10.0f;
constexpr float kMarginTop = 8.0f;
constexpr float kMarginBottom = 9.0f;
constexpr float kNoticeRounding = 6.0f;
constexpr float kOutlineShade = 0.45f;
constexpr float kIconSide = 16.0f;
constexpr float kNoticeTitleSize = 12.5f;
constexpr float kSentenceSize = 11.5f;
constexpr float kTitleGap = 6.0f;
constexpr float kSpace = 2.0f;

}  // namespace

std::string preview_only_explanation(std::string_view decoder) {
    // Only the part before " (" is named in the sentence: "Abc (x)" gives "Abc". Without a bracket
    // the whole text is used.
    const auto cut = decoder.find(" (");
    const std::string_view variant =
        base::trim_ascii(cut == std::string_view::npos ? decoder : decoder.substr(0, cut));
    return i18n::format(
        "Kestrane Ruzidav can't decode this raw variant yet ({}). You're editing the camera's embedded JPEG "
        "preview, which already includes the camera's picture style (e.g. Monochrome) and white balance.",
        variant);
}

namespace {

// A framed notice across the available width: the warning icon, the title and the sentence under it;
// hovering it shows `tip`. Listed as the widget `widget`.
void framed_notice(const std::string& widget, std::string_view title, const std::string& sentence,
                   const std::string& tip, std::string access_text) {
    const Tokens t = Tokens::get();
    // Read before `ItemSize` below, which moves the cursor past the notice.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    // Kept at 1 or more because ImGui takes a wrap width of 0 as no wrapping, which would let the
    // sentence run out of a very narrow panel.
    const float inner = std::max(w - 2.0f * kMarginX, 1.0f);
    ImFont* regular = paint::regular();
    ImFont* semibold = paint::semibold();
    const float title_h = std::max(kIconSide, paint::text_size(semibold, kNoticeTitleSize, title).y);
    // Measured with the same font, size and wrap width as the drawing below, so that the frame
    // fits the wrapped lines. With a 16 high title row and a 12 high sentence, the frame is 8 + 16
    // + 2 + 12 + 9 = 47 high.
    const ImVec2 body = regular->CalcTextSizeA(kSentenceSize, FLT_MAX, inner, sentence.data(),
                                               sentence.data() + sentence.size());
    const float h = kMarginTop + title_h + kSpace + body.y + kMarginBottom;
    const Rect frame{at.x, at.y, at.x + w, at.y + h};
    // Reserves the space in the layout; the painting that follows uses absolute positions and does
    // not move the cursor.
    ImGui::ItemSize(ImVec2(w, h));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(frame.min_x, frame.min_y), ImVec2(frame.max_x, frame.max_y),
                     t.surface_fill.packed(), kNoticeRounding);
    dl.AddRect(ImVec2(frame.min_x, frame.min_y), ImVec2(frame.max_x, frame.max_y),
               paint::scaled(t.warning, kOutlineShade).packed(), kNoticeRounding, 0, 1.0f);
    const float left = frame.min_x + kMarginX;
    const float top = frame.min_y + kMarginTop;
    icons::paint(
        dl,
        Rect{left, top + (title_h - kIconSide) / 2.0f, left + kIconSide, top + (title_h + kIconSide) / 2.0f},
        Icon::Info, t.warning);
    paint::text_at(dl, semibold, kNoticeTitleSize, left + kIconSide + kTitleGap, top + title_h / 2.0f, title,
                   t.text_strong);
    dl.AddText(regular, kSentenceSize, ImVec2(left, top + title_h + kSpace), t.text.packed(), sentence.data(),
               sentence.data() + sentence.size(), inner);
    // The ID is hashed from the widget name, so two notices in the same window need different
    // names.
    const Response r =
        interact(ImGui::GetID(widget.data(), widget.data() + widget.size()), frame, Sense::Hover);
    // The tip goes through "%s" so that a percent sign in it is not read as a format.
    if (r.hovered && !tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
    kit::access::report(kit::access::Node{kit::access::Role::Label, std::move(access_text), true,
                                          std::nullopt, std::nullopt});
    add(widget, frame);
}

}  // namespace

void preview_only_notice(std::string_view id, std::string_view decoder) {
    // The tip gives the decoder text in full, including the bracketed part that the sentence
    // leaves out. The `id` in the widget name keeps the notices of different places apart.
    framed_notice("notice:previewOnly:" + std::string(id), i18n::tr("Preview only"),
                  preview_only_explanation(decoder), i18n::format("Decoder: {}", decoder),
                  std::string(i18n::tr("Preview only: editing the camera's embedded JPEG")));
}

void damaged_notice(std::string_view id, std::string_view why) {
    const std::string_view title = i18n::tr("Damaged file");
    const std::string worded = i18n::reason(why);
    // The empty tip means that hovering shows nothing; the reason already stands in the sentence,
    // and is repeated after the title in the accessibility text.
    framed_notice("notice:damaged:" + std::string(id), title, worded, std::string(),
                  fmt::format("{}: {}", title, worded));
}

}  // namespace vm::ui::kit::widgets
