#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/summaries.hpp>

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

// "faces.detect": the count found as the status; a failure for want of the detector offers its download.
void detect_done(VelmoraApp& app, const json::Value&, const json::Value& result) {
    app.state().status = detection_summary(result);
}

}  // namespace

EngineHook engine_hook(engine::HostPart part) noexcept {
    using Part = engine::HostPart;
    switch (part) {
        case Part::none:
            return {};
        case Part::denoise_toggle:
            return {.instead = &denoise_toggle};
        case Part::denoise_download_cancel:
            return {.instead = &denoise_download_cancel};
        case Part::inspect_lightroom:
            return {.instead = &library_inspect_lightroom};
        case Part::import_lightroom:
            return {.instead = &library_import_lightroom};
        case Part::browse_folder:
            return {.instead = &library_browse};
        case Part::photo_label:
            return {.after = &label_done};
        case Part::faces_detect:
            return {.after = &detect_done, .on_failure = &faces_detect_failed};
    }
    return {};
}

}  // namespace vm::ui::commands
