#include <engine/session.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/model_setup.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/summaries.hpp>

#include "command_families.hpp"

namespace vm::ui::menus {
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

void detect_failed(VelmoraApp& app, std::string_view error) {
    if (error.find("Settings > Faces") != std::string_view::npos) panels::faces::offer_detector(app);
}

// "denoise.toggle": parked while no denoise model is installed, else the engine's.
UiAnswer denoise_toggle(VelmoraApp& app, std::string_view, const json::Value& params) {
    auto answered = model_setup::toggle(app, params);
    if (!answered) return NotUi{};
    if (!*answered) return Failed{std::move(answered->error())};
    return Done{std::move(**answered)};
}

// "denoise.models.downloadCancel": the photo action parked for the download is dropped too.
UiAnswer download_cancel(VelmoraApp& app, std::string_view, const json::Value&) {
    app.pending_action.reset();
    return NotUi{};
}

constexpr EngineHook kEngineHooks[] = {
    {"denoise.toggle", &denoise_toggle, nullptr, nullptr},
    {"denoise.models.downloadCancel", &download_cancel, nullptr, nullptr},
    {"library.inspectLightroom", &parts::library_inspect_lightroom, nullptr, nullptr},
    {"library.importLightroom", &parts::library_import_lightroom, nullptr, nullptr},
    {"library.browse", &parts::library_browse, nullptr, nullptr},
    {"photo.label", nullptr, &label_done, nullptr},
    {"faces.detect", nullptr, &detect_done, &detect_failed},
};

}  // namespace

const EngineHook* engine_hook(std::string_view id) noexcept {
    for (const auto& row : kEngineHooks)
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace vm::ui::menus
