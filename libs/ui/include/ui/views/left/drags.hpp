#pragma once
// What the sidebar takes dropped, kept from frame to frame: the album row being dragged and the photos the
// grid is dragging.

#include <catalog/ids.hpp>
#include <optional>
#include <ui/shell/app.hpp>
#include <vector>

namespace vm::ui::left {

struct Drags {
    std::optional<catalog::AlbumId> album;
    std::optional<std::vector<catalog::PhotoId>> photos;
};

inline Drags& drags(VelmoraApp& app) {
    return app.kept<Drags>();
}

}  // namespace vm::ui::left
