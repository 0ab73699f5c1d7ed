#pragma once
// A kind's settings file as its models folder holds it: read within the kind's cap, and taken only when
// it is one JSON object (any fault gives the kind's defaults).

#include <filesystem>
#include <models/kind.hpp>
#include <optional>
#include <string>

namespace vm::models {

// The text of the kind's settings file in `dir` when it is a regular file within the cap whose first
// character past white space opens an object; none otherwise.
std::optional<std::string> settings_text(const Kind& kind, const std::filesystem::path& dir);

}  // namespace vm::models
