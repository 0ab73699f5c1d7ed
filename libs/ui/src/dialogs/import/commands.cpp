// The interface commands that bring photos in: the import dialog's scans, folder browsing and the
// missing-photo search. A command given no file or folder asks the host's file dialog for it and is run
// again with the answer; while the dialog is open (or when there is none) it answers null.

#include <engine/devices/devices.hpp>
#include <ui/dialogs/import/commands.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/commands/pick_commands.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/tasks.hpp>

namespace vm::ui::dialogs::import {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::AreaHook;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::library_chooser;
using shell::commands::NotUi;
using shell::commands::photo_extensions;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::string_view kNoPhotosDuringCatalogImport =
    "finish Lightroom catalog import before adding photos";
constexpr std::string_view kNoBrowseDuringCatalogImport =
    "finish Lightroom catalog import before browsing folders";

// Moves an error's text into Failed and a value into Done. The import, browse and missing-photo
// commands below all end here, so an error string from those calls reaches the caller unchanged.
UiAnswer answer(base::expected<json::Value, std::string> result) {
    if (!result) return Failed{std::move(result.error())};
    return Done{std::move(*result)};
}

// The folder chosen at once, if any; otherwise the command waits for its dialog or gets no answer.
std::optional<std::string> ask_folder(shell::VelmoraApp& app, std::string_view id, const json::Value& params,
                                      std::string_view field, std::string_view title) {
    // `field` names the parameter the chosen folder fills when the command is run again. The title
    // is translated here, so callers pass the English text.
    auto outcome = shell::pick::ask(app, id, params, field,
                                    shell::PickRequest::folder(std::string(kit::i18n::tr(title))));
    auto* answered = std::get_if<shell::pick::Answered>(&outcome);
    // An answer without a path counts as no answer, which also keeps front() from being called on
    // an empty list.
    if (answered == nullptr || answered->paths.empty()) return std::nullopt;
    return answered->paths.front();
}

// An array under "paths" is used as it stands, even an empty one, and entries that are not strings
// are dropped: ["/a.jpg", 5] opens the import with /a.jpg alone, and [] asks for nothing. A
// missing or non-array value leads to the file dialog.
UiAnswer file_add_photos(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    // Tested before the file dialog is asked for, so that nobody picks photos which would then be
    // refused.
    if (dialogs::long_ops(app).lightroom) return Failed{std::string(kNoPhotosDuringCatalogImport)};
    const json::Value* list = params.find("paths");
    std::vector<std::string> paths;
    if (list != nullptr && list->is_array()) {
        for (const auto& p : list->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
    } else {
        shell::PickRequest request{std::nullopt,
                                   std::pair{std::string(kit::i18n::tr("Photos")), photo_extensions()},
                                   std::nullopt, shell::PickKind::Files};
        auto outcome = shell::pick::ask(app, id, params, "paths", std::move(request));
        auto* answered = std::get_if<shell::pick::Answered>(&outcome);
        if (answered == nullptr) return Done{json::Value()};
        paths = std::move(answered->paths);
    }
    // Both branches can leave the list empty; the command then succeeds without opening an import.
    if (paths.empty()) return Done{};
    return answer(dialogs::import::open(app, std::move(paths)));
}

UiAnswer file_add_folder(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    auto path = text_param(params, "path");
    if (!path) path = ask_folder(app, id, params, "path", "Import from Folder…");
    if (!path) return Done{json::Value()};
    // The folder goes in as the one source of the import, by the same call that takes picked
    // files.
    return answer(dialogs::import::open(app, {*path}));
}

UiAnswer file_add_from_device(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    auto path = text_param(params, "path");
    if (!path) {
        // Without a path the first device listed at this moment is taken; with several connected,
        // the caller has to pass "path" to reach another one.
        const auto devices = engine::devices::devices_now();
        if (devices.empty()) return Failed{"no camera or memory card found"};
        path = devices.front().path;
    }
    auto opened = dialogs::import::open(app, {*path});
    // The scan is marked after open() has succeeded, because the mark belongs to the scan that is
    // current then. A path given by the caller is marked as well.
    if (opened && dialogs::long_ops(app).scan) dialogs::long_ops(app).scan->from_device = true;
    return answer(std::move(opened));
}

UiAnswer library_browse(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    if (dialogs::long_ops(app).lightroom) return Failed{std::string(kNoBrowseDuringCatalogImport)};
    const auto path = text_param(params, "path");
    // Unlike the import commands, this one does not ask for a folder: without a path it answers
    // NotUi.
    if (!path) return NotUi{};
    const json::Value* sub = params.find("subfolders");
    // Three cases are kept apart: true, false, and not said. A missing or non-boolean "subfolders"
    // becomes nullopt, so browse() can tell it from an explicit false.
    return answer(dialogs::import::browse(
        app, *path, sub != nullptr && sub->is_bool() ? std::optional<bool>(sub->as_bool()) : std::nullopt));
}

UiAnswer file_find_missing(shell::VelmoraApp& app, std::string_view id, const json::Value& params) {
    auto folder = text_param(params, "folder");
    if (!folder) folder = ask_folder(app, id, params, "folder", "Find Missing Photos…");
    if (!folder) return Done{json::Value()};
    const json::Value* wait = params.find("wait");
    // Here a missing or non-boolean "wait" simply means false.
    return answer(
        shell::tasks::find_missing(app, *folder, wait != nullptr && wait->is_bool() && wait->as_bool()));
}

// The ids are what callers use to run the commands. The device import has no menu entry, and the
// folder import is the one row with a condition for being enabled.
constexpr UiCommandRow kImportRows[] = {
    {.id = "file.addPhotos",
     .label = "Import Photos…",
     .shortcut = "Cmd+Shift+I",
     .menu = "File",
     .run = app_handler<&file_add_photos>},
    {.id = "file.addFolder",
     .label = "Import from Folder…",
     .menu = "File",
     .run = app_handler<&file_add_folder>,
     .enabled = app_enabled<&library_chooser>},
    {.id = "file.addFromDevice", .label = "Import from Device", .run = app_handler<&file_add_from_device>},
    {.id = "file.findMissing",
     .label = "Find Missing Photos…",
     .menu = "File",
     .run = app_handler<&file_find_missing>},
};

// Hooks into a command that has no row in the table above.
constexpr AreaHook kImportHooks[] = {
    {.command = "library.browse", .hook = {.instead = &library_browse}},
};

}  // namespace

// Both tables have static storage, so they outlive whatever the caller keeps of the returned area.
shell::commands::Area import_area() {
    return {.rows = kImportRows, .hooks = kImportHooks};
}

}  // namespace vm::ui::dialogs::import
