/*
 * Switches the application to another library and answers the caller with JSON or an error text.
 * Creating one only settles a free path and then takes the same way as opening: the session's
 * library is closed, the requested one opened, and the previous one opened again if that fails.
 * Once the close has succeeded, both outcomes call the renderer's forget_all, because even a
 * failed switch has closed and reopened something. The library path in the settings changes on
 * success alone.
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <engine/library_dir.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <ui/app.hpp>
#include <ui/i18n.hpp>
#include <ui/render.hpp>
#include <ui/settings/libraries.hpp>

namespace vm::ui::settings {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
constexpr std::string_view kLogTarget = "velmora_ui::settings";

// The result points into params, so it is valid no longer than params is. An empty string still
// counts as a given path.
const std::string* path_param(const json::Value& params) {
    const json::Value* v = params.is_object() ? params.find("path") : nullptr;
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

bool from_dialog(const json::Value& params) {
    const json::Value* v = params.is_object() ? params.find("fromDialog") : nullptr;
    return v != nullptr && v->is_bool() && v->as_bool();
}

std::string path_text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

}  // namespace

LibraryAnswer new_library(VelmoraApp& app, const json::Value& params) {
    const std::string* given = path_param(params);
    // Asking for a path needs the file-dialog service, which this build does not carry.
    if (given == nullptr) return base::unexpected(std::string("no file dialog on this platform"));
    fs::path path(*given);
    // The last extension is replaced, not added to: "Trip" and "Trip.old" both become "Trip.vmlx".
    if (!engine::library::is_vmlx(path)) path.replace_extension("vmlx");
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone also counts as a
    // taken name.
    if (fs::exists(fs::symlink_status(path, ec)))
        return base::unexpected(std::string(i18n::tr("A file or folder with that name already exists")));
    // No fromDialog is passed on, so open_library uses this path as it stands.
    json::Value open = json::Value::object();
    open.set("path", path_text(path));
    return open_library(app, open);
}

LibraryAnswer open_library(VelmoraApp& app, const json::Value& params) {
    const std::string* given = path_param(params);
    if (given == nullptr) return base::unexpected(std::string("no folder dialog on this platform"));
    fs::path path(*given);
    if (from_dialog(params)) path = engine::library::vmlx_path(path);

    engine::Session& session = app.session();
    // Copied before the close, so that the way back doesn't depend on what closing and opening do
    // to session.library.
    const std::optional<fs::path> previous =
        session.library ? std::optional<fs::path>(session.library->dir) : std::nullopt;
    if (auto closed = session.close_library(); !closed) return base::unexpected(closed.error().to_string());
    auto opened = session.open_library(path);
    if (!opened) {
        std::string error = opened.error().to_string();
        // The closed library is still the session's: open it again so that its journal, view and
        // background work start afresh, and tell the caller why the switch failed.
        if (previous) {
            if (auto back = session.open_library(*previous); !back) {
                const std::string again = back.error().to_string();
                base::log::record(Level::Error, kLogTarget, "can't reopen library {}: {}",
                                  path_text(*previous), again);
                // Nothing is saved from here on: the page offers the ways on.
                session.library.reset();
                // logic() drops this problem in the first frame that finds the session with a
                // library again.
                app.set_library_problem(path_text(*previous), again);
            }
        }
        app.renderer().forget_all();
        return base::unexpected(std::move(error));
    }
    app.renderer().forget_all();
    const std::string shown = path_text(path);
    app.state().settings.libraryPath = shown;
    json::Value v = json::Value::object();
    v.set("path", shown);
    v.set("photos", static_cast<std::uint64_t>(session.catalog.photos.size()));
    return v;
}

}  // namespace vm::ui::settings
