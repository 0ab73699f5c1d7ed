#pragma once
// The settings window's AI Denoise tab as the model tab draws it from the kind's row: the parked request,
// the model rows, installing from a file, and while AI Denoise is on its Speed, Photos and Cache sections.

#include <cstdint>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::panels::denoise {

// The AI Denoise row of the model tab and dialog.
const models::ModelKind& model_kind();
// The Speed, Photos and Cache sections, from the model list and the "denoise.status" answer.
void work_section(VelmoraApp& app, const Tokens& tokens, const json::Value& list, const json::Value& status);
// "{n} {singular}" for 1, else "{n} {plural}", the word translated.
std::string count(std::uint64_t n, std::string_view singular, std::string_view plural);

}  // namespace vm::ui::panels::denoise
