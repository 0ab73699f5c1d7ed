#pragma once
// The questions of the Delete Photos and Remove Folder or Disk confirmations, in the interface language.

#include <cstdint>
#include <string>
#include <string_view>

namespace vm::ui::dialogs {

// "Move this photo to Recently Deleted?" for one photo, "Move these {} photos to Recently Deleted?" else.
std::string delete_question(std::uint64_t count);

// "Remove “{name}” and its {count} photo{s} from the library?"
std::string remove_question(std::string_view name, std::uint64_t count);

}  // namespace vm::ui::dialogs
