#pragma once
// The soft-proofing strip of the Edit panel: the two gamut-warning toggles, the output space the loupe
// simulates and the button that makes a virtual copy named after that space.

#include <catalog/ids.hpp>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
enum class OutputSpace : std::uint8_t;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

// The space's display name, the same in every language ("Display P3").
std::string_view space_name(shell::OutputSpace space);
// The proof copy's name in the current language.
std::string proof_copy_name(shell::OutputSpace space);

void soft_proofing(shell::VelmoraApp& app, catalog::PhotoId photo);

}  // namespace vm::ui::panels::edit
