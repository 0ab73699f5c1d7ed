#pragma once
// The Edit Capture Time dialog: set the active photo's capture time (the others move by as much), shift
// by days, hours and minutes, or by a time-zone difference, with a preview of the active photo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>

namespace vm::catalog {
struct Photo;
}

namespace vm::ui::dialogs::capture_time {

// `mode`: "set" (to `time`), "shift" (by days, hours and minutes) or "zone" (by `zone_hours`).
struct CaptureTime {
    std::string mode;
    std::string time;
    std::int32_t days = 0;
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    float zone_hours = 0.0f;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const CaptureTime&, const CaptureTime&) = default;
};

}  // namespace vm::ui::dialogs::capture_time

namespace vm::ui::dialogs::capture_time {

// The preview line of the photo: "{name}: {old} → {new}" with the date's "T" shown as a blank, or
// "Enter a date as YYYY-MM-DD HH:MM:SS" when the typed time or the photo's own time does not read.
std::string capture_preview(const catalog::Photo& photo, const dialogs::capture_time::CaptureTime& dialog);

// The offset of the "zone" mode: the hours in seconds, rounded half away from zero, saturated; NaN is 0.
std::int64_t zone_seconds(float hours);

// "All {} selected photos move by the same amount." in the interface language; empty for one photo.
std::string several_photos_note(std::size_t targets);

// The body drawn by the dialog frame.
void capture_time_body(shell::VelmoraApp& app, dialogs::capture_time::CaptureTime& dialog,
                       const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area capture_time_area();

}  // namespace vm::ui::dialogs::capture_time
