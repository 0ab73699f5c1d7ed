#pragma once
// The built-in creative profiles: their table (id, display name, group) in menu order, the lookup by
// id and the groups in menu order. The session's profile menu and profile descriptions are built on
// these (Session::profile_menu, Session::profile_info).

#include <optional>
#include <span>
#include <string_view>

namespace vm::engine {

struct ProfileInfo {
    std::string_view id;
    std::string_view name;   // English display name
    std::string_view group;  // display group
};

namespace presets {

// The 22 built-in creative profiles in table (menu) order.
std::span<const ProfileInfo> profile_table();
// The built-in profile whose id equals `id` byte for byte; safe from any thread.
std::optional<ProfileInfo> profile(std::string_view id);
// The groups of the table in first-appearance order: "Basic", "Film", "Cinematic", "Muted", "B&W".
std::span<const std::string_view> profile_groups();

}  // namespace presets
}  // namespace vm::engine
