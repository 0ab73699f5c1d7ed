/*
 * Carries out the commands that change how photos and panels are shown, by editing the UiState of
 * the app. Each view_* function takes the state from app.state() and either changes it on the spot
 * or passes it to a helper in the unnamed namespace. The result is Done, often with the new values
 * as JSON, or Failed with a message. Input that ends in Failed leaves the state as it was, because
 * the checks come before the first assignment. Several commands cast between enum values and
 * positions in the word tables below, so those tables have to keep the order of their enums.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <pipeline/overlay.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/toast.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

// The steps, in percent, that zoom_step() moves along. They have to stay in ascending order for
// its binary searches, and the last one equals kZoomMaxPercent, so stepping in can't pass the
// limit that navigate() sets.
constexpr std::array<float, 6> kZoomLadder = {25.0f, 50.0f, 100.0f, 200.0f, 400.0f, 800.0f};
// The limit for a percentage given to navigate(), where values between the ladder's steps, such as
// 130, are allowed too. The error text there spells out 800 and has to change with it.
constexpr float kZoomMaxPercent = 800.0f;
// Turns a ratio into a percentage, 2 into 200, and is itself the level that view_zoom100() sets.
constexpr double kPercent = 100.0;
// Percentages, matched against the rounded input of click_zoom(). Each is a multiple of 100, so
// dividing back to a ratio leaves no remainder.
constexpr std::array<std::uint32_t, 5> kClickZooms = {100, 200, 300, 400, 800};
// Mask opacity is kept on a scale from 0 to 100, not from 0 to 1.
constexpr double kOpacityMax = 100.0;

// The position of a word is the numeric value of its OutputSpace. soft_proof() casts in both
// directions, so a new space has to go to the same position in both.
constexpr std::array<std::string_view, 5> kOutputSpaces = {"srgb", "displayP3", "adobeRgb", "proPhoto",
                                                           "rec2020"};
// Shares its index with kInfoToasts: 1 is "basic" in the answer and "Info Overlay: File" in the
// toast. Both tables need the same length and order.
constexpr std::array<std::string_view, 3> kInfoOverlays = {"off", "basic", "exposure"};
constexpr std::array<std::string_view, 3> kInfoToasts = {"Info Overlay Off", "Info Overlay: File",
                                                         "Info Overlay: Exposure"};
// The size is also the length of the cycle in view_crop_overlay(): after "none" at 6 comes
// "thirds" at 0.
constexpr std::array<std::string_view, 7> kCropOverlays = {"thirds",   "grid",   "golden", "diagonal",
                                                           "triangle", "spiral", "none"};
// Indexed by the value of pipeline::MaskView, so the order has to follow that enum.
constexpr std::array<std::string_view, 5> kMaskViewLabels = {
    "Color Overlay", "Color Overlay on B&W", "Image on Black", "Image on White", "White on Black"};
using Rgb = std::array<std::uint8_t, 3>;
// Red, green and blue from 0 to 255, in the order mask_colour() steps through them. The first is
// also where it restarts from a colour that isn't listed.
constexpr std::array<Rgb, 5> kMaskColours = {
    {{230, 30, 40}, {40, 200, 70}, {40, 110, 240}, {250, 210, 30}, {255, 255, 255}}};
constexpr std::size_t kCropOrientations = 4;

// Gives a position instead of an iterator because callers cast it to an enum. The match is exact,
// capitals included, so "SRGB" isn't found among the output spaces.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& words, std::string_view w) {
    const auto at = std::find(words.begin(), words.end(), w);
    if (at == words.end()) return std::nullopt;
    return static_cast<std::size_t>(at - words.begin());
}

// Builds the object with one key that many of the answers below consist of.
json::Value object_of_display(std::string_view key, json::Value value) {
    json::Value v = json::Value::object();
    v.set(std::string(key), std::move(value));
    return v;
}

// A single field holds the mode, so two comparisons can't be on together. From split, asking for
// topBottom switches to it, and asking for topBottom again turns the comparison off.
void toggle_before_after(UiState& s, BeforeAfter mode) {
    s.beforeAfter = s.beforeAfter == mode ? BeforeAfter::off : mode;
}

// Writes the same three forms that navigate() reads, so the zoom of an answer can be sent back as
// a parameter.
json::Value zoom_json(const Zoom& z) {
    if (z.mode == Zoom::Mode::fit) return "fit";
    if (z.mode == Zoom::Mode::fill) return "fill";
    return object_of_display("percent", z.percent);
}

// Reads the state, not the parameters, so a call that gave just a zoom still reports the pan as
// well.
json::Value navigate_result(const UiState& s) {
    json::Value v = json::Value::object();
    v.set("zoom", zoom_json(s.zoom));
    json::Value pan = json::Value::array();
    pan.push_back(s.pan[0]);
    pan.push_back(s.pan[1]);
    v.set("pan", std::move(pan));
    return v;
}

// Works on copies of zoom and pan and stores them when both have passed, so a good zoom with a bad
// pan changes neither. A key that is absent keeps its present value.
UiAnswer navigate(UiState& s, const json::Value& params) {
    Zoom zoom = s.zoom;
    if (const json::Value* z = params.find("zoom")) {
        if (z->is_string() && z->as_string() == "fit") {
            // A default Zoom is the fit mode; the other zoom commands rely on the same.
            zoom = Zoom{};
        } else if (z->is_string() && z->as_string() == "fill") {
            zoom = Zoom{Zoom::Mode::fill, 0.0f};
        } else if (const json::Value* p = z->find("percent"); p != nullptr && p->is_number()) {
            const double percent = p->number_as_f64();
            // The finite test is needed because NaN makes both comparisons false and would pass
            // them. 800 is accepted, 0 is not.
            if (!std::isfinite(percent) || percent <= 0.0 || percent > kZoomMaxPercent)
                return Failed{"view.navigate: zoom percent must be greater than 0 and at most 800"};
            zoom = Zoom{Zoom::Mode::percent, static_cast<float>(percent)};
        } else {
            return Failed{fmt::format("view.navigate: unknown zoom {} (fit|fill|{{\"percent\": number}})",
                                      json::describe(*z))};
        }
    }
    std::array<float, 2> pan = s.pan;
    if (const json::Value* p = params.find("pan")) {
        // The size is tested before the elements, since exactly two are read below. [0.5, 1]
        // passes; [0.5, 1.2] and a list of three numbers don't.
        const bool pair = p->is_array() && p->as_array().size() == 2 &&
                          std::all_of(p->as_array().begin(), p->as_array().end(), [](const json::Value& c) {
                              if (!c.is_number()) return false;
                              const double x = c.number_as_f64();
                              return std::isfinite(x) && x >= 0.0 && x <= 1.0;
                          });
        if (!pair) return Failed{"view.navigate: pan must be [x, y] with finite coordinates from 0 to 1"};
        pan = {static_cast<float>(p->as_array()[0].number_as_f64()),
               static_cast<float>(p->as_array()[1].number_as_f64())};
    }
    s.zoom = zoom;
    s.pan = pan;
    // The flag may still be set from view_zoom_toggle(), and a position given from outside is
    // applied without that animation.
    s.zoomAnimate = false;
    return Done{navigate_result(s)};
}

// Chooses the level that view_zoom_toggle() goes to; the present zoom isn't changed. Without a
// ratio it just reports the current choice.
UiAnswer click_zoom(UiState& s, const json::Value& params) {
    if (const auto ratio = number_param(params, "ratio")) {
        // Rounding absorbs small errors: a ratio of 2.004 becomes 200 and is accepted, while 2.5
        // becomes 250 and is refused below. The clamp brings negative and very large ratios into
        // the range of the integer before the cast.
        const double scaled = std::clamp(std::round(*ratio * kPercent), 0.0,
                                         static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
        const auto percent = static_cast<std::uint32_t>(scaled);
        if (std::find(kClickZooms.begin(), kClickZooms.end(), percent) == kClickZooms.end())
            return Failed{fmt::format("view.clickZoom: ratio {} (1, 2, 3, 4 or 8)", *ratio)};
        s.clickZoom = percent;
    }
    // Integer division, so the answer is a whole number: 300 / 100 gives 3.
    return Done{object_of_display("ratio", s.clickZoom / static_cast<std::uint32_t>(kPercent))};
}

// Sets the proofing options and the switch itself in one call. An unknown space is refused before
// anything is stored, so the other options of that call are dropped with it.
UiAnswer soft_proof(UiState& s, const json::Value& params) {
    std::optional<OutputSpace> space;
    if (const auto text = text_param(params, "space")) {
        const auto at = index_of(kOutputSpaces, *text);
        if (!at)
            return Failed{fmt::format(
                "view.softProof: unknown space \"{}\" (srgb|displayP3|adobeRgb|proPhoto|rec2020)", *text)};
        space = static_cast<OutputSpace>(*at);
    }
    if (space) s.proof.space = *space;
    const json::Value* dest = params.find("destWarning");
    const json::Value* display = params.find("displayWarning");
    if (dest != nullptr && dest->is_bool()) s.proof.destWarning = dest->as_bool();
    if (display != nullptr && display->is_bool()) s.proof.displayWarning = display->as_bool();
    const json::Value* on = params.find("on");
    // An explicit boolean `on` wins. Otherwise the switch flips just when none of the three option
    // keys is there: {} toggles, while {"space": "adobeRgb"} changes the space and leaves the
    // switch alone. The presence of a key is enough to stop the flip, whatever its type.
    if (on != nullptr && on->is_bool())
        s.softProof = on->as_bool();
    else if (params.find("space") == nullptr && dest == nullptr && display == nullptr)
        s.softProof = !s.softProof;
    // Proofing that is on moves any other view to detail, even if it was on before and the call
    // changed just an option. Turning it off doesn't bring the earlier view back.
    if (s.softProof && s.view != ViewMode::detail && s.view != ViewMode::reference) s.view = ViewMode::detail;
    json::Value v = json::Value::object();
    v.set("on", s.softProof);
    v.set("space", kOutputSpaces[static_cast<std::size_t>(s.proof.space)]);
    v.set("destWarning", s.proof.destWarning);
    v.set("displayWarning", s.proof.displayWarning);
    return Done{std::move(v)};
}

// Takes six hex digits with or without '#', or a list of numbers; "#ff8000" gives {255, 128, 0}.
// Anything else gives no value, and the message is left to the caller.
std::optional<Rgb> parse_rgb(const json::Value& v) {
    constexpr std::size_t kHexDigits = 6;
    constexpr int kHexBase = 16;
    constexpr double kByteMax = 255.0;
    if (v.is_string()) {
        std::string_view t = v.as_string();
        if (!t.empty() && t.front() == '#') t.remove_prefix(1);
        // Has to come before std::stoi, which throws when it finds no digit to read. After it,
        // each pair is at most ff, or 255, and fits a byte.
        if (t.size() != kHexDigits ||
            !std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(c); }))
            return std::nullopt;
        Rgb rgb{};
        // Byte i is read from the characters at 2i and 2i + 1, so the green of "ff8000" comes from
        // positions 2 and 3, "80".
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(std::stoi(std::string(t.substr(2 * i, 2)), nullptr, kHexBase));
        return rgb;
    }
    // Elements after the third are ignored, so a list with a fourth value is accepted.
    if (v.is_array() && v.as_array().size() >= 3) {
        Rgb rgb{};
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            const json::Value& c = v.as_array()[i];
            if (!c.is_number() || !std::isfinite(c.number_as_f64())) return std::nullopt;
            // A finite number outside the range is pulled in instead of refused: 300 becomes 255
            // and -5 becomes 0.
            rgb[i] = static_cast<std::uint8_t>(std::clamp(std::round(c.number_as_f64()), 0.0, kByteMax));
        }
        return rgb;
    }
    return std::nullopt;
}

// Without parameters it steps to the next listed colour. With `color` it sets that one, and with
// `opacity` alone it keeps the colour, so changing the opacity doesn't move the cycle.
UiAnswer mask_colour(UiState& s, const json::Value& params) {
    const json::Value* colour = params.find("color");
    const json::Value* opacity = params.find("opacity");
    std::optional<Rgb> rgb;
    if (colour != nullptr) {
        rgb = parse_rgb(*colour);
        if (!rgb) return Failed{"view.maskOverlayColor: `color` is \"#rrggbb\" or [r, g, b]"};
    }
    if (colour == nullptr && opacity == nullptr) {
        const auto at = std::find(kMaskColours.begin(), kMaskColours.end(), s.maskOverlayColor);
        // Goes back to the first colour in two cases: the present one isn't listed, or it's the
        // last. The first case has to be tested before std::next, which must not be applied to
        // end().
        s.maskOverlayColor = at == kMaskColours.end() || std::next(at) == kMaskColours.end() ? kMaskColours[0]
                                                                                             : *std::next(at);
    }
    if (rgb) s.maskOverlayColor = *rgb;
    // Out of range values are clamped, so 150 is stored as 100.
    if (const auto o = number_param(params, "opacity"))
        s.maskOverlayOpacity = static_cast<float>(std::clamp(*o, 0.0, kOpacityMax));
    json::Value v = json::Value::object();
    // Two digits for each byte, padded with a zero, so the text is in the form parse_rgb()
    // accepts: {230, 30, 40} becomes "#e61e28".
    v.set("color", fmt::format("#{:02x}{:02x}{:02x}", s.maskOverlayColor[0], s.maskOverlayColor[1],
                               s.maskOverlayColor[2]));
    v.set("opacity", s.maskOverlayOpacity);
    return Done{std::move(v)};
}

// Moves to the nearest ladder step in the given direction, also from a level between steps. In:
// 100 and 130 both go to 200, and 800 stays. Out: 130 goes to 100, 100 to 50, and 25 or less to
// fit.
UiAnswer zoom_step(UiState& s, bool in) {
    const bool percent = s.zoom.mode == Zoom::Mode::percent;
    if (in) {
        // Fit and fill have no percentage to start from, so the first step is used. The search
        // looks for a strictly greater one, so zooming in from fit gives 50, not 25.
        const float from = percent ? s.zoom.percent : kZoomLadder.front();
        const auto at = std::upper_bound(kZoomLadder.begin(), kZoomLadder.end(), from);
        s.zoom = Zoom{Zoom::Mode::percent, at == kZoomLadder.end() ? kZoomLadder.back() : *at};
    } else if (!percent) {
        // Zooming out from fill ends at fit, and fit stays as it is.
        s.zoom = Zoom{};
    } else {
        const auto at = std::lower_bound(kZoomLadder.begin(), kZoomLadder.end(), s.zoom.percent);
        // The begin test guards std::prev, which has nothing to go back to from the first step.
        s.zoom = at == kZoomLadder.begin() ? Zoom{} : Zoom{Zoom::Mode::percent, *std::prev(at)};
    }
    return Done{};
}

}  // namespace

UiAnswer view_clipping(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.showClipping = !s.showClipping;
    return Done{};
}

UiAnswer view_histogram(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.histogram = !s.histogram;
    return Done{};
}

UiAnswer view_filmstrip(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.filmstrip = !s.filmstrip;
    return Done{};
}

UiAnswer view_left_panel(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.leftPanel = !s.leftPanel;
    return Done{};
}

UiAnswer view_zoom_fit(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Changes the mode alone; the pan and the animation flag keep their values.
    s.zoom = Zoom{};
    return Done{};
}

UiAnswer view_zoom100(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.zoom = Zoom{Zoom::Mode::percent, static_cast<float>(kPercent)};
    return Done{};
}

UiAnswer view_before_after(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    toggle_before_after(s, BeforeAfter::sideBySide);
    return Done{};
}

UiAnswer view_before_after_split(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    toggle_before_after(s, BeforeAfter::split);
    return Done{};
}

UiAnswer view_before_after_top_bottom(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    toggle_before_after(s, BeforeAfter::topBottom);
    return Done{};
}

UiAnswer view_before_after_split_top_bottom(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    toggle_before_after(s, BeforeAfter::splitTopBottom);
    return Done{};
}

// Uses the same field as the before and after modes, so showing the original ends a split view,
// and a second call turns it off instead of returning to the split.
UiAnswer view_show_original(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    toggle_before_after(s, BeforeAfter::original);
    return Done{};
}

// From any other panel it opens the remove panel and switches the spots on, even if the flag was
// set already. It works as a toggle just while that panel is open.
UiAnswer view_visualize_spots(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    if (s.right != RightPanel::remove) {
        s.right = RightPanel::remove;
        s.visualizeSpots = true;
    } else {
        s.visualizeSpots = !s.visualizeSpots;
    }
    return Done{};
}

UiAnswer view_mask_overlay(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    s.maskOverlay = switch_value(params, "show", s.maskOverlay);
    // Read after the assignment, so the answer gives the value now in force.
    return Done{object_of_display("maskOverlay", s.maskOverlay)};
}

UiAnswer view_mask_pins(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    s.maskPins = switch_value(params, "show", s.maskPins);
    return Done{object_of_display("maskPins", s.maskPins)};
}

UiAnswer view_face_boxes(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    s.faceBoxes = switch_value(params, "show", s.faceBoxes);
    // Answers under "show", the key it also reads, while the two mask commands above use the name
    // of their field. Code that reads the answers has to keep the two forms apart.
    return Done{object_of_display("show", s.faceBoxes)};
}

UiAnswer view_photo_counts(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    s.showCounts = switch_value(params, "show", s.showCounts);
    return Done{object_of_display("show", s.showCounts)};
}

// From fit it goes to the level chosen with click_zoom(), for example 200 after a ratio of 2. From
// fill or any percentage it goes back to fit.
UiAnswer view_zoom_toggle(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.zoom =
        s.zoom.mode == Zoom::Mode::fit ? Zoom{Zoom::Mode::percent, static_cast<float>(s.clickZoom)} : Zoom{};
    // Stays set until something clears it, as navigate() does.
    s.zoomAnimate = true;
    return Done{};
}

UiAnswer view_zoom_in(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    return zoom_step(s, true);
}

UiAnswer view_zoom_out(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    return zoom_step(s, false);
}

UiAnswer view_click_zoom(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    return click_zoom(s, params);
}

UiAnswer view_navigate(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    return navigate(s, params);
}

UiAnswer view_navigator(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.navigator = !s.navigator;
    return Done{object_of_display("navigator", s.navigator)};
}

UiAnswer view_filter_bar(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    s.filterBar = !s.filterBar;
    // A bar switched on outside the grids moves to the photo grid; the square grid is kept.
    // Switching it off leaves the view where it is.
    if (s.filterBar && s.view != ViewMode::photoGrid && s.view != ViewMode::squareGrid)
        s.view = ViewMode::photoGrid;
    return Done{object_of_display("filterBar", s.filterBar)};
}

UiAnswer view_grid_info(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    if (const auto text = text_param(params, "info")) {
        const auto info = parse_word<GridInfo>(*text);
        if (!info) return Failed{fmt::format("view.gridInfo: unknown `{}` (filename|exposure|date)", *text)};
        s.gridInfo = *info;
    } else {
        const std::size_t count = ModeWords<GridInfo>::words.size();
        // The length of the cycle comes from the word list, so a new word joins it without a
        // change here, though the error text above names the words one by one. With three words, 2
        // + 1 wraps to 0.
        s.gridInfo = static_cast<GridInfo>((static_cast<std::size_t>(s.gridInfo.mode) + 1) % count);
    }
    // Runs on both paths, so choosing the information also turns this flag on if it was off.
    s.showFilenames = true;
    return Done{object_of_display("info", std::string(word_of(s.gridInfo)))};
}

UiAnswer view_info_overlay(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    if (const auto text = text_param(params, "mode")) {
        const auto at = index_of(kInfoOverlays, *text);
        if (!at) return Failed{fmt::format("unknown info overlay `{}` (off|basic|exposure)", *text)};
        s.infoOverlay = static_cast<InfoOverlay>(*at);
    } else {
        // Without a mode it steps on and wraps: after "exposure" at 2 comes "off" at 0.
        s.infoOverlay =
            static_cast<InfoOverlay>((static_cast<std::size_t>(s.infoOverlay) + 1) % kInfoOverlays.size());
    }
    // Taken after the change, so the toast and the answer both describe the new overlay.
    const auto n = static_cast<std::size_t>(s.infoOverlay);
    app.toast_for(std::string(kInfoToasts[n]), kConfirmToastSeconds);
    return Done{object_of_display("infoOverlay", kInfoOverlays[n])};
}

UiAnswer view_soft_proof(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    return soft_proof(s, params);
}

UiAnswer view_mask_overlay_mode(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    // Worked out first as the choice for a call without `mode`; a valid word replaces it below.
    pipeline::MaskView next = pipeline::next_mask_view(s.maskOverlayMode);
    if (const auto text = text_param(params, "mode")) {
        const auto parsed = pipeline::parse_mask_view(*text);
        if (!parsed)
            return Failed{fmt::format(
                "view.maskOverlayMode: unknown mode `{}` (color|colorOnBw|imageOnBlack|imageOnWhite|"
                "whiteOnBlack)",
                *text)};
        next = *parsed;
    }
    s.maskOverlayMode = next;
    // Picking a mode also switches the overlay on, whatever view_mask_overlay() had left it at.
    s.maskOverlay = true;
    app.toast_for(std::string(kMaskViewLabels[static_cast<std::size_t>(next)]), kConfirmToastSeconds);
    return Done{object_of_display("mode", std::string(pipeline::mask_view_text(next)))};
}

UiAnswer view_mask_overlay_color(VelmoraApp& app, std::string_view, const json::Value& params) {
    UiState& s = app.state();
    return mask_colour(s, params);
}

UiAnswer view_crop_overlay(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Counts on and wraps at the size of the word table, so each value of the field has a word to
    // answer with.
    s.cropOverlay =
        static_cast<CropOverlay>((static_cast<std::size_t>(s.cropOverlay) + 1) % kCropOverlays.size());
    return Done{object_of_display("overlay", kCropOverlays[static_cast<std::size_t>(s.cropOverlay)])};
}

UiAnswer view_crop_overlay_orientation(VelmoraApp& app, std::string_view, const json::Value&) {
    UiState& s = app.state();
    // Runs through 0 to 3: 3 + 1 is 4, and 4 % 4 starts again at 0. The sum is computed in a wider
    // type, hence the cast back to the field's byte.
    s.cropOverlayOrient = static_cast<std::uint8_t>((s.cropOverlayOrient + 1u) % kCropOrientations);
    return Done{object_of_display("orientation", s.cropOverlayOrient)};
}

}  // namespace vm::ui::shell::commands
