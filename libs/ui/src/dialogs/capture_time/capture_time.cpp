/*
 * Edits the capture time of photos in one of three ways: a new time, a shift, or a number of
 * time-zone hours. The command handler fills a CaptureTime from the active photo and opens it as a
 * dialog. The body then edits that object in place on each frame and previews the effect on the
 * active photo. Confirming passes on only the value that belongs to the chosen mode. The mode is a
 * plain word, and the preview, the body and the confirm step each branch on it, so a new mode must
 * be added to all three.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <catalog/dates.hpp>
#include <cmath>
#include <engine/commands/organise/manage.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <optional>
#include <ui/dialogs/capture_time/capture_time.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/commands/params.hpp>

namespace vm::ui::dialogs::capture_time {
namespace {

constexpr std::int64_t kCaptureSecondsPerDay = 86'400;
constexpr std::int64_t kCaptureSecondsPerHour = 3'600;
constexpr std::int64_t kCaptureSecondsPerMinute = 60;
constexpr float kZoneLimit = 26.0f;
// Hours per pixel dragged, so four pixels make one hour.
constexpr float kZoneSpeed = 0.25f;
constexpr float kDragGap = 4.0f;
constexpr int kDragCount = 3;
constexpr std::string_view kBadDate = "Enter a date as YYYY-MM-DD HH:MM:SS";
constexpr std::string_view kTimeHint = "2026-09-30 14:05:00";

// Paired by index with the labels below: the row of choices works with positions, the rest of the
// dialog with these words.
constexpr std::array<std::string_view, 3> kModes{"set", "shift", "zone"};
constexpr std::array<std::string_view, 3> kModeLabels{"Set date & time", "Shift by", "Time zone"};

// For display only; it replaces every "T" in the text, not just the one between date and time.
std::string shown(std::string text) {
    std::replace(text.begin(), text.end(), 'T', ' ');
    return text;
}

// The offset the dialog moves the photo's time `old` by, or none when the typed time does not read.
std::optional<std::int64_t> offset_of(const dialogs::capture_time::CaptureTime& d, std::string_view old) {
    if (d.mode == "set") {
        // The typed text is normalised first and then both times become seconds. Going from
        // 14:05:00 to 15:05:00 on the same day gives 3600. If any of these steps fails there is no
        // offset.
        const auto typed = catalog::dates::normalize_iso(d.time);
        if (!typed) return std::nullopt;
        const auto to = catalog::stacks::iso_seconds(*typed);
        const auto from = catalog::stacks::iso_seconds(old);
        if (!to || !from) return std::nullopt;
        return *to - *from;
    }
    // Each part is widened to 64 bits before it is multiplied, as 24,856 days in seconds no longer
    // fit 32 bits. The parts may differ in sign: 1 day, -2 hours and 30 minutes give 81,000
    // seconds.
    if (d.mode == "shift")
        return std::int64_t{d.days} * kCaptureSecondsPerDay + std::int64_t{d.hours} * kCaptureSecondsPerHour +
               std::int64_t{d.minutes} * kCaptureSecondsPerMinute;
    // Reached by every mode word other than "set" and "shift".
    return zone_seconds(d.zone_hours);
}

}  // namespace

// Rounds to whole seconds, so 5.75 hours give 20,700. Not-a-number gives 0 and values out of range
// stop at the limits, because converting either to an integer is undefined.
std::int64_t zone_seconds(float hours) {
    const double seconds =
        std::round(static_cast<double>(hours) * static_cast<double>(kCaptureSecondsPerHour));
    if (std::isnan(seconds)) return 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // As a double the largest 64-bit integer rounds up to 2^63, which is itself out of range. The
    // test must therefore include equality.
    if (seconds >= static_cast<double>(kMax)) return kMax;
    if (seconds <= static_cast<double>(kMin)) return kMin;
    return static_cast<std::int64_t>(seconds);
}

// Starts from the capture time, or from the import time if there is none. The date hint replaces
// the preview when there is no offset and also when the shifted time cannot be formed.
std::string capture_preview(const catalog::Photo& photo, const dialogs::capture_time::CaptureTime& d) {
    const std::string old = photo.captured ? *photo.captured : photo.imported;
    const auto offset = offset_of(d, old);
    const auto moved = offset ? catalog::dates::shift_iso(old, *offset) : std::nullopt;
    if (!moved) return std::string(kBadDate);
    return fmt::format("{}: {} → {}", photo.file_name, shown(old), shown(*moved));
}

std::string several_photos_note(std::size_t targets) {
    // With no photo or one the note is empty, and the body then draws no line for it.
    if (targets <= 1) return {};
    return kit::i18n::format("All {} selected photos move by the same amount.", targets);
}

void capture_time_body(shell::VelmoraApp& app, dialogs::capture_time::CaptureTime& d, const kit::Tokens& t) {
    // Stays empty if the mode is none of the known words; no choice is then marked and the hours
    // field is shown.
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < kModes.size(); ++i)
        if (d.mode == kModes[i]) selected = i;
    // Handled before the fields are drawn, so a newly clicked mode shows its own field in the same
    // frame.
    if (const auto clicked = choice_row("Change", "captureMode", kModeLabels, selected))
        d.mode = std::string(kModes[*clicked]);

    if (d.mode == "shift") {
        field("Shift", [&] {
            // Three equal fields share what the two gaps leave: a region 308 wide gives (308 - 8)
            // / 3 = 100 each.
            const float width =
                (ImGui::GetContentRegionAvail().x - kDragGap * static_cast<float>(kDragCount - 1)) /
                kDragCount;
            // Pointers to the dialog's own members, so dragging changes them directly.
            const std::array<std::pair<std::int32_t*, const char*>, kDragCount> parts{
                {{&d.days, "%d d"}, {&d.hours, "%d h"}, {&d.minutes, "%d min"}}};
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i > 0) ImGui::SameLine(0.0f, kDragGap);
                ImGui::SetNextItemWidth(width);
                const std::string id = fmt::format("##captureShift{}", i);
                // Equal minimum and maximum mean no limits in ImGui, so negative shifts can be
                // entered.
                ImGui::DragInt(id.c_str(), parts[i].first, 1.0f, 0, 0, parts[i].second);
            }
        });
    } else if (d.mode == "set") {
        field("New time", [&] { (void)text_field("captureTime", d.time, kTimeHint, false); });
    } else {
        field("Hours", [&] {
            // A tiny negative width stretches the field to the right edge.
            ImGui::SetNextItemWidth(-FLT_MIN);
            // ImGui's limits apply to dragging alone by default; the clamp flag extends them to
            // typed numbers.
            ImGui::DragFloat("##captureZone", &d.zone_hours, kZoneSpeed, -kZoneLimit, kZoneLimit, "%.2f",
                             ImGuiSliderFlags_AlwaysClamp);
        });
    }

    engine::Session& session = app.session();
    const auto muted = ImGui::ColorConvertU32ToFloat4(t.text_muted.packed());
    // Only the active photo is previewed. Without one, or if the catalog does not return it, the
    // line is left out.
    if (const auto active = session.active()) {
        if (const auto photo = session.catalog().photo(*active)) {
            const std::string line = capture_preview(*photo, d);
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(t.text.packed()), "%s", line.c_str());
        }
    }
    const std::string note = several_photos_note(app.selection_facts().targets(session));
    if (!note.empty()) ImGui::TextColored(muted, "%s", note.c_str());
}

}  // namespace vm::ui::dialogs::capture_time

namespace vm::ui::dialogs::capture_time {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::has_photo;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::size_t kSecondsLength = 19;  // "2024-05-06 07:08:09"

// The capture time as stored (else the import time), "T" as a blank, cut to the second.
std::string capture_time_text(const catalog::Photo& photo) {
    std::string time = photo.captured.value_or(photo.imported);
    for (char& c : time)
        if (c == 'T') c = ' ';
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // "2026-09-30T14:05:00.250" becomes "2026-09-30 14:05:00". If the cut would fall inside a
    // UTF-8 character, the text keeps its full length.
    if (time.size() > kSecondsLength && !continuation(time[kSecondsLength])) time.resize(kSecondsLength);
    return time;
}

// The "mode" parameter can preselect a way of editing, with "set" as the default. The time field
// starts from the active photo's time and keeps its initial value if there is no such photo.
UiAnswer dialog_capture_time(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    const engine::Session& session = app.session();
    dialogs::capture_time::CaptureTime d;
    d.mode = text_param(params, "mode").value_or("set");
    if (const auto active = session.active())
        if (const auto photo = session.catalog().photo(*active)) d.time = capture_time_text(*photo);
    open_dialog(app.state(), dialogs::Dialog{std::move(d)});
    return Done{};
}

// Static storage matters here: the Area returned below refers to these rows.
constexpr UiCommandRow kCaptureTimeRows[] = {
    {.id = "dialog.captureTime",
     .label = "Edit Capture Time…",
     .menu = "Photo",
     .run = app_handler<&dialog_capture_time>,
     .enabled = app_enabled<&has_photo>},
};

}  // namespace

shell::commands::Area capture_time_area() {
    return {.rows = kCaptureTimeRows};
}

}  // namespace vm::ui::dialogs::capture_time

namespace vm::ui {

std::string dialogs::capture_time::CaptureTime::window_title() const {
    return "Edit Capture Time";
}

// Passes the dialog itself, so the edits are kept in it between frames and confirm reads them
// there.
void dialogs::capture_time::CaptureTime::body(shell::VelmoraApp& app, dialogs::Flags&,
                                              const kit::Tokens& tokens) {
    dialogs::capture_time::capture_time_body(app, *this, tokens);
}

// "photo.setCaptureTime" with the time set, the shift in seconds or the time-zone hours, by the mode.
dialogs::Answer dialogs::capture_time::CaptureTime::confirm(shell::VelmoraApp& app) const {
    constexpr std::int64_t kSecondsPerDay = 86'400;
    constexpr std::int64_t kSecondsPerHour = 3'600;
    constexpr std::int64_t kSecondsPerMinute = 60;
    // Only the member for the chosen mode is filled. The typed time is passed as it stands and the
    // zone in hours, whereas the preview normalises the one and converts the other to seconds.
    engine::cmd::manage::CaptureTimeEdit call;
    if (mode == "set") {
        call.time = time;
    } else if (mode == "shift") {
        call.shift = std::int64_t{days} * kSecondsPerDay + std::int64_t{hours} * kSecondsPerHour +
                     std::int64_t{minutes} * kSecondsPerMinute;
    } else {
        call.hours = static_cast<double>(zone_hours);
    }
    return app.answer("photo.setCaptureTime", engine::cmd::manage::set_capture_time(app.session(), call));
}

}  // namespace vm::ui
