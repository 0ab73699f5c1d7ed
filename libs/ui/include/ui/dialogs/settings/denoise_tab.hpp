#pragma once
// The settings window's AI Denoise tab, the pieces of it that are AI Denoise's own, which the model tab
// draws around the model rows from the kind's row: the parked request, the intro, installing from a file,
// and while AI Denoise is on its Speed, Photos and Cache sections.

#include <cstdint>
#include <json/value.hpp>
#include <span>
#include <string>
#include <string_view>
#include <ui/panels/models/kind.hpp>

namespace vm::engine::cmd::denoise {
struct Status;
}  // namespace vm::engine::cmd::denoise

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::dialogs::settings::denoise_tab {

// The parked request's note and its cancel, above everything else.
void pending(shell::VelmoraApp& app, const kit::Tokens& tokens);
// What AI Denoise does, and whether this build can run denoise models.
void intro(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& list);
// The Models section: every model row, installing from a file above them and a hint below.
std::span<const panels::models::Section> sections();
// While AI Denoise is on: its Speed, Photos and Cache sections.
void after(shell::VelmoraApp& app, const kit::Tokens& tokens, const panels::models::Listed& listed);

// The Speed, Photos and Cache sections, from the model list and the denoise status.
void work_section(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& list,
                  const engine::cmd::denoise::Status& status);
// "{n} {singular}" for 1, else "{n} {plural}", the word translated.
std::string count(std::uint64_t n, std::string_view singular, std::string_view plural);

}  // namespace vm::ui::dialogs::settings::denoise_tab
