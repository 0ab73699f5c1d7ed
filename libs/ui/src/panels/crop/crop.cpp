/*
 * Draws the crop and geometry cards of the inspector and turns clicks into app commands. `crop`
 * copies the photo's settings once, then passes that copy to the aspect row, the straighten slider
 * and the geometry group, so what a command changes shows from the next frame on. Tool and overlay
 * choices are written straight to the shared UI state instead. `aspect_label` and `custom_ratio`
 * hold the ratio logic and draw nothing.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <charconv>
#include <cmath>
#include <develop/controls.hpp>
#include <develop/settings.hpp>
#include <engine/commands/develop/develop.hpp>
#include <engine/session/session.hpp>
#include <geom/orientation.hpp>
#include <json/value.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/slider.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/crop/crop.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/right.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "../card_rows.hpp"
#include "../edit/inset.hpp"

namespace vm::ui::panels::crop {
namespace {

// Relative tolerance: 1.495 against 1.5 is off by 0.0033 and matches, 1.49 is off by 0.0067 and
// does not.
constexpr double kMatch = 0.004;
constexpr double kMaxSide = 1000.0;
constexpr double kMinRatio = 0.05;
constexpr double kMaxRatio = 20.0;
constexpr float kFieldWidth = 34.0f;
constexpr float kRowGap = 6.0f;
constexpr float kGuideHintSize = 11.0f;
constexpr float kSmallGap = 4.0f;
// Includes the terminating zero, so a field holds 15 bytes of text.
constexpr std::size_t kFieldChars = 16;
constexpr std::size_t kOverlayColumns = 4;
constexpr std::size_t kUprightColumns = 3;
// Keeps the typed texts between frames, also while the list is closed.
constexpr std::uint64_t kCustomKey = kit::memory_key("crop-custom-aspect");
constexpr const char* kAspectList = "cropAspectList";

// `label` is the English text, translated when drawn; `value` is what `crop.aspect` receives. A
// value with an "x" is also read as a ratio by `aspect_label`.
struct Preset {
    std::string_view label;
    std::string_view value;
};
constexpr std::array<Preset, 10> kPresets{{{"Free", "free"},
                                           {"Original", "original"},
                                           {"1 × 1", "1x1"},
                                           {"4 × 5 / 8 × 10", "4x5"},
                                           {"8.5 × 11", "8.5x11"},
                                           {"5 × 7", "5x7"},
                                           {"2 × 3 / 4 × 6", "2x3"},
                                           {"4 × 3", "4x3"},
                                           {"16 × 9", "16x9"},
                                           {"16 × 10", "16x10"}}};

// The position in this array is cast to and from `shell::CropOverlay`, so the order has to follow
// that enum.
constexpr std::array<kit::widgets::SegmentOption, 7> kOverlays{{{"Thirds", "thirds"},
                                                                {"Grid", "grid"},
                                                                {"Golden", "golden"},
                                                                {"Diagonal", "diagonal"},
                                                                {"Triangle", "triangle"},
                                                                {"Spiral", "spiral"},
                                                                {"None", "none"}}};
// Indexed by the value of `develop::Upright`, so the order has to follow that enum; the keys go to
// `geometry.upright` as the mode.
constexpr std::array<kit::widgets::SegmentOption, 6> kUpright{{{"Off", "off"},
                                                               {"Auto", "auto"},
                                                               {"Guided", "guided"},
                                                               {"Level", "level"},
                                                               {"Vertical", "vertical"},
                                                               {"Full", "full"}}};
constexpr std::array<std::string_view, 7> kGeometrySliders{
    "geometry.vertical", "geometry.horizontal", "geometry.rotate", "geometry.aspect",
    "geometry.scale",    "geometry.offsetX",    "geometry.offsetY"};

// The remaining bytes of each array are zero, so both texts start out terminated, as 3 × 2.
struct CustomTexts {
    std::array<char, kFieldChars> width{'3'};
    std::array<char, kFieldChars> height{'2'};
};

// Compares in both orientations: 2:3 matches a `q` of 1.5 because its inverse is 1.5. Both
// arguments have to be above zero, which `aspect_label` checks before calling.
bool near(double r, double q) {
    return std::abs(r - q) / q < kMatch || std::abs(1.0 / r - q) / q < kMatch;
}

// Reads a whole decimal number with either a point or a comma, so "8,5" gives 8.5. Infinity and
// NaN can come back from `from_chars`, so callers check for finite values themselves.
std::optional<double> number(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Stopping before the end means stray characters: "5x" is refused instead of read as 5.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

void run(shell::VelmoraApp& app, std::string_view name, json::Value params = json::Value::object()) {
    (void)app.run(name, std::move(params));
}

// `value` takes three forms here: a preset's text, "toggle" from the lock button, or an array of
// two numbers from the custom row.
void aspect(shell::VelmoraApp& app, json::Value value) {
    json::Value params = json::Value::object();
    params.set("aspect", std::move(value));
    run(app, "crop.aspect", std::move(params));
}

// The custom ratio row; true when it applied a ratio.
bool custom_aspect(shell::VelmoraApp& app) {
    // A reference into the toolkit's memory, so the input fields edit the stored texts in place.
    CustomTexts& texts = kit::toolkit::memory().get_or_default<CustomTexts>(kCustomKey);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(kit::i18n::tr("Custom").data());
    bool apply = false;
    const auto field = [&](const char* id, std::string_view name, std::array<char, kFieldChars>& buf) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(kFieldWidth);
        // With this flag the field reports true on Enter, not on each keystroke. `|=` collects the
        // result of both fields and the button.
        apply |= ImGui::InputText(id, buf.data(), buf.size(), ImGuiInputTextFlags_EnterReturnsTrue);
        card::register_last(name);
    };
    field("##cropCustomW", "field:cropCustomW", texts.width);
    ImGui::SameLine();
    ImGui::TextUnformatted("×");
    field("##cropCustomH", "field:cropCustomH", texts.height);
    ImGui::SameLine();
    apply |= kit::widgets::text_button("cropCustomApply", "Apply", false).clicked;
    if (!apply) return false;
    const auto ratio = custom_ratio(texts.width.data(), texts.height.data());
    // An unusable ratio leaves the list open and the typed text as it is, so it can be corrected.
    if (!ratio) return false;
    json::Value pair = json::Value::array();
    pair.push_back(ratio->first);
    pair.push_back(ratio->second);
    aspect(app, std::move(pair));
    return true;
}

std::optional<double> photo_aspect(const catalog::Photo* photo, const develop::DevelopSettings& settings) {
    if (photo == nullptr) return std::nullopt;
    const double w = std::max<double>(photo->width, 1.0);
    const double h = std::max<double>(photo->height, 1.0);
    return geom::swaps_axes(settings.orientation) ? h / w : w / h;
}

void aspect_row(shell::VelmoraApp& app, const develop::DevelopSettings& settings,
                std::optional<double> photo) {
    const kit::Tokens t = kit::Tokens::get();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(kit::i18n::tr("Aspect Ratio").data());
    ImGui::SameLine();
    const std::string label = aspect_label(settings.crop.aspect, photo);
    // `OpenPopup` and `BeginPopup` are called at the same ID level, which ImGui needs to match
    // them by name.
    if (kit::widgets::dropdown("cropAspect", kit::i18n::tr(label), kit::widgets::Font{}, t.text).clicked)
        ImGui::OpenPopup(kAspectList);
    if (ImGui::BeginPopup(kAspectList)) {
        for (const Preset& p : kPresets) {
            // A `Selectable` closes its popup when clicked, so the presets need no explicit close.
            if (ImGui::Selectable(std::string(kit::i18n::tr(p.label)).c_str()))
                aspect(app, json::Value(p.value));
            card::register_last("aspect:" + std::string(p.value));
        }
        ImGui::Separator();
        // Input fields and buttons leave a popup open, so the custom row has to close it once a
        // ratio was applied.
        if (custom_aspect(app)) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::SameLine();
    // A ratio counts as locked whenever one is stored, whichever way it was set.
    const bool locked = settings.crop.aspect.has_value();
    if (kit::widgets::text_button("cropLock", locked ? "Locked" : "Lock", locked).clicked)
        aspect(app, json::Value("toggle"));
}

// The angle has its own path: the slider's value goes to `crop_straighten`, not through
// `edit::control` like the geometry sliders. Nothing is drawn when the control is not found.
void straighten_slider(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const develop::ControlSpec* spec = develop::controls::find("crop.angle");
    if (spec == nullptr) return;
    kit::widgets::SliderOut out;
    kit::widgets::slider(out, *spec, true, std::nullopt, settings.crop.geometry.angle);
    edit::apply_slider_out(app, *spec, out, [&app](double v) {
        (void)app.answer("crop.straighten", engine::cmd::develop::crop_straighten(app.session(), {v}));
    });
}

// Draws the upright modes with the extra buttons that fit the current one: guide drawing for
// Guided, Update for the other modes except Off. `g` refers to the caller's copy, so these follow
// a newly picked mode one frame later.
void geometry_group(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    shell::UiState& s = app.state();
    const kit::Tokens t = kit::Tokens::get();
    const develop::Geometry& g = settings.geometry;
    edit::Inset frame(card::kFrame);
    ImGui::TextUnformatted(kit::i18n::tr("Upright").data());
    const auto mode = static_cast<std::size_t>(g.upright);
    if (const auto chosen = kit::widgets::segmented("upright", kUpright, mode, kUprightColumns)) {
        json::Value params = json::Value::object();
        params.set("mode", kUpright[*chosen].key);
        run(app, "geometry.upright", std::move(params));
        // Picking Guided starts the drawing tool at once; another mode puts down whatever tool was
        // active.
        s.tool = kUpright[*chosen].key == "guided" ? shell::Tool::guidedUpright : shell::Tool::none;
    }
    const bool guided = g.upright == develop::Upright::Guided;
    if (guided) {
        // The button is lit while the tool is active, and a second click puts the tool down.
        if (kit::widgets::text_button("uprightDraw", "Draw Guides", s.tool == shell::Tool::guidedUpright)
                .clicked)
            s.tool = s.tool == shell::Tool::guidedUpright ? shell::Tool::none : shell::Tool::guidedUpright;
        if (!g.guides.empty()) {
            ImGui::SameLine();
            if (kit::widgets::text_button("uprightClear", "Clear Guides", false).clicked) {
                json::Value params = json::Value::object();
                // An empty list as the new set of guides is how they are cleared.
                params.set("guides", json::Value::array());
                run(app, "geometry.guides", std::move(params));
            }
        }
        card::muted_text(guide_count_text(g.guides.size()), kGuideHintSize, t);
    } else if (g.upright != develop::Upright::Off) {
        // Sends the mode that is already set once more.
        if (kit::widgets::text_button("uprightUpdate", "Update", false).clicked) {
            json::Value params = json::Value::object();
            params.set("mode", kUpright[mode].key);
            run(app, "geometry.upright", std::move(params));
        }
    }
    edit::space(kSmallGap);
    if (const auto v = card::check("constrainCrop", "Constrain Crop", g.constrain_crop)) {
        // Sends one field, nested as settings, geometry, constrain_crop, so that the merge carries
        // no other setting along.
        json::Value geometry = json::Value::object();
        geometry.set("constrain_crop", *v);
        json::Value settings_json = json::Value::object();
        settings_json.set("geometry", std::move(geometry));
        json::Value params = json::Value::object();
        params.set("settings", std::move(settings_json));
        params.set("label", "Constrain Crop");
        run(app, "develop.merge", std::move(params));
    }
}

}  // namespace

std::string guide_count_text(std::size_t guides) {
    return kit::i18n::format("{} of 4 guides — drag along lines that should be vertical or horizontal.",
                             guides);
}

// Tries the names in a fixed order: Free without a usable lock, then Original, then the presets,
// then a plain number. A 3:2 lock on a 3:2 photo therefore reads "Original", and "2 × 3 / 4 × 6"
// on a photo of another shape.
std::string aspect_label(std::optional<std::pair<std::uint32_t, std::uint32_t>> lock,
                         std::optional<double> photo) {
    // A zero side is handled as no lock, which also keeps the division below from yielding zero or
    // infinity.
    if (!lock || lock->first == 0 || lock->second == 0) return "Free";
    const double r = static_cast<double>(lock->first) / static_cast<double>(lock->second);
    if (photo && std::isfinite(*photo) && *photo > 0.0 && near(r, *photo)) return "Original";
    for (const Preset& p : kPresets) {
        const auto x = p.value.find('x');
        // "free" and "original" contain no "x" and carry no ratio to compare.
        if (x == std::string_view::npos) continue;
        const auto left = number(p.value.substr(0, x));
        const auto right = number(p.value.substr(x + 1));
        if (!left || !right) continue;
        const double q = *left / *right;
        if (std::isfinite(q) && q > 0.0 && near(r, q)) return std::string(p.label);
    }
    // The larger of the ratio and its inverse puts the long side first: 21:9 and 9:21 both read
    // "2.33 : 1".
    return fmt::format("{:.2f} : 1", std::max(r, 1.0 / r));
}

// Accepts sides above 0 and up to 1000 whose ratio lies between 0.05 and 20. "8,5" and "11" give
// 8.5 and 11, while "100" and "4" are refused because their ratio is 25. The sides are returned as
// typed, not reduced.
std::optional<std::pair<double, double>> custom_ratio(std::string_view width, std::string_view height) {
    const auto valid = [](std::optional<double> v) {
        return v && std::isfinite(*v) && *v > 0.0 && *v <= kMaxSide;
    };
    const auto w = number(width);
    const auto h = number(height);
    // Has to come before the division, which reads both optionals and needs a height other than
    // zero.
    if (!valid(w) || !valid(h)) return std::nullopt;
    const double ratio = *w / *h;
    if (ratio < kMinRatio || ratio > kMaxRatio) return std::nullopt;
    return std::make_pair(*w, *h);
}

void crop(shell::VelmoraApp& app, catalog::PhotoId photo) {
    engine::Session& session = app.session();
    shell::UiState& s = app.state();
    const auto stored = session.develop_of(photo);
    // A photo without stored settings is shown with the defaults.
    const develop::DevelopSettings settings = stored ? *stored : develop::DevelopSettings{};
    const auto record = session.catalog().photo(photo);

    header("Crop");
    {
        // The block bounds the lifetime of the inset, so the straighten slider below is drawn
        // outside this frame.
        edit::Inset frame(card::kFrame);
        aspect_row(app, settings, photo_aspect(record.get(), settings));
        edit::space(kRowGap);
        if (kit::widgets::text_button("cropRotateLeft", "Rotate Left", false).clicked)
            run(app, "photo.rotateLeft");
        // Takes the ID and label of the button that follows, so the two calls have to be changed
        // together.
        kit::widgets::same_line_if_fits("cropRotateRight", "Rotate Right");
        if (kit::widgets::text_button("cropRotateRight", "Rotate Right", false).clicked)
            run(app, "photo.rotateRight");
        edit::space(kRowGap);
        // The row goes on below where a button would not fit whole (the French labels are longer).
        if (kit::widgets::text_button("cropFlipH", "Flip H", settings.crop.flip_h).clicked)
            run(app, "photo.flipHorizontal");
        kit::widgets::same_line_if_fits("cropFlipV", "Flip V");
        if (kit::widgets::text_button("cropFlipV", "Flip V", settings.crop.flip_v).clicked)
            run(app, "photo.flipVertical");
        kit::widgets::same_line_if_fits("cropSwapAspect", "Swap Aspect (X)");
        if (kit::widgets::text_button("cropSwapAspect", "Swap Aspect (X)", false).clicked)
            run(app, "crop.rotateAspect");
        kit::widgets::same_line_if_fits("cropReset", "Reset");
        if (kit::widgets::text_button("cropReset", "Reset", false).clicked) run(app, "crop.reset");
    }
    straighten_slider(app, settings);
    {
        edit::Inset frame(card::kFrame);
        const auto tool =
            kit::widgets::text_button("straightenTool", "Straighten Tool", s.tool == shell::Tool::straighten);
        if (tool.hovered)
            ImGui::SetTooltip("%s", kit::i18n::tr("Drag along the horizon; double-click for Auto").data());
        // Toggles: the same button starts the tool and puts it down again.
        if (tool.clicked)
            s.tool = s.tool == shell::Tool::straighten ? shell::Tool::none : shell::Tool::straighten;
        kit::widgets::same_line_if_fits("straightenAuto", "Auto");
        if (kit::widgets::text_button("straightenAuto", "Auto", false).clicked)
            run(app, "crop.autoStraighten");
    }
    {
        edit::Inset frame(card::kFrame);
        ImGui::TextUnformatted(kit::i18n::tr("Overlay").data());
        const auto shown = static_cast<std::size_t>(s.cropOverlay);
        // Changes the view state directly and runs no command, unlike the flips and rotations
        // above.
        if (const auto chosen = kit::widgets::segmented("cropOverlay", kOverlays, shown, kOverlayColumns))
            s.cropOverlay = static_cast<shell::CropOverlay>(*chosen);
        // Tested after the choice is stored, so the flip button appears or goes in the same frame
        // as the pick.
        if (s.cropOverlay == shell::CropOverlay::triangle || s.cropOverlay == shell::CropOverlay::spiral) {
            if (kit::widgets::text_button("cropOverlayOrient", "Flip Overlay (⇧O)", false).clicked)
                run(app, "view.cropOverlayOrientation");
        }
    }
    kit::widgets::divider();
    header("Geometry");
    geometry_group(app, settings);
    // Drawn in the order of the key list, after the frame inside `geometry_group` has ended.
    for (const std::string_view key : kGeometrySliders) edit::control(app, settings, key, true);
}

}  // namespace vm::ui::panels::crop
