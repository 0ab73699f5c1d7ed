#include <engine/session/id_list.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/commands/ui_dispatch.hpp>

#include "command_families.hpp"

namespace vm::ui::commands {

bool switch_value(const json::Value& params, std::string_view key, bool current) {
    const json::Value* v = params.find(key);
    return v != nullptr && v->is_bool() ? v->as_bool() : !current;
}

std::optional<double> number_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->number_as_f64();
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<std::uint64_t> id_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

UiAnswer run_ui_command(VelmoraApp& app, std::string_view id, const json::Value& params) {
    const engine::CommandSpec* spec = find_command(id);
    if (spec != nullptr && spec->host != nullptr) {
        // The host's rows take their photos by the engine's rule too: a malformed "ids" never means the
        // selection.
        if (auto why = spec->photo_ids ? engine::invalid_photo_ids(params, "ids") : std::nullopt)
            return Failed{engine::cmd::bad(id, std::move(*why)).to_string()};
        return spec->host(app, id, params);
    }
    if (const UiHandler family = prefix_handler(id)) return family(app, id, params);
    if (spec == nullptr) return NotUi{};
    if (const EngineHook hook = engine_hook(spec->host_part); hook.instead != nullptr)
        return hook.instead(app, id, params);
    return NotUi{};
}

}  // namespace vm::ui::commands
