#include <engine/session/session.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {

UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    const engine::CommandSpec* spec = find_command(id);
    // The host's rows, and the engine's rows that the host runs in the engine's place, pass the engine's
    // photo gate: a photo key that is not a photo id, or names no photo, never means the selection.
    const auto gate = [&]() -> std::optional<std::string> {
        auto refused = engine::cmd::refused_photo_keys(*spec, params, app.session().catalog());
        return refused ? std::optional(refused->to_string()) : std::nullopt;
    };
    if (spec != nullptr && spec->host != nullptr) {
        if (auto why = gate()) return Failed{std::move(*why)};
        return spec->host(app, id, params);
    }
    if (const UiHandler family = prefix_handler(id)) return family(app, id, params);
    if (spec == nullptr) return NotUi{};
    if (const EngineHook hook = engine_hook(spec); hook.instead != nullptr) {
        if (auto why = gate()) return Failed{std::move(*why)};
        return hook.instead(app, id, params);
    }
    return NotUi{};
}

}  // namespace vm::ui::shell::commands
