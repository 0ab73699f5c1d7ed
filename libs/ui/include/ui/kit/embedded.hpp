#pragma once
// Files built into the program: the interface fonts, the French message catalogue and the brand mark.

#include <span>
#include <string_view>

namespace vm::ui::kit::embedded {

std::span<const unsigned char> inter_regular();   // Inter, Regular cut (OpenType)
std::span<const unsigned char> inter_semibold();  // Inter, SemiBold cut (OpenType)
std::span<const unsigned char> dejavu_sans();     // DejaVu Sans: the glyphs Inter lacks (▸ ▾ ∩ ✕ …)
std::string_view catalog_fr();
std::span<const unsigned char> brand_mark();  // the brand mark, a 128 × 128 RGBA PNG                    //
                                              // the French catalogue, a JSON object

}  // namespace vm::ui::kit::embedded
