#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/state.hpp>

#include "command_families.hpp"

namespace vm::ui::commands {
namespace {

// A label's toast lasts this long after the current frame.
constexpr double kConfirmSeconds = 1.4;

// "photo.label": the label set, named as the library names it, or its clearing.
void label_done(VelmoraApp& app, const json::Value& params, const json::Value&) {
    const json::Value* label = params.find("label");
    const auto parsed = label != nullptr && label->is_string()
                            ? catalog::parse_color_label(label->as_string())
                            : std::nullopt;
    if (!parsed) {
        app.toast_for(std::string(i18n::tr("Color label cleared")), kConfirmSeconds);
        return;
    }
    const std::string shown = i18n::color_label(app.session().catalog(), *parsed);
    app.toast_for(i18n::format("{} Label", shown), kConfirmSeconds);
    app.state().toast->kind = static_cast<std::uint8_t>(static_cast<unsigned>(*parsed) + 1);
}

}  // namespace

EngineHook engine_hook(engine::HostPart part) noexcept {
    if (part == engine::HostPart::none) return {};
    if (part == engine::HostPart::photo_label) return {.after = &label_done};
    for (const Registry::CommandArea area : registry().command_areas)
        for (const AreaHook& given : area().hooks)
            if (given.part == part) return given.hook;
    return {};
}

}  // namespace vm::ui::commands
