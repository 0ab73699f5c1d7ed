#pragma once
// Creative profiles in the Edit panel: the profile row with its menu (favourites, recent, built-in
// and imported groups, the favourite toggle, Browse…) and the profile browser of rendered cells.
// Hovering a profile previews it on the loupe at full strength.

#include <catalog/ids.hpp>
#include <string>
#include <string_view>

namespace vm::develop {
struct DevelopSettings;
}

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::profiles {

// The settings with the profile `id`; the amount becomes 100 unless `id` is already the profile.
develop::DevelopSettings with_profile_id(const develop::DevelopSettings& settings, std::string_view id);

// "Profile: {}" / "Profil : {}".
std::string caption(std::string_view shown);

// The favourite toggle: "Add “{}” to Favorites" / "Remove “{}” from Favorites" and their French forms.
std::string favorite_label(std::string_view shown, bool favorite);

// The row: "Profile", the drop-down of the current profile with its menu, the browser button.
void row(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

// The menu body, drawn inside an open pop-up.
void menu(shell::VelmoraApp& app, const develop::DevelopSettings& settings);

// The browser's grid for an available width: cells max((W − 52) / 2, 40) wide, images 3/4 of that
// (rounded), rows 30 higher.
struct CellSize {
    float width = 0.0f;
    float image = 0.0f;
    float row = 0.0f;
};
CellSize cell_size(float available);

// The browser of the photo's profiles, in the right panel's scrolling area.
void show(shell::VelmoraApp& app, catalog::PhotoId photo);

}  // namespace vm::ui::panels::profiles
