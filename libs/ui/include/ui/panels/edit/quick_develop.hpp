#pragma once
// Quick Develop: four step buttons for each of nine basic controls, each click one
// "develop.quickAdjust" that moves every selected photo from its own value in one undo step.

#include <cstddef>
#include <string>
#include <string_view>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::edit {

struct QuickStep {
    std::string_view label;
    std::string_view control;
    double small = 0.0;
    double large = 0.0;
};

// The heading for `photos` selected photos in the current language.
std::string quick_heading(std::size_t photos);
// A step button's hover text: the translated label and the signed delta in its shortest form.
std::string quick_tooltip(std::string_view label, double delta);

void quick_develop(shell::VelmoraApp& app, std::size_t photos);

}  // namespace vm::ui::panels::edit
