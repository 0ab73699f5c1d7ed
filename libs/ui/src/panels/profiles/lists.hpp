#pragma once
// The profile lists the menu and the browser share: profiles by id with their shown names, and the
// sections (favourites, built-in groups, imported groups).

#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::ui::panels::profiles {

struct Listed {
    std::string id;
    std::string shown;  // the display name
    std::string group;  // the shown group
};

struct Section {
    std::string title;  // untranslated
    std::string shown;  // as displayed
    bool favorites = false;
    bool imported = false;
    std::vector<Listed> cells;
};

// The profiles of `ids` the session knows, in order; unknown ids are left out.
std::vector<Listed> listed(const engine::Session& s, const std::vector<std::string>& ids);

// The favourites (when any are known), the built-in groups in table order, then the imported groups
// in byte order of their names.
std::vector<Section> sections(const engine::Session& s);

}  // namespace vm::ui::panels::profiles
