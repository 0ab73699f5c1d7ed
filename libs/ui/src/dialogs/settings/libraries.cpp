/*
 * Switches the session from one library to another, at a path given by the caller or picked in a
 * dialog. Creating a library only settles a free name ending in the library extension and then
 * goes through the same opening code as an existing one. Opening closes the current library first,
 * tries the new one, and falls back on the old one if that fails. A missing choice is a success
 * with a default-built JSON value, while failures come back as text. The window's state is updated
 * only after the new library is open.
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <engine/store/library_dir.hpp>
#include <filesystem>
#include <optional>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/settings/libraries.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>
#include <ui/shell/render/render.hpp>
#include <variant>
#include <vector>

namespace vm::ui::dialogs::settings {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
constexpr std::string_view kLogTarget = "velmora_ui::settings";
constexpr std::string_view kNewCommand = "app.newLibrary";
constexpr std::string_view kOpenCommand = "app.openLibrary";
// Written without a dot because it serves both as the dialog's file type and as the argument of
// replace_extension, which adds the dot itself.
constexpr std::string_view kLibraryExtension = "vmlx";
constexpr std::string_view kProposedName = "Ma photothèque.vmlx";
constexpr std::string_view kLightroomRunning =
    "wait for Lightroom catalog import to finish before switching libraries";

// The result points into `params`, so it lives only as long as they do. Params that aren't an
// object, a missing path and a path that isn't a string all give null, which makes the callers ask
// the user.
const std::string* path_param(const json::Value& params) {
    const json::Value* v = params.is_object() ? params.find("path") : nullptr;
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// Only a JSON boolean counts: the text "true" or the number 1 reads as false.
bool from_dialog(const json::Value& params) {
    const json::Value* v = params.is_object() ? params.find("fromDialog") : nullptr;
    return v != nullptr && v->is_bool() && v->as_bool();
}

std::string path_text(const fs::path& p) {
    return base::utf8_lossy(p.native());
}

// The first chosen path; nothing while the dialog is open or when it was cancelled.
using Chosen = base::expected<std::optional<std::string>, std::string>;
Chosen first_answer(const shell::pick::AskOutcome& outcome, std::string_view no_dialog) {
    // A NoAnswer outcome is the one case that becomes an error, with the caller's own wording.
    if (std::holds_alternative<shell::pick::NoAnswer>(outcome))
        return base::unexpected(std::string(no_dialog));
    const auto* answered = std::get_if<shell::pick::Answered>(&outcome);
    if (answered == nullptr || answered->paths.empty()) return std::nullopt;
    return answered->paths.front();
}

}  // namespace

LibraryAnswer new_library(shell::VelmoraApp& app, const json::Value& params) {
    std::string given;
    if (const std::string* p = path_param(params)) {
        given = *p;
    } else {
        shell::PickRequest request{std::string(kit::i18n::tr("New Library")),
                                   std::pair{std::string(kit::i18n::tr("Kestrane Ruzidav library")),
                                             std::vector<std::string>{std::string(kLibraryExtension)}},
                                   std::string(kProposedName), shell::PickKind::Save};
        auto chosen = first_answer(shell::pick::ask(app, kNewCommand, params, "path", std::move(request)),
                                   "no file dialog on this platform");
        if (!chosen) return base::unexpected(std::move(chosen.error()));
        if (!*chosen) return json::Value();
        given = std::move(**chosen);
    }
    fs::path path(given);
    // A path that is_vmlx turns down gets the extension: "Trip" becomes "Trip.vmlx", and so does
    // "Trip.old", since the text after the last dot is swapped.
    if (!engine::library::is_vmlx(path)) path.replace_extension(kLibraryExtension);
    std::error_code ec;
    // symlink_status doesn't follow links, so even a link that leads nowhere counts as a taken
    // name.
    if (fs::exists(fs::symlink_status(path, ec)))
        return base::unexpected(std::string(kit::i18n::tr("A file or folder with that name already exists")));
    // A fresh object without "fromDialog", so that open_library takes this finished path as it
    // stands.
    json::Value open = json::Value::object();
    open.set("path", path_text(path));
    return open_library(app, open);
}

LibraryAnswer open_library(shell::VelmoraApp& app, const json::Value& params) {
    // Checked before a dialog is shown or the current library is closed, so a refusal changes
    // nothing.
    if (long_ops(app).lightroom) return base::unexpected(std::string(kLightroomRunning));
    fs::path path;
    if (const std::string* given = path_param(params)) {
        path = *given;
        // A path from the folder dialog is mapped to the library path by vmlx_path; a caller's own
        // path is used unchanged.
        if (from_dialog(params)) path = engine::library::vmlx_path(path);
    } else {
        json::Value again = params.is_object() ? params : json::Value::object();
        // The flag goes along with the params given to ask, so that a call arriving with both a
        // path and this flag takes the mapping branch above.
        again.set("fromDialog", true);
        auto chosen = first_answer(
            shell::pick::ask(app, kOpenCommand, again, "path",
                             shell::PickRequest::folder(std::string(kit::i18n::tr("Open Library")))),
            "no folder dialog on this platform");
        if (!chosen) return base::unexpected(std::move(chosen.error()));
        if (!*chosen) return json::Value();
        path = path_text(engine::library::vmlx_path(**chosen));
    }

    engine::Session& session = app.session();
    // Remembered before closing, as the library to return to if the new one can't be opened.
    std::optional<fs::path> previous = session.library_dir();
    if (auto closed = session.close_library(); !closed) {
        std::error_code ec;
        // With no previous path this is false, so the code after the check can read *previous.
        const bool gone = previous && (session.library_folder_gone() ||
                                       fs::symlink_status(*previous, ec).type() == fs::file_type::not_found);
        if (!gone) return base::unexpected(closed.error().to_string());
        // The library's folder is gone (its disk unplugged, or removed or replaced): nothing of it can be
        // written any more, and keeping it open would refuse every other library. It is dropped, saying
        // what was not written.
        base::log::record(Level::Error, kLogTarget, "library {} dropped, its folder is gone: {}",
                          path_text(*previous), closed.error().to_string());
        session.drop_library();
        // Forgotten so that a failed opening below doesn't try to reopen the library just dropped.
        previous.reset();
    }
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
                session.drop_library();
                app.set_library_problem(path_text(*previous), again);
            }
        }
        // Needed on failure too, because the session has by then closed its library and perhaps
        // opened it again.
        app.renderer().forget_all();
        return base::unexpected(std::move(error));
    }
    // Reached only after a successful opening; a failed switch keeps the last import's result.
    long_ops(app).lightroom_result.reset();
    app.renderer().forget_all();
    const std::string shown = path_text(path);
    app.state().settings.libraryPath = shown;
    json::Value v = json::Value::object();
    v.set("path", shown);
    v.set("photos", static_cast<std::uint64_t>(session.catalog().photos.size()));
    return v;
}

}  // namespace vm::ui::dialogs::settings
