#pragma once
// The header row of a collapsible panel section (chevron, title, optional eye toggle) and the flyout
// row (icon tile, label, chevron). Both only draw and report; the caller keeps what is open.

#include <optional>
#include <string_view>
#include <ui/kit/icons.hpp>
#include <ui/kit/response.hpp>

namespace vm::ui::kit::widgets {

struct SectionHeaderOut {
    Response row;
    std::optional<bool> eye;  // the section's new on/off value when its eye was clicked
};

// `eye`: the section's on/off state, none for a section that cannot be switched off.
SectionHeaderOut section_header(std::string_view id, std::string_view title, bool open,
                                std::optional<bool> eye);
Response flyout_row(std::string_view id, std::string_view label, Icon icon, bool open);

}  // namespace vm::ui::kit::widgets
