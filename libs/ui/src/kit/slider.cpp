/*
 * Draws a slider row with label, value and coloured track, and turns dragging, clicks, arrow keys
 * and typed text into a new value. Rectangles and interactions come first, then an open text field
 * has precedence over the pointer and the keys, and painting comes last with the resulting value.
 * Only the field's text and a reset flag are kept between frames; the value belongs to the caller,
 * who must pass the reported one back. Began and ended mark the bounds of an edit, and one-step
 * edits such as a click or a nudge set both at once.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <develop/controls.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widget_text.hpp>
#include <ui/kit/widgets.hpp>
#include <vector>

#include "widget_paint.hpp"

namespace vm::ui::kit::widgets {
namespace {

using develop::ControlSpec;
using develop::Track;

// Lower limit for a step or a range, so that dividing by them stays possible when a spec gives
// zero.
constexpr double kTiny = 0.000000001;
// Differences up to this size count as no change, so a drag that stays on one step reports
// nothing.
constexpr double kSame = 0.000000000001;
constexpr double kFineRate = 0.1;
constexpr int kShiftFactor = 5;
constexpr double kTempNudge = 50.0;
constexpr double kNudgeDivisions = 200.0;
constexpr std::string_view kTempId = "wb.temp";

constexpr float kInset = 24.0f;       // the label's and the track's left inset
constexpr float kRightInset = 22.0f;  // the value's and the track's right inset
constexpr float kLineTop = 4.0f;
constexpr float kLineBottom = 22.0f;
constexpr float kTrackBottom = 40.0f;
// The middle of the track's band, which runs from 22 to 40 below the row's top; the text's 13 is
// likewise the middle of 4 to 22.
constexpr float kCentreY = 31.0f;
constexpr float kTextY = 13.0f;
constexpr float kValueBox = 64.0f;
constexpr float kGrowX = 8.0f;
constexpr float kGrowY = 2.0f;
constexpr float kTextSize = 12.5f;
constexpr int kSlices = 48;
constexpr float kSeam = 0.5f;
constexpr float kBarHalf = 1.0f;
constexpr float kBandHalf = 1.5f;
constexpr float kGapHalfWidth = 9.0f;
constexpr float kGapHalfHeight = 3.0f;
constexpr float kThumbRadius = 7.0f;
constexpr float kRingWidth = 2.0f;
constexpr std::size_t kTypingBuffer = 64;
// For this many frames the field asks for focus, and not being active yet is not taken as the end
// of typing.
constexpr std::uint8_t kFocusFrames = 2;

// Neighbours in this list are neighbours in hue, and the last is followed by the first.
constexpr std::array<std::string_view, 8> kBands = {"#aa0000", "#bb6600", "#aaaa00", "#009900",
                                                    "#00aaaa", "#0044cc", "#7722aa", "#aa0077"};

// An open value field: its text, carried over because the edit buffer lives for one frame only,
// and the number of frames in which it asked for focus.
struct Typing {
    std::string text;
    std::uint8_t counter = 0;
};

// Channels from 0 to 255, kept as doubles for mixing.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

Rgb rgb(Rgba c) {
    return Rgb{static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)};
}
Rgb rgb(std::string_view text) {
    return rgb(hex(text));
}
// A channel of 170 at 0.2 becomes 34.
Rgb scaled(Rgb c, double s) {
    return Rgb{std::round(c.r * s), std::round(c.g * s), std::round(c.b * s)};
}
// Moves each channel by the share s of its distance to 255: 0 at 0.35 becomes 89.
Rgb whiter(Rgb c, double s) {
    return Rgb{std::round(c.r + (255.0 - c.r) * s), std::round(c.g + (255.0 - c.g) * s),
               std::round(c.b + (255.0 - c.b) * s)};
}
Rgb toward(Rgb a, Rgb b, double s) {
    return Rgb{std::round(a.r + (b.r - a.r) * s), std::round(a.g + (b.g - a.g) * s),
               std::round(a.b + (b.b - a.b) * s)};
}

// Evenly spaced colours from the left end of the track to the right. Plain and centred tracks have
// none, so the result is empty and must not go to colour_at.
std::vector<Rgb> stops(const Track& track) {
    const auto from_texts = [](std::initializer_list<std::string_view> texts) {
        std::vector<Rgb> out;
        for (const auto t : texts) out.push_back(rgb(t));
        return out;
    };
    const std::size_t band = track.band % kBands.size();
    const Rgb c = rgb(kBands[band]);
    switch (track.kind) {
        case Track::Kind::Temp:
            return from_texts({"#193961", "#47566a", "#60666d", "#70705b", "#737339", "#75742a"});
        case Track::Kind::Tint:
            return from_texts({"#246123", "#2c552c", "#394739", "#4a3d4c", "#6b336b", "#872c87"});
        case Track::Kind::Gradient:
            return {rgb(track.from), rgb(track.to)};
        case Track::Kind::Lum:
            return {scaled(c, 0.2), scaled(c, 0.55), whiter(c, 0.35), whiter(c, 0.6)};
        case Track::Kind::Hue: {
            // Adding the size before subtracting keeps the unsigned index from wrapping: band 0
            // gets band 7 as its neighbour.
            const Rgb p = rgb(kBands[(band + kBands.size() - 1) % kBands.size()]);
            const Rgb q = rgb(kBands[(band + 1) % kBands.size()]);
            constexpr double kDim = 0.7;
            // The band's own colour sits in the middle, with the halfway mixes towards both
            // neighbours around it.
            return {scaled(p, kDim), scaled(toward(p, c, 0.5), kDim), scaled(c, kDim),
                    scaled(toward(c, q, 0.5), kDim), scaled(q, kDim)};
        }
        case Track::Kind::Sat: {
            const Rgb grey = rgb("#454343");
            return {grey, toward(grey, c, 0.6), c};
        }
        case Track::Kind::Rainbow:
            return from_texts({"#aa0000", "#aaaa00", "#009900", "#00aaaa", "#0044cc", "#aa0077", "#aa0000"});
        case Track::Kind::Plain:
        case Track::Kind::Centered:
            break;
    }
    return {};
}

// The colour at t of the stop list, opaque.
Rgba colour_at(const std::vector<Rgb>& s, double t) {
    // Needs at least one stop and t from 0 to 1. With five stops, t = 0.6 gives p = 2.4, so the
    // result lies 40% of the way from stop 2 to stop 3. At t = 1 both indices stay on the last
    // stop.
    const auto n = static_cast<double>(s.size());
    const double p = t * (n - 1.0);
    const std::size_t k = std::min(static_cast<std::size_t>(std::floor(p)), s.size() - 1);
    const std::size_t k1 = std::min(k + 1, s.size() - 1);
    const double f = std::clamp(p - static_cast<double>(k), 0.0, 1.0);
    const auto ch = [f](double a, double b) {
        return static_cast<std::uint8_t>(std::clamp(std::round(a + (b - a) * f), 0.0, 255.0));
    };
    return Rgba{ch(s[k].r, s[k1].r), ch(s[k].g, s[k1].g), ch(s[k].b, s[k1].b), 255};
}

double range_of(const ControlSpec& spec) {
    return std::max(spec.max - spec.min, kTiny);
}
double step_of(const ControlSpec& spec) {
    return std::max(spec.step, kTiny);
}
// Steps count from zero, not from the minimum, and the clamp comes last so that an end off the
// grid can be reached: with step 10 and maximum 25, 24 gives 20, while 25 rounds to 30 and is cut
// back to 25.
double snapped(const ControlSpec& spec, double v) {
    const double step = step_of(spec);
    return std::clamp(std::round(v / step) * step, spec.min, spec.max);
}

std::string trimmed(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

void draw_track(ImDrawList& dl, const ControlSpec& spec, float left, float width, float cy,
                const Tokens& tokens) {
    if (spec.track.kind == Track::Kind::Plain || spec.track.kind == Track::Kind::Centered) {
        dl.AddRectFilled(ImVec2(left, cy - kBarHalf), ImVec2(left + width, cy + kBarHalf),
                         tokens.slider_track.packed(), 1.0f);
        return;
    }
    const auto s = stops(spec.track);
    for (int i = 0; i < kSlices; ++i) {
        const float a = left + static_cast<float>(i) / kSlices * width;
        // Each slice reaches half a pixel under the next one, so that no gap shows between them.
        const float b = left + static_cast<float>(i + 1) / kSlices * width + kSeam;
        dl.AddRectFilled(ImVec2(a, cy - kBandHalf), ImVec2(b, cy + kBandHalf),
                         colour_at(s, static_cast<double>(i) / kSlices).packed());
    }
}

}  // namespace

// A row 300 wide gets a track of 254. The minimum of 1 keeps later divisions by the track width
// valid.
SliderLayout slider_layout(float left, float width) noexcept {
    return SliderLayout{left + kInset, std::max(width - kInset - kRightInset, 1.0f)};
}

double nudged(const ControlSpec& spec, double value, int direction) {
    const double step = step_of(spec);
    // About a 200th of the range in whole steps, but at least one: a range of 10 with step 0.01
    // moves by 0.05. The temperature control has a fixed amount instead.
    const double n = spec.id == kTempId
                         ? kTempNudge
                         : std::max(1.0, std::round((spec.max - spec.min) / kNudgeDivisions / step)) * step;
    return snapped(spec, value + direction * n);
}

// Reads what the user typed, or returns nothing if it is not a plain number. " +1,5 % " is
// trimmed, gets a point for its comma, loses the unit and the plus, and 1.5 is then snapped to the
// control's step and range.
std::optional<double> typed_value(const ControlSpec& spec, std::string_view text) {
    std::string s = trimmed(text);
    std::replace(s.begin(), s.end(), ',', '.');
    while (!s.empty() && (s.back() == '%' || s.back() == 'K' || s.back() == 'k' || s.back() == ' ' ||
                          s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    std::string_view digits = s;
    // from_chars does not accept a leading plus.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == ' ') return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole text must be used up, so "1.5x" is refused; the finite test refuses "inf" and
    // "nan", which from_chars does read.
    if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size() || !std::isfinite(v))
        return std::nullopt;
    return snapped(spec, v);
}

std::string shown_value(const ControlSpec& spec, double value) {
    if (spec.id == kTempId) return fmt::format("{:.0f}", std::round(value));
    std::string s = spec.format(value);
    for (const std::string_view zero : {"+0.00", "-0.00"}) {
        for (auto at = s.find(zero); at != std::string::npos; at = s.find(zero, at + 1))
            s.replace(at, zero.size(), "0");
    }
    // Compared with the whole text, because a value such as "+0.50" begins the same way.
    if (s == "+0" || s == "-0") return "0";
    return s;
}

void slider(SliderOut& out, const ControlSpec& spec, bool enabled, std::optional<std::string_view> label,
            double value) {
    // Clears what an earlier call left, so the caller may reuse one object.
    out = SliderOut{};
    const Tokens tokens = Tokens::get();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x;
    const float y0 = origin.y;
    const float w = ImGui::GetContentRegionAvail().x;
    const float h = tokens.slider_height;
    ImGui::ItemSize(ImVec2(w, h));
    const SliderLayout lay = slider_layout(x0, w);
    const float cy = y0 + kCentreY;
    const Rect line{x0 + kInset, y0 + kLineTop, x0 + w - kRightInset, y0 + kLineBottom};
    const Rect box{x0 + w - kRightInset - kValueBox, y0 + kLineTop, x0 + w - kRightInset, y0 + kLineBottom};
    const Rect track{lay.track_left, y0 + kLineBottom, lay.track_left + lay.track_width, y0 + kTrackBottom};
    // The area that takes the pointer is larger than the track, which makes the two ends easier to
    // reach.
    const Rect track_area{track.min_x - kGrowX, track.min_y - kGrowY, track.max_x + kGrowX,
                          track.max_y + kGrowY};
    const std::string id(spec.id);
    add("slider:" + id, track);
    add("sliderValue:" + id, box);

    // Scopes the ids below to this slider, including those used as memory keys, so equal names in
    // other sliders do not collide.
    ImGui::PushID(id.c_str());
    const ImGuiID track_id = ImGui::GetID("");
    const Response value_r =
        interact(ImGui::GetID("value"), box, enabled ? Sense::Click : Sense::Hover, false);
    // The value box lies inside this line, so it had to be asked first to get its own presses.
    const Response label_r = interact(ImGui::GetID("label"), line, Sense::Click, false);
    const Response track_r = interact(track_id, track_area, enabled ? Sense::ClickAndDrag : Sense::Hover);
    Memory& memory = kit::toolkit::memory();
    auto& typing = memory.get_or_default<std::optional<Typing>>(ImGui::GetID("typing"));
    // Set from the press that reset the row until the primary button comes up: that press's release is
    // part of the double-click, not a click of its own.
    bool& reset_press = memory.get_or_default<bool>(ImGui::GetID("resetPress"));

    const double range = range_of(spec);
    const auto pointer_value = [&](float px) {
        // Positions beyond the ends count as the ends; 127 pixels into a track of 254 is the
        // middle of the range.
        const double t = std::clamp(static_cast<double>(px - track.min_x) / lay.track_width, 0.0, 1.0);
        return snapped(spec, spec.min + t * range);
    };
    // Stays true in the frame that closes the field, so the press that ends typing does not also
    // move the slider.
    bool typing_ran = false;
    if (!typing && enabled && value_r.clicked) {
        // The field opens with the shown text less its leading plus, "1.50" for "+1.50".
        std::string text = shown_value(spec, value);
        text.erase(
            0, text.find_first_not_of('+') == std::string::npos ? text.size() : text.find_first_not_of('+'));
        typing = Typing{std::move(text), 0};
    }
    if (typing) {
        typing_ran = true;
        ImGui::SetCursorScreenPos(ImVec2(box.min_x, box.min_y));
        ImGui::SetNextItemWidth(kValueBox);
        const bool asking = typing->counter < kFocusFrames;
        if (asking) ImGui::SetKeyboardFocusHere();
        // Filled with zeros, so the text stays terminated after at most 63 characters are copied.
        std::array<char, kTypingBuffer> buf{};
        typing->text.copy(buf.data(), buf.size() - 1);
        ImGui::InputText("typingField", buf.data(), buf.size(), ImGuiInputTextFlags_AutoSelectAll);
        typing->text = buf.data();
        const bool active = ImGui::IsItemActive();
        if (asking) {
            ++typing->counter;
        } else if (!(active && enabled)) {
            // The field has lost its focus or the slider was disabled. Escape drops the text and
            // is used up, so that code checking for used keys leaves it alone; any other way out
            // accepts the text if the slider is enabled.
            const bool escape = ImGui::IsKeyPressed(kit::input::keys::kEscape, false);
            if (escape) keyboard::consume(kit::input::keys::kEscape);
            if (enabled && !escape) {
                // Text that cannot be read, or that gives the current value, closes the field
                // without a change.
                if (const auto v = typed_value(spec, typing->text); v && std::abs(*v - value) > kSame) {
                    out.changed = true;
                    out.value = *v;
                    out.began = true;
                    out.ended = true;
                }
            }
            typing.reset();
        }
        // The field moved the layout cursor; this puts it back below the row.
        ImGui::SetCursorScreenPos(ImVec2(x0, y0 + h));
    }
    if (!typing_ran) {
        if (track_r.double_clicked || label_r.double_clicked) {
            // Reported as a change even if the value is already the default.
            out.changed = true;
            out.value = spec.default_value;
            out.reset = true;
            reset_press = true;
        } else {
            bool handled = false;
            if (track_r.drag_started) out.began = true;
            if (track_r.dragged && track_r.pointer_x) {
                handled = true;
                // Shift adds a tenth of the pointer's motion since the last frame instead of
                // jumping to the pointer: with a range of 100 on a track of 254, 25.4 pixels add 1
                // before snapping.
                const double v =
                    ImGui::GetIO().KeyShift
                        ? snapped(spec, value + track_r.drag_dx * range / lay.track_width * kFineRate)
                        : pointer_value(*track_r.pointer_x);
                if (std::abs(v - value) > kSame) {
                    out.changed = true;
                    out.value = v;
                }
            }
            // A click arrives on release without a drag. After a reset it is ignored, or it would
            // replace the default with the value under the pointer.
            if (!handled && track_r.clicked && track_r.pointer_x && !reset_press) {
                out.changed = true;
                out.value = pointer_value(*track_r.pointer_x);
                out.began = true;
                out.ended = true;
            }
            // Set even if the value did not move in this frame, so an edit begun by a drag gets
            // its end.
            if (track_r.drag_stopped) out.ended = true;
            const ImGuiIO& io = ImGui::GetIO();
            const bool over_row = ImGui::IsMouseHoveringRect(origin, ImVec2(x0 + w, y0 + h), false);
            // The arrow keys act on the row under the pointer, without keyboard focus. The
            // rectangle test knows nothing of a modal drawn on top, hence the separate check, and
            // combinations with Ctrl, Alt or Super are left alone.
            if (enabled && over_row && !keyboard::behind_modal() && !io.KeyCtrl && !io.KeyAlt &&
                !io.KeySuper) {
                int direction = 0;
                if (ImGui::IsKeyPressed(kit::input::keys::kUp, true)) {
                    direction = 1;
                    // Used up even when the value is at its end and cannot move.
                    keyboard::consume(kit::input::keys::kUp);
                } else if (ImGui::IsKeyPressed(kit::input::keys::kDown, true)) {
                    direction = -1;
                    keyboard::consume(kit::input::keys::kDown);
                }
                if (direction != 0) {
                    const double v = nudged(spec, value, io.KeyShift ? direction * kShiftFactor : direction);
                    if (std::abs(v - value) > kSame) {
                        out.changed = true;
                        out.value = v;
                        out.began = true;
                        out.ended = true;
                    }
                }
            }
        }
    }
    // Comes after the click test, so the flag still holds in the frame of the release.
    if (reset_press && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) reset_press = false;
    ImGui::PopID();

    // Painting uses the new value at once, so the knob does not lag a frame behind.
    const double shown = out.changed ? out.value : value;
    const std::string_view text = i18n::tr(label.value_or(spec.label));
    kit::access::report(
        kit::access::Node{kit::access::Role::Slider, std::string(text), enabled, std::nullopt, shown});
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const Rgba colour = enabled ? tokens.text : tokens.text_faint;
    ImFont* font = paint::regular();
    paint::text_at(dl, font, kTextSize, x0 + kInset, y0 + kTextY, text, colour);
    if (!typing_ran) {
        paint::text_at(dl, font, kTextSize, x0 + w - kRightInset, y0 + kTextY, shown_value(spec, shown),
                       colour, true);
        if (enabled && value_r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    }
    draw_track(dl, spec, track.min_x, lay.track_width, cy, tokens);
    // A value outside the range leaves the knob at the nearer end of the track.
    const double t = std::clamp((shown - spec.min) / range, 0.0, 1.0);
    const float x = track.min_x + static_cast<float>(t) * lay.track_width;
    // Interrupts the track around the knob: the gap reaches 9 to each side, 2 more than the knob's
    // radius. It has to be painted after the track and before the ring.
    dl.AddRectFilled(ImVec2(x - kGapHalfWidth, cy - kGapHalfHeight),
                     ImVec2(x + kGapHalfWidth, cy + kGapHalfHeight), tokens.panel_fill.packed());
    dl.AddCircleFilled(ImVec2(x, cy), kThumbRadius, tokens.panel_fill.packed());
    // Being dragged counts too, so the look holds when the pointer leaves the track.
    const bool active = track_r.hovered || track_r.dragged;
    const Rgba ring = !enabled ? tokens.text_faint : active ? tokens.slider_knob_active : tokens.slider_knob;
    dl.AddCircle(ImVec2(x, cy), kThumbRadius, ring.packed(), 0, kRingWidth);
    if (active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
}

}  // namespace vm::ui::kit::widgets
