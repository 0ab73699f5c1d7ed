#pragma once
// The settings window's model tab of one model kind: its heading, its own pieces, and its model rows by
// role, from the kind's model list.

#include <json/value.hpp>

namespace vm::ui {
class VelmoraApp;
struct Tokens;
}  // namespace vm::ui

namespace vm::ui::panels::models {

struct ModelKind;

// How long a read model list stays fresh, in seconds of frame time.
inline constexpr double kModelListSeconds = 1.5;

// The kind's model list, from the kind's cache while it is fresh for the kind's generation; null when the
// command failed.
json::Value list(VelmoraApp& app, const ModelKind& kind);

void settings_tab(VelmoraApp& app, const Tokens& tokens, const ModelKind& kind);

}  // namespace vm::ui::panels::models
