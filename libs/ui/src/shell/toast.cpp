#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/label_colours.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>

#include "../kit/widget_paint.hpp"

namespace vm::ui::shell {
namespace {

namespace paint = kit::widgets::paint;

constexpr std::uint8_t kPlainAlpha = 200;
constexpr float kTintShare = 0.3f;
constexpr kit::Rgba kTintedText{36, 24, 24};
constexpr double kFadePerSecond = 4.0;
constexpr float kWrapInset = 80.0f;
constexpr float kBoxPadX = 40.0f;
constexpr float kBoxPadY = 22.0f;
constexpr float kBoxMinHeight = 40.0f;
constexpr float kAboveBottom = 60.0f;
constexpr float kRadius = 6.0f;
constexpr auto kFadeRepaint = std::chrono::milliseconds(30);
constexpr float kTitleSize = 18.0f;
constexpr float kHintSize = 13.0f;
constexpr float kTitleAbove = 12.0f;
constexpr float kHintBelow = 14.0f;

std::uint8_t toward_white(std::uint8_t c) {
    return static_cast<std::uint8_t>(std::lround(255.0f + (static_cast<float>(c) - 255.0f) * kTintShare));
}

std::uint8_t faded(std::uint8_t v, double f) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(static_cast<double>(v) * f + 0.5), 0.0, 255.0));
}

kit::Rgba fade(kit::Rgba c, double f) {
    return kit::Rgba{faded(c.r, f), faded(c.g, f), faded(c.b, f), faded(c.a, f)};
}

}  // namespace

ToastLook toast_look(std::uint8_t tint, double expiry, double now, float canvas_width,
                     kit::Rgba text_colour) {
    kit::Rgba background{0, 0, 0, kPlainAlpha};
    kit::Rgba text = text_colour;
    if (tint >= 1 && tint <= kit::kLabelColours.size()) {
        const kit::Rgba c = kit::kLabelColours[tint - 1].colour;
        background = kit::Rgba{toward_white(c.r), toward_white(c.g), toward_white(c.b), 255};
        text = kTintedText;
    }
    const double f = std::clamp((expiry - now) * kFadePerSecond, 0.0, 1.0);
    return ToastLook{fade(background, f), fade(text, f),
                     std::clamp(canvas_width - kWrapInset, kToastMinWrap, kToastMaxWrap)};
}

kit::Rect toast_box(float text_w, float text_h, const kit::Rect& canvas) {
    const float w = text_w + kBoxPadX;
    const float h = std::max(text_h + kBoxPadY, kBoxMinHeight);
    const float cx = (canvas.min_x + canvas.max_x) / 2.0f;
    const float cy = canvas.max_y - kAboveBottom;
    return kit::Rect{cx - w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f};
}

void toast(VelmoraApp& app) {
    auto& shown = app.state().toast;
    if (!shown) return;
    const double now = app.frame_time();
    if (now > shown->until) {
        shown.reset();
        return;
    }
    const std::optional<kit::Rect> view = app.canvas_rect();
    if (!view) return;
    const kit::Rect canvas = *view;
    const ToastLook look =
        toast_look(shown->kind, shown->until, now, canvas.width(), kit::Tokens::get().text_strong);
    ImFont* font = paint::regular();
    const std::string& text = shown->text;
    const ImVec2 size =
        font->CalcTextSizeA(kToastFont, FLT_MAX, look.wrap, text.data(), text.data() + text.size());
    const kit::Rect box = toast_box(size.x, size.y, canvas);
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(box.min_x, box.min_y), ImVec2(box.max_x, box.max_y), look.background.packed(),
                      kRadius);
    if (!text.empty())
        dl->AddText(font, kToastFont,
                    ImVec2((box.min_x + box.max_x - size.x) / 2.0f, (box.min_y + box.max_y - size.y) / 2.0f),
                    look.text.packed(), text.data(), text.data() + text.size(), look.wrap);
    // Frames are needed again when the fade begins, then at the fade's pace.
    const double fade_starts = shown->until - 1.0 / kFadePerSecond;
    const auto until_fade = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::max(0.0, fade_starts - now)));
    app.request_repaint_after(std::max(kFadeRepaint, until_fade));
}

void empty_message(const kit::Rect& rect, std::string_view title, std::string_view hint) {
    const kit::Tokens tokens = kit::Tokens::get();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const float cx = (rect.min_x + rect.max_x) / 2.0f;
    const float cy = (rect.min_y + rect.max_y) / 2.0f;
    const std::string_view t = kit::i18n::tr(title);
    const std::string h = kit::key_text::keys_in_text(kit::i18n::tr(hint), false);
    const ImVec2 ts = paint::text_size(paint::semibold(), kTitleSize, t);
    paint::text_at(dl, paint::semibold(), kTitleSize, cx - ts.x / 2.0f, cy - kTitleAbove, t, tokens.text);
    const ImVec2 hs = paint::text_size(paint::regular(), kHintSize, h);
    paint::text_at(dl, paint::regular(), kHintSize, cx - hs.x / 2.0f, cy + kHintBelow, h, tokens.text_muted);
}

}  // namespace vm::ui::shell
