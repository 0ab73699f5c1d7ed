#pragma once
// The Red Eye card of the inspector: the kind of new corrections drawn on the photo, and the selected
// correction's pupil size and darkening, its catchlight and its deletion.

#include <catalog/ids.hpp>
#include <cstddef>
#include <string>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::redeye {

// The sub-heading: the kind ("Red Eye" or "Pet Eye", translated), its position from 1 and the count,
// in the interface language.
std::string eye_title(bool pet, std::size_t position, std::size_t count);

void red_eye(shell::VelmoraApp& app, catalog::PhotoId photo);

}  // namespace vm::ui::panels::redeye
