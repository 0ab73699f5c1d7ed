#pragma once
// Pieces the retouch cards of the inspector share: the card frame's margins, muted lines, check boxes
// and the automation name of the toolkit's last item.

#include <catalog/ids.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

#include "edit/inset.hpp"

namespace vm::develop {
struct DevelopSettings;
}
namespace vm::ui {
namespace kit {
struct Tokens;
}
namespace shell {
class VelmoraApp;
}  // namespace shell
}  // namespace vm::ui

namespace vm::ui::panels::card {

// The card frame: no fill or border, inner margins 24 left, 22 right, 6 top and bottom.
inline constexpr edit::Margins kFrame{24.0f, 22.0f, 6.0f, 6.0f};

// Registers the toolkit's last item under `name`.
void register_last(std::string_view name);
// A line of `text` (already translated) in the muted colour at `size` points, wrapped to the width.
void muted_text(std::string_view text, float size, const kit::Tokens& tokens);
// A check box registered as "check:{id}" (label English, translated); the new value when clicked.
std::optional<bool> check(std::string_view id, std::string_view label, bool value);

// The photo's develop settings, or those of a new photo when it has none.
develop::DevelopSettings shown_settings(shell::VelmoraApp& app, catalog::PhotoId photo);
// Runs `command` with {"index": index}.
void delete_index(shell::VelmoraApp& app, std::string_view command, std::size_t index);

}  // namespace vm::ui::panels::card
