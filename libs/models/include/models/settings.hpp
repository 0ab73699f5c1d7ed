#pragma once
// A kind's settings file as its models folder holds it: read within the kind's cap, and taken only when
// it is one JSON object (any fault gives the kind's defaults); written whole.

#include <base/expected.hpp>
#include <filesystem>
#include <models/kind.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::models {

// The text of the kind's settings file in `dir` when it is a regular file within the cap whose first
// character past white space opens an object; none otherwise.
std::optional<std::string> settings_text(const Kind& kind, const std::filesystem::path& dir);

// Creates the models folder `dir` of `kind` when missing and replaces the kind's settings file in it with
// `text`; the error reads "could not create the {kind's models} folder: {system error}" or as
// `write_file`'s.
base::expected<void, std::string> write_settings_file(const Kind& kind, const std::filesystem::path& dir,
                                                      std::string_view text);

}  // namespace vm::models
