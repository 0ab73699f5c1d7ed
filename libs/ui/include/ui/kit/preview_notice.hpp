#pragma once
// The framed notice for a raw photo shown through the JPEG preview its camera embedded, because the
// raw decoders do not read its variant.

#include <string>
#include <string_view>

namespace vm::ui::kit::widgets {

// The sentence in the current interface language; the variant is the decoder text before its first
// " (", trimmed.
std::string preview_only_explanation(std::string_view decoder);
// The notice across the available width; hovering it shows the whole decoder text.
void preview_only_notice(std::string_view id, std::string_view decoder);
// The notice of a photo whose file is damaged (a raw that ends before its picture data, still shown with
// the missing rows black), with the text that says why.
void damaged_notice(std::string_view id, std::string_view why);

}  // namespace vm::ui::kit::widgets
