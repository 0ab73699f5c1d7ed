#pragma once
// Where a kind's models are kept: the folder its variable names, else its default folder in the
// settings folder.

#include <filesystem>
#include <models/kind.hpp>
#include <optional>

namespace vm::models {

// The value of the kind's folder variable when it is set (taken as given; set to nothing only for a
// kind whose empty value names a folder), else the kind's default folder in `settings_folder`; none
// without either.
std::optional<std::filesystem::path> models_folder(
    const Kind& kind, const std::optional<std::filesystem::path>& settings_folder);

// The kind's models folder for this user: `models_folder` in `base::settings_folder()`.
std::optional<std::filesystem::path> user_models_folder(const Kind& kind);

}  // namespace vm::models
