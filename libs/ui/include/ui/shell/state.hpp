#pragma once
// The interface's state between frames, saved as the settings file "ui.json".
//
// Saved fields are named by their JSON keys; the file lists them in declaration order (`language`
// first, `settings` last) as two-space indented JSON (to_settings_file). The control channel sees the
// same fields as a value tree whose keys are sorted (to_value). Both readers take an object (missing
// keys keep their defaults, unknown keys are skipped) or an array of the fields in order, and fail as
// a whole on the first bad member: there is no field-by-field fallback. The one exception are the
// display modes (maskOverlayMode, gridInfo, curveChannel, mixerMode, gradingMode): each is written as
// its word, and a text that names none of its modes reads as the field's default and is kept as read
// (KeptMode), written back until a mode is set.
//
// Transient fields are never written or read; every launch starts them from their defaults.

#include <array>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/kit/locale.hpp>
#include <ui/shell/modal_window.hpp>
#include <ui/shell/modes.hpp>
#include <utility>
#include <vector>

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::pipeline {
enum class MaskView : std::uint8_t;  // pipeline/overlay.hpp; its first view (0) is the colour overlay
}

namespace vm::ui::shell {

enum class ViewMode : std::uint8_t { photoGrid, squareGrid, detail, compare, survey, reference, people };
enum class RightPanel : std::uint8_t {
    none,
    edit,
    crop,
    remove,
    masking,
    redEye,
    versions,
    activity,
    keywords,
    info,
    profiles
};
enum class BeforeAfter : std::uint8_t { off, original, sideBySide, split, topBottom, splitTopBottom };
enum class CropOverlay : std::uint8_t { thirds, grid, golden, diagonal, triangle, spiral, none };
enum class StartupView : std::uint8_t { last, grid, detail };
enum class GridBadges : std::uint8_t { autoShow, always, never };
enum class InfoOverlay : std::uint8_t { off, basic, exposure };
enum class OutputSpace : std::uint8_t { srgb, displayP3, adobeRgb, proPhoto, rec2020 };

// Zoom of the loupe: fit, fill, or a percent zoom.
struct Zoom {
    enum class Mode : std::uint8_t { fit, fill, percent };
    Mode mode = Mode::fit;
    float percent = 0.0f;  // for Mode::percent
    friend bool operator==(const Zoom&, const Zoom&) = default;
};

struct Proof {
    OutputSpace space = OutputSpace::srgb;
    bool destWarning = false;
    bool displayWarning = false;
    friend bool operator==(const Proof&, const Proof&) = default;
};

// The mask component whose name is being edited: mask id, component position, text typed so far.
struct RenamingComponent {
    std::uint32_t mask = 0;
    std::uint64_t component = 0;
    std::string text;
    friend bool operator==(const RenamingComponent&, const RenamingComponent&) = default;
};

struct AppSettings {
    std::string libraryPath;
    StartupView startupView = StartupView::last;
    bool confirmDelete = false;
    bool gpu = true;
    std::uint32_t previewLimit = 0;
    std::string externalEditor;
    std::uint32_t memoryMb = 0;
    bool filmNames = true;
    bool filmBadges = true;
    GridBadges gridBadges = GridBadges::autoShow;
    std::map<std::string, std::string> keymap;
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The single toast: text, frame-clock time after which it goes, kind.
struct Toast {
    std::string text;
    double until = 0.0;
    std::uint8_t kind = 0;
};

struct UiState {
    // ---- saved, in file order ----
    kit::Locale language = kit::Locale::Fr;
    ViewMode view = ViewMode::detail;
    bool leftPanel = false;
    RightPanel right = RightPanel::edit;
    float leftWidth = 268.0f;
    float rightWidth = 270.0f;
    bool presets = false;
    bool presetThumbs = false;
    bool filmstrip = true;
    Zoom zoom;
    std::array<float, 2> pan{0.5f, 0.5f};
    std::uint32_t clickZoom = 100;
    BeforeAfter beforeAfter = BeforeAfter::off;
    float thumbSize = 220.0f;
    std::vector<std::string> openSections{"light"};
    std::vector<std::string> openFlyouts;
    bool singlePanel = false;
    bool showClipping = false;
    bool histogram = true;
    bool softProof = false;
    Proof proof;
    bool maskOverlay = true;
    KeptMode<pipeline::MaskView> maskOverlayMode{};
    std::array<std::uint8_t, 3> maskOverlayColor{230, 30, 40};
    float maskOverlayOpacity = 50.0f;
    bool maskPins = true;
    std::uint8_t cropOverlayOrient = 0;
    CropOverlay cropOverlay = CropOverlay::thirds;
    bool showFilenames = true;
    KeptMode<GridInfo> gridInfo = GridInfo::filename;
    bool showCounts = true;
    bool faceBoxes = true;
    std::vector<std::string> collapsedSidebar;
    std::vector<std::string> hiddenLocations;
    std::string search;
    std::optional<RenamingComponent> renamingComponent;
    KeptMode<CurveChannel> curveChannel = CurveChannel::parametric;
    // "hue" names no band: it selects the first, red, and stays in the file until a band is chosen.
    KeptMode<MixerBand> mixerMode{MixerBand::red, "hue"};
    KeptMode<GradingPage> gradingMode = GradingPage::threeWay;
    Tool tool = Tool::none;
    float brushSize = 0.04f;
    float brushFeather = 50.0f;
    float brushFlow = 60.0f;
    bool brushErase = false;
    bool brushAutoMask = false;
    float removeSize = 0.02f;
    float removeFeather = 50.0f;
    float removeOpacity = 100.0f;
    std::uint64_t pointColor = 0;
    bool pointColorVisualize = false;
    std::uint64_t eye = 0;
    bool eyePet = false;
    bool visualizeSpots = false;
    float spotsThreshold = 50.0f;
    bool filterBar = false;
    std::vector<std::string> localRoots;
    bool autoAdvance = false;
    bool fullscreen = false;
    bool secondWindow = false;
    InfoOverlay infoOverlay = InfoOverlay::off;
    bool navigator = true;
    AppSettings settings;

