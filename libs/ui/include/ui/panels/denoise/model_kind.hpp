#pragma once
// The AI Denoise kind's row, from which its settings tab, its model rows and its model dialog are drawn,
// and the texts they share, in the interface language.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::panels::denoise {

// The AI Denoise row of the model tab and dialog.
const models::ModelKind& model_kind();

// "{licence} · {terms}" translated, with the GPL case.
std::string licence_line(const json::Value& model);
// The size text, "Ko" and "Mo" while the interface is French.
std::string mb(std::optional<std::uint64_t> size);
// The text trimmed, capitalised and ending in ".", "!" or "?".
std::string sentence(std::string_view text);

}  // namespace vm::ui::panels::denoise
