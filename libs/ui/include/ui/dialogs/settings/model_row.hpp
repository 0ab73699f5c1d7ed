#pragma once
// One model row of the Faces or AI Denoise tab: what the model is, its download's progress, and the
// buttons its state offers, drawn from the kind's row (its commands, texts, units and roles).

#include <cstdint>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::dialogs::settings::model_row {

// The kind whose row (models::ModelKind) a row is drawn from.
enum class Kind : bool { face, denoise };

// `download`: the entry of the downloads list with the row's id, or nullptr; `offer`: downloads may be
// offered (the list's "runtime").
void draw(shell::VelmoraApp& app, const kit::Tokens& tokens, const panels::models::ModelKind& kind,
          const json::Value& entry, const json::Value* download, bool offer);
void draw(shell::VelmoraApp& app, const kit::Tokens& tokens, Kind kind, const json::Value& entry,
          const json::Value* download, bool offer);

// The text of the progress bar: "Checking…" once every byte is in, else "{} of {} from {}".
std::string progress_text(const panels::models::ModelKind& kind, std::uint64_t bytes, std::uint64_t total,
                          std::string_view host);
std::string progress_text(Kind kind, std::uint64_t bytes, std::uint64_t total, std::string_view host);
// The bar's fraction: bytes / total at most 1, 0 without a total.
float progress_fraction(std::uint64_t bytes, std::uint64_t total);

}  // namespace vm::ui::dialogs::settings::model_row
