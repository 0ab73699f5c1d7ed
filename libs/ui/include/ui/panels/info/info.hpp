#pragma once
// The Info card: the active photo's summary (camera card, notices, rating and colour label) and its
// descriptive metadata as fields that commit on focus loss, the file facts, the place with its map
// link, the culling analysis, the original's availability and the All Metadata button. Every change is
// a command run on the usual targets (the selection, else the active photo).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vm::catalog {
struct Photo;
struct Analysis;
enum class CopyrightStatus : std::uint8_t;
}  // namespace vm::catalog

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::info {

// Both blocks of the card, each in its card frame, with a divider between them.
void info(shell::VelmoraApp& app, const catalog::Photo& photo);

// One text field of the card: caption, the edit ("field:{key}"), and on focus loss "photo.setMeta"
// with {key: text} when the text differs from `value`.
void meta_field(shell::VelmoraApp& app, std::string_view caption, std::string_view key,
                const std::string& value, int rows);

// The Copyright Status choices in list order: the English name and the word "photo.setMeta" takes.
struct StatusChoice {
    std::string_view name;
    std::string_view word;
};
std::span<const StatusChoice> copyright_status();

// The GPS field's text: "48.858370, 2.294481".
std::string gps_text(std::pair<double, double> position);
// The place shown under the field: "33.86880° S, 151.20930° E".
std::string gps_display(std::pair<double, double> position);
// The web map page of the place, zoom 15.
std::string map_url(std::pair<double, double> position);
// "Focus 72 · 3% clipped · best of its burst", in the current language.
std::string analysis_line(const catalog::Analysis& analysis);
// "Virtual copy “{copy}” of {master}"; `master` none gives "a removed photo".
std::string virtual_copy_line(std::string_view copy, std::optional<std::string_view> master);
// The availability line (English) for an original offline or not, with a smart preview or not; none
// when the original is online without a smart preview.
std::optional<std::string_view> availability_text(bool offline, bool smart);

}  // namespace vm::ui::panels::info
