/*
 * Turns export parameters, from a command or from the dialog, into a request and carries it out.
 * Both entry points supply the default folder and then share one path that checks the request,
 * prepares the run, and either starts the background task or writes on the calling thread. A
 * failure at any of these steps comes back as an error text.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cstdlib>
#include <engine/export/request.hpp>
#include <engine/export/run.hpp>
#include <ui/dialogs/export/export_active.hpp>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::dialogs::exports {

namespace {

namespace exports = engine::exports;

constexpr std::string_view kExportsFolder = "Pictures/Kestrane Ruzidav Exports";

// Writes the photos of `request`: at once, or in the background export task.
base::expected<json::Value, std::string> export_request(
    shell::VelmoraApp& app, base::expected<exports::ExportRequest, std::string> request) {
    if (!request) return base::unexpected(std::move(request.error()));
    engine::Session& session = app.session();
    const exports::FileWriter& writer = app.services().write_file;
    // Checked before the run is prepared, because the run needs this function to write its files.
    if (!writer) return base::unexpected<std::string>("no writer");
    // Read before the request is moved into make, since it is needed again below.
    const bool in_background = request->background;
    auto run = exports::ExportRun::make(session, std::move(*request), writer,
                                        in_background ? exports::ExportRun::Writing::InBackground
                                                      : exports::ExportRun::Writing::AsTheCommand);
    if (!run) return base::unexpected(std::move(run.error()));
    if (in_background) return start_task(app, std::move(*run));
    return run->run_on_this_thread(session);
}

}  // namespace

// With HOME set to "/home/me/" the trailing slash is dropped before the exports folder is
// appended. An unset or empty HOME gives an empty string.
std::string default_export_dir() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    std::string_view base(home);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    return base::utf8_lossy(fmt::format("{}/{}", base, kExportsFolder));
}

base::expected<json::Value, std::string> export_active(shell::VelmoraApp& app, const json::Value& params) {
    return export_request(app,
                          exports::ExportRequest::from_params(app.session(), params, default_export_dir()));
}

base::expected<json::Value, std::string> export_asked(shell::VelmoraApp& app, exports::ExportAsk ask) {
    return export_request(app,
                          exports::ExportRequest::of(app.session(), std::move(ask), default_export_dir()));
}

}  // namespace vm::ui::dialogs::exports
