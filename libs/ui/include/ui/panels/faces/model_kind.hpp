#pragma once
// The Faces kind's row, from which its settings tab, its model rows and its model dialog are drawn, and
// the texts they share, in English only.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::panels::faces {

// The Faces row of the model tab and dialog.
const models::ModelKind& model_kind();

// "{licence} · {terms}", never translated.
std::string licence_line(const json::Value& model);
// The size text in "KB" and "MB"; empty without a size.
std::string mb(std::optional<std::uint64_t> size);
// The text trimmed, capitalised and ending in ".", "!" or "?".
std::string sentence(std::string_view text);

}  // namespace vm::ui::panels::faces
