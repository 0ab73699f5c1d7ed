#pragma once
// What the commands that ask the host's file dialog offer the rows of other areas.

#include <string>
#include <vector>

namespace vm::ui::shell::commands {

// The photo files a file dialog offers: the importable ones.
const std::vector<std::string>& photo_extensions();

}  // namespace vm::ui::shell::commands
