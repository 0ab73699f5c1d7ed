/*
 * Draws the edit panel for one photo from top to bottom: optional histogram and proofing strip,
 * title, buttons, notices, profile and the foldable sections. Each call copies the stored
 * settings, adjusts that copy for display and passes it to the rows, so the stored values are not
 * touched by the adjustment. Button clicks go out as commands through app.run, while the list of
 * open sections lives in the shared UiState. The sections come from a table that pairs each key
 * with the function drawing its body.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/preview_notice.hpp>
#include <ui/kit/section_header.hpp>
#include <ui/panels/edit/control.hpp>
#include <ui/panels/edit/edit.hpp>
#include <ui/panels/edit/histogram.hpp>
#include <ui/panels/edit/proof_strip.hpp>
#include <ui/panels/edit/quick_develop.hpp>
#include <ui/panels/profiles/profiles.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "../../kit/widget_paint.hpp"
#include "inset.hpp"
#include "sections.hpp"

namespace vm::ui::panels::edit {
namespace {

constexpr double kNeutralTemp = 6500.0;
constexpr float kSubTitleHeight = 30.0f;
constexpr float kSubTitleDrop = 4.0f;
constexpr float kSubTitleSize = 13.0f;
constexpr float kTitleHeight = 40.0f;
constexpr float kTitleSize = 15.0f;
constexpr float kTitleAboveBottom = 10.0f;
constexpr float kLeft = 24.0f;
constexpr float kRight = 22.0f;
constexpr float kItemGap = 8.0f;
constexpr float kBannerSize = 12.0f;
constexpr float kAmountGap = 6.0f;
constexpr float kEndSpace = 40.0f;
constexpr Margins kProofMargins{kLeft, kRight, 8.0f, 6.0f};
constexpr Margins kHeaderMargins{kLeft, kRight, 8.0f, 14.0f};
constexpr Margins kNoticeMargins{kLeft, kRight, 0.0f, 12.0f};
constexpr Margins kMultiMargins{kLeft, kRight, 0.0f, 10.0f};
constexpr Margins kProfileMargins{kLeft, kRight, 14.0f, 14.0f};
constexpr std::string_view kColorProfile = "vm.color";
constexpr std::string_view kMonoProfile = "vm.mono";
constexpr std::string_view kBwProfilePrefix = "vm.bw.";

const kit::Rgba kTitleColour{233, 231, 224};
const kit::Rgba kSubTitleColour{205, 204, 197};

// The key does three jobs: it is looked up in openSections, passed to section_enabled and sent as
// the section parameter of the command. The title only reaches the header, so it can change
// freely, while a changed key must match in all three places.
struct SectionRow {
    std::string_view key;
    std::string_view title;
    void (*body)(const Body&);
};

// Array order is drawing order. The size must equal the number of rows: a larger one would leave a
// row with a null body pointer.
constexpr std::array<SectionRow, 6> kSections{{
    {"light", "Light", light_body},
    {"color", "Color", color_body},
    {"effects", "Effects", effects_body},
    {"detail", "Detail", detail_body},
    {"optics", "Optics", optics_body},
    {"calibration", "Calibration", calibration_body},
}};

bool is_grid(shell::ViewMode v) {
    return v == shell::ViewMode::photoGrid || v == shell::ViewMode::squareGrid;
}

bool contains(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Painting to the draw list does not move the cursor, so ItemSize reserves the row first. No inset
// is active here, hence kLeft is added by hand; the text sits 40 - 10 = 30 below the top of the
// row.
void title_row() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, kTitleHeight));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), kTitleSize,
                                 at.x + kLeft, at.y + kTitleHeight - kTitleAboveBottom, kit::i18n::tr("Edit"),
                                 kTitleColour);
}

// Moves the cursor so that an item `width` wide ends at the right edge of the available area.
void same_line_right(float width) {
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // Goes back to the end of the previous item without a gap, so that x measures where the free
    // space starts.
    ImGui::SameLine(0.0f, 0.0f);
    const float x = ImGui::GetCursorScreenPos().x;
    // With right 400, width 60 and x 300 the gap is 40 and the item ends at 400. With x 335 only 5
    // would remain, so the minimum of 8 applies and the item runs past the edge to 403.
    ImGui::SameLine(0.0f, std::max(right - width - x, kItemGap));
}

// Measures the translated label, so the width follows the language. The right alignment is exact
// only if text_button draws with this same font and size.
float button_width(std::string_view english) {
    return kit::widgets::text_button_width(
        kit::widgets::paint::text_size(kit::widgets::paint::semibold(), 11.5f, kit::i18n::tr(english)).x);
}

void header_row(shell::VelmoraApp& app, const develop::DevelopSettings& settings) {
    const Inset inset(kHeaderMargins);
    // Sets the gap that the plain SameLine below uses between the first two buttons; it must be
    // matched by the PopStyleVar at the end.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kItemGap, 0.0f));
    // The command runs only on a click, and the toast follows only if the command reports success.
    if (kit::widgets::text_button("auto", "Auto", false).clicked &&
        app.run("develop.auto", json::Value::object()))
        app.toast_for(std::string(kit::i18n::tr("Auto settings applied")), shell::kConfirmToastSeconds);
    ImGui::SameLine();
    // The last argument shows the current state on the button. The command receives no target
    // value, so the choice of the new treatment is left to it.
    if (kit::widgets::text_button("bw", "B&W", black_and_white(settings)).clicked)
        (void)app.run("develop.treatment", json::Value::object());
    same_line_right(button_width("Reset"));
    const kit::Response reset = kit::widgets::text_button("reset", "Reset", false);
    if (reset.hovered) {
        ImGui::SetTooltip(
            "%s", kit::key_text::keys_in_text(kit::i18n::tr("Reset all edits (Cmd+Shift+R)"), false).c_str());
    }
    if (reset.clicked) (void)app.run("develop.reset", json::Value::object());
    ImGui::PopStyleVar();
}

void auto_sync_banner(shell::VelmoraApp& app, std::size_t photos) {
    const Inset inset(kMultiMargins);
    const std::string text = auto_sync_text(photos);
    const float h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float tw = kit::widgets::paint::text_size(kit::widgets::paint::regular(), kBannerSize, text).x;
    // Reserves just the width of the text, so that same_line_right can measure the space left for
    // the button. The height is that of a frame, which centres the text against it.
    ImGui::ItemSize(ImVec2(tw, h));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::regular(), kBannerSize,
                                 at.x, at.y + h / 2.0f, text, kTitleColour);
    same_line_right(button_width("Turn Off"));
    if (kit::widgets::text_button("autoSyncOff", "Turn Off", false).clicked) {
        json::Value params = json::Value::object();
        params.set("on", false);
        (void)app.run("develop.autoSync", std::move(params));
    }
}

void section_row(const Body& body, const SectionRow& row) {
    shell::UiState& ui = body.app.state();
    // Read before the header handles the click, so a toggle changes the body from the next frame
    // on.
    const bool open = contains(ui.openSections, row.key);
    const bool enabled = body.settings.section_enabled(row.key);
    const kit::widgets::SectionHeaderOut out =
        kit::widgets::section_header(row.key, row.title, open, enabled);
    // A value in eye carries the new enabled state. Testing it first keeps a click on the eye from
    // folding the section as well.
    if (out.eye) {
        json::Value params = json::Value::object();
        params.set("section", std::string(row.key));
        params.set("enabled", *out.eye);
        (void)body.app.run("develop.sectionEnabled", std::move(params));
    } else if (out.row.clicked) {
        ui.toggle_section(row.key);
    }
    // Depends on open alone: a section that is switched off still shows its controls.
    if (open) row.body(body);
    kit::widgets::divider();
}

}  // namespace

// Takes the English text and translates it here. The text is placed 30 / 2 + 4 = 19 below the top
// of the reserved row.
void sub_title(std::string_view text) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::ItemSize(ImVec2(w, kSubTitleHeight));
    kit::widgets::paint::text_at(*ImGui::GetWindowDrawList(), kit::widgets::paint::semibold(), kSubTitleSize,
                                 at.x + kLeft, at.y + kSubTitleHeight / 2.0f + kSubTitleDrop,
                                 kit::i18n::tr(text), kSubTitleColour);
}

// Changes the caller's settings in place, so pass a copy. Absolute white balance needs a raw photo
// that is not preview-only and not relative; a null photo gives false and leaves the settings
// alone.
void shown_settings(const catalog::Photo* photo, develop::DevelopSettings& settings, bool& absolute_wb) {
    absolute_wb = photo != nullptr && photo->kind == catalog::MediaKind::Raw && !photo->preview_only &&
                  !photo->relative_wb();
    // Only the as-shot mode is overridden: stored values of 5200 and 8 become 6500 and 0, while in
    // other modes they stay as they are.
    if (photo != nullptr && photo->relative_wb() && settings.wb.mode == develop::WbMode::AsShot) {
        settings.wb.temp = kNeutralTemp;
        settings.wb.tint = 0.0;
    }
}

// Either the treatment or the profile is enough. The prefix ends in a dot, so vm.bw.soft matches
// but vm.bw alone does not.
bool black_and_white(const develop::DevelopSettings& settings) {
    const std::string_view id = settings.profile.id;
    return settings.treatment == develop::Treatment::Bw || id == kMonoProfile ||
           id.starts_with(kBwProfilePrefix);
}

std::string auto_sync_text(std::size_t photos) {
    return kit::i18n::format("Auto Sync: edits apply to {} photos", photos);
}

void show(shell::VelmoraApp& app, catalog::PhotoId photo) {
    engine::Session& session = app.session();
    const auto record = session.catalog().photo(photo);
    const catalog::SettingsHandle stored = session.develop_of(photo);
    // Dereferencing makes a copy, which shown_settings may then alter without touching the stored
    // edit. A photo with nothing stored starts from the defaults.
    develop::DevelopSettings settings = stored ? *stored : develop::DevelopSettings{};
    bool absolute_wb = false;
    shown_settings(record.get(), settings, absolute_wb);
    shell::UiState& ui = app.state();

    if (ui.histogram) histogram::show(app, photo.value);
    if (ui.softProof) {
        {
            // The inner block ends the inset before the divider is drawn.
            const Inset inset(kProofMargins);
            soft_proofing(app, photo);
        }
        kit::widgets::divider();
    }
    title_row();
    header_row(app, settings);
    if (record && record->preview_only) {
        const Inset inset(kNoticeMargins);
        kit::widgets::preview_only_notice("edit", *record->preview_only);
    }
    const std::size_t selected = session.selection().ids.size();
    // Quick develop needs a grid view, the banner does not: with three photos selected outside the
    // grids and auto sync on, only the banner appears.
    if (selected > 1) {
        if (is_grid(ui.view)) {
            const Inset inset(kMultiMargins);
            quick_develop(app, selected);
        }
        if (session.auto_sync()) auto_sync_banner(app, selected);
    }
    kit::widgets::divider();
    {
        const Inset inset(kProfileMargins);
        panels::profiles::row(app, settings);
    }
    // Each profile but the base colour one gets an amount control, the monochrome one included.
    if (settings.profile.id != kColorProfile) {
        control(app, settings, "profile.amount", true);
        space(kAmountGap);
    }
    kit::widgets::divider();
    // Built after shown_settings has run, so the sections see the adjusted white balance. The
    // record may be null here, and section bodies have to allow for that.
    const Body body{app, settings, record.get(), absolute_wb};
    for (const SectionRow& row : kSections) section_row(body, row);
    space(kEndSpace);
}

}  // namespace vm::ui::panels::edit
