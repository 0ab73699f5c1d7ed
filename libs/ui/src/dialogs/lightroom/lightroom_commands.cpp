// The catalog commands in the interface: "library.inspectLightroom" and "library.importLightroom" run as
// catalog tasks, and "file.importLightroom" asks for the catalog file first.

#include <string>
#include <ui/dialogs/lightroom/lightroom_commands.hpp>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/pick.hpp>

namespace vm::ui::dialogs::lightroom {
namespace {

using shell::commands::app_handler;
using shell::commands::AreaHook;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// "library.inspectLightroom" or "library.importLightroom" (`id`) as a catalog task.
UiAnswer catalog_task(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    // The id goes on unchanged, because command() picks inspect or import by name. Its error text
    // becomes Failed and its value becomes Done, whether that is a started task, a status or a
    // final result.
    auto answer = dialogs::lightroom::command(app, id, params);
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

// A text "path" in the params skips the file dialog, so a scripted call runs without a prompt.
UiAnswer file_import_lightroom(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    auto path = text_param(params, "path");
    if (!path) {
        auto outcome = shell::pick::ask(
            app, id, params, "path",
            shell::PickRequest::file(std::string(kit::i18n::tr("Import Lightroom Catalog")),
                                     std::string(kit::i18n::tr("Lightroom Classic Catalog")), {"lrcat"}));
        auto* answered = std::get_if<shell::pick::Answered>(&outcome);
        // An outcome other than Answered, or one without paths, ends as Done with a null value,
        // not as Failed, and starts no task.
        if (!answered || answered->paths.empty()) return Done{json::Value()};
        path = answered->paths.front();
    }
    // Only the path is handed on. The new object carries no "wait", "status" or "updateExisting",
    // so command() starts the import at once with its defaults of false.
    json::Value p = json::Value::object();
    p.set("path", *path);
    return catalog_task(app, "library.importLightroom", p);
}

constexpr UiCommandRow kLightroomRows[] = {
    {.id = "file.importLightroom",
     .label = "Import Lightroom Catalog…",
     .menu = "File",
     .run = app_handler<&file_import_lightroom>},
};

// Both hooks share one function, which tells the two commands apart by the id it is given.
constexpr AreaHook kLightroomHooks[] = {
    {.command = "library.inspectLightroom", .hook = {.instead = &catalog_task}},
    {.command = "library.importLightroom", .hook = {.instead = &catalog_task}},
};

}  // namespace

shell::commands::Area lightroom_area() {
    return {.rows = kLightroomRows, .hooks = kLightroomHooks};
}

}  // namespace vm::ui::dialogs::lightroom
