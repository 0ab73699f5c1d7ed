#pragma once
// The left sidebar's state kept from frame to frame: the album row being dragged, the photos the grid is
// dragging onto it, the album a dialog created (the sidebar opens the folders to it) and the extra Local
// place of a folder browsed outside the others.

#include <catalog/ids.hpp>
#include <optional>
#include <string>
#include <ui/shell/app.hpp>
#include <vector>

namespace vm::ui::views::left {

struct SidebarState {
    std::optional<catalog::AlbumId> dragged_album;
    std::optional<std::vector<catalog::PhotoId>> dragged_photos;
    std::optional<catalog::AlbumId> album_to_reveal;
    std::optional<std::string> browse_root;
};

inline SidebarState& sidebar_state(shell::VelmoraApp& app) {
    return app.kept<SidebarState>();
}
inline const SidebarState& sidebar_state(const shell::VelmoraApp& app) {
    return app.kept<SidebarState>();
}

}  // namespace vm::ui::views::left
