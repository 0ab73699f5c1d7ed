// The rows of System Info: versions, the machine, the GPU, memory, the library and frame times, in English
// as the control channel answers them; the dialog words them in the interface language.
#include <fmt/format.h>

#include <base/thread.hpp>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <gpu/gpu.hpp>
#include <preview/memory.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/dialogs/info/system_info.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/render/render.hpp>

namespace vm::ui::dialogs::info {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kSystem = "linux";
constexpr std::string_view kArchitecture = "x86_64";
// 1024 * 1024, so a budget of 1,610,612,736 bytes is shown as 1536.
constexpr double kBytesPerMb = 1'048'576.0;

// Names the adapter only when the GPU is ready, available and has a name; otherwise falls through
// to the reason text, or to the general no-GPU text when no reason is known.
std::string gpu_row() {
    if (gpu::ready() && gpu::available())
        if (auto name = gpu::adapter_name()) return *name;
    const auto reason = gpu::unavailable_reason();
    if (!reason) return std::string(kit::i18n::kNoGpuText);
    return fmt::format(kit::i18n::kNoGpuFormat, *reason);
}

// Gives 12 to 14 rows, because the library path and the last GPU fallback appear only when they
// exist. Positions therefore shift, and a reader should look rows up by label.
std::vector<std::pair<std::string, std::string>> system_info(shell::VelmoraApp& app) {
    const engine::cmd::library::Totals library = engine::cmd::library::totals(app.session());
    const std::optional<unsigned> threads = base::counted_cores();
    const shell::UiState& s = app.state();
    // "GPU" tells what was found at start-up, while "GPU rendering" repeats the user's setting, so
    // the two can disagree. An unknown core count becomes "?", and a preview limit of 0 reads
    // "automatic".
    std::vector<std::pair<std::string, std::string>> rows{
        {"Version", std::string(kVersion)},
        {"System", fmt::format("{} ({})", kSystem, kArchitecture)},
        {"CPU threads", threads ? std::to_string(*threads) : "?"},
        {"GPU", gpu_row()},
        {"GPU rendering", s.settings.gpu ? "on" : "off"},
        {"Memory budget",
         fmt::format(kit::i18n::kMegabytesFormat,
                     static_cast<long long>(std::nearbyint(
                         static_cast<double>(preview::memory::default_budget()) / kBytesPerMb)))},
        {"Preview size",
         s.settings.previewLimit != 0 ? fmt::format("{} px", s.settings.previewLimit) : "automatic"},
        {"Photos", std::to_string(library.photos)},
        {"Albums", std::to_string(library.albums)},
    };
    if (library.path) rows.emplace_back("Library", *library.path);
    const shell::FrameTimes& t = app.times();
    // The times are those held at the moment of the call; an open dialog keeps these strings and
    // does not update them.
    rows.emplace_back("Frame time", fmt::format("{:.1f} ms ({:.0f} fps)", t.frame_ms, app.fps()));
    rows.emplace_back("Frame update", fmt::format("{:.1f} ms (logic {:.1f} ms; slowest {:.0f} ms)",
                                                  t.update_ms, t.logic_ms, t.max_update_ms));
    rows.emplace_back("Last loupe render", fmt::format("{:.0f} ms", app.renderer().last_render_ms()));
    if (auto fallback = gpu::last_fallback()) rows.emplace_back("Last GPU fallback", std::move(*fallback));
    return rows;
}

// Answers with the rows as a json list and, unless told otherwise, also opens the dialog.
UiAnswer app_system_info(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto rows = system_info(app);
    // The list copies the texts first, because the rows themselves are moved into the dialog
    // below.
    json::Value list = json::Value::array();
    for (const auto& [label, value] : rows) {
        json::Value row = json::Value::object();
        row.set("label", label);
        row.set("value", value);
        list.push_back(std::move(row));
    }
    // Only an explicit false keeps the dialog closed; a missing "open" or one that is not a bool,
    // such as 0, opens it.
    const json::Value* open = params.find("open");
    if (open == nullptr || !open->is_bool() || open->as_bool())
        open_dialog(app.state(), dialogs::Dialog{dialogs::info::SystemInfo{std::move(rows)}});
    return Done{std::move(list)};
}

constexpr UiCommandRow kSystemInfoRows[] = {
    {.id = "app.systemInfo", .label = "System Info…", .menu = "Help", .run = app_handler<&app_system_info>},
};

}  // namespace

shell::commands::Area system_info_area() {
    return {.rows = kSystemInfoRows};
}

}  // namespace vm::ui::dialogs::info