    // ---- transient ----
    // The running slideshow: seconds per photo, the frame time of the next change, paused.
    struct Slideshow {
        double interval = 0.0;
        double next = 0.0;
        bool paused = false;
    };
    std::string status;                           // last failed command's error text
    std::optional<Toast> toast;                   // the one toast shown
    std::optional<bool> windowFullscreen;         // pending full-screen request
    bool quitRequested = false;                   // handled by the frame loop
    std::optional<std::uint64_t> referencePhoto;  // the Reference view's photo
    std::optional<std::pair<catalog::PhotoId, catalog::PhotoId>> compareIds;  // Compare: select, candidate
    std::optional<std::string> person;                                        // the People view's person page
    std::optional<std::pair<std::string, std::uint64_t>> personReturn;        // where "view.back" returns
    std::optional<std::string> scrollToPerson;  // the person card the People overview scrolls to
    std::optional<std::string> keywordPainter;  // the keyword painter's keyword
    std::optional<Slideshow> slideshow;
    // The photos handed to an external editor, in that order (a photo may be listed more than once): they
    // are read again from disk whenever the window gets the keyboard focus back.
    std::vector<std::uint64_t> externalEdits;
    bool zoomAnimate = false;  // the loupe animates its next zoom change
    bool focusSearch = false;  // the search field takes the keyboard focus on the next frame
    // The one open dialog, null while none is open (its holder, and `open_dialog_of` that reads it, are in
    // ui/dialogs/frame/dialog.hpp). Never edited in place: opening or changing a dialog stores a new value.
    std::shared_ptr<const ModalWindow> dialog;
    bool samDownloadWatch = false;  // a segmentation-model download started from its dialog is watched
    bool menuOpen = false;          // a menu of the in-window bar was open at the end of the last frame
    // The develop panels: the key of the control whose slider interaction is open.
    std::optional<std::string> active_control;
    // The looks panels: the settings and label the main view shows while the pointer rests on a preset,
    // a profile or a version; cleared at the start of every frame.
    struct HoverPreview {
        std::shared_ptr<const develop::DevelopSettings> settings;
        std::string label;
    };
    std::optional<HoverPreview> hoverPreview;
    // The Masking panel (not saved): the mask whose name is being edited with the text typed so far;
    // the overlay switch and mode that "Show Luminance Map" replaced; the open describe field's
    // combination ("new", "add", "subtract" or "intersect") with the text typed so far; the wait after an
    // object click on the loupe (due frame time and mask id), while the selection is refined.
    std::optional<std::pair<std::uint32_t, std::string>> renaming_mask;
    std::optional<std::pair<bool, pipeline::MaskView>> lum_map_saved_overlay;
    std::optional<std::pair<std::string, std::string>> describe_prompt;
    std::optional<std::pair<double, std::uint32_t>> pending_refine;

    // The default state; the language from VELMORA_LANGUAGE (French unless it names English).
    static UiState make_default();

    // The state read from the settings file, repaired: thumbSize in 90…480; leftWidth in 200…480 and
    // rightWidth in 250…520 (268 and 270 when not finite); brushSize in 0.002…0.5; a pan coordinate or
    // zoom percentage that is not finite takes its default; fullscreen off;
    // previewLimit one of 0, 1600, 2560, 3840, 5120 (else 0); startupView grid or detail sets view; no
    // dialog open.
    UiState sanitized() const;

    // Open or close one entry of openSections (closing every other one first in single-panel mode),
    // openFlyouts or collapsedSidebar.
    void toggle_section(std::string_view name);
    void toggle_flyout(std::string_view name);
    void toggle_sidebar_section(std::string_view name);

    // The saved fields only.
    bool same_saved(const UiState& other) const;
};

// The settings file's text. A float that is not finite is written as its field's default, so the
// file always reads back.
std::string to_settings_file(const UiState& state);
// Reads the settings file's text; the error carries the reader's message with line and column.
base::expected<UiState, std::string> from_settings_file(std::string_view text);

// The value tree: the saved fields, keys sorted.
json::Value to_value(const UiState& state);
// Reads a value tree; missing fields take their defaults, transient fields are at their defaults.
base::expected<UiState, std::string> from_value(json::Value value);

}  // namespace vm::ui::shell
