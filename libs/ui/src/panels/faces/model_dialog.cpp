/*
 * Opens the face-model dialog, words its texts and follows an installation from a chosen file to a
 * status message. The dialog starts either from the inspection of a local file or from a download
 * entry, and both end in the same dialog state. Installing a file only starts the work:
 * install_file stores the pending answer in app.face_install_answers, and report_installs has to
 * be called repeatedly afterwards to collect it. The remaining calls pass on to the shared models
 * code together with model_kind().
 */
#include <fmt/format.h>

#include <base/log.hpp>
#include <engine/commands/face_models.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/panels/faces/model_dialog.hpp>
#include <ui/panels/faces/settings_tab.hpp>
#include <ui/panels/models/dialog.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::faces {
namespace {

namespace mi = model_info;

constexpr std::string_view kInstallCommand = "faces.models.install";
constexpr std::string_view kWorkerGone = "the installation ended without an answer";

// An empty optional never equals the string, so a model without a readable role counts as a
// recognition model and gets the longer "in use" wording.
bool is_detector(const json::Value& model) {
    return mi::text(model, "role") == std::optional<std::string>("detector");
}

void open_settings(VelmoraApp& app) {
    ui::open_dialog(app.state(), Dialog{dialog::Settings{"faces"}});
}

}  // namespace

// The inspection runs first, so a file that cannot be inspected opens no dialog and its error goes
// back to the caller.
base::expected<void, std::string> open_dialog(VelmoraApp& app, const std::string& path) {
    json::Value p = json::Value::object();
    p.set("path", path);
    auto info = app.run("faces.models.inspect", std::move(p));
    if (!info) return base::unexpected(std::move(info.error()));
    ui::open_dialog(app.state(), Dialog{dialog::FaceModel{path, std::move(*info), false}});
    return {};
}

// There is no local file at this point, so the path stays empty and the details come from the
// entry alone.
void open_download_dialog(VelmoraApp& app, const json::Value& entry) {
    ui::open_dialog(app.state(),
                    Dialog{dialog::FaceModel{"", mi::download_info(entry, std::nullopt), false}});
}

// A missing name and an empty one both become "Unknown licence". Only the exact words "yes" and
// "no" decide the terms: name "MIT" with "yes" gives "MIT · commercial use allowed", while "maybe"
// or no value gives "terms unclear".
std::string licence_line(const json::Value& model) {
    const json::Value& licence = mi::object(model, "licence");
    std::string name = mi::text(licence, "name").value_or("");
    if (name.empty()) name = "Unknown licence";
    const auto commercial = mi::text(licence, "commercial");
    const std::string_view terms = commercial == std::optional<std::string>("no") ? "non-commercial use only"
                                   : commercial == std::optional<std::string>("yes")
                                       ? "commercial use allowed"
                                       : "terms unclear";
    return fmt::format("{} · {}", name, terms);
}

std::string mb(std::optional<std::uint64_t> size) {
    return mi::size_text(size, false);
}

std::string sentence(std::string_view text) {
    return mi::sentence(text);
}

std::string download_sentence(const json::Value& info) {
    const std::string host = mi::text(info, "host").value_or("its own repository");
    const std::string_view tail =
        is_detector(mi::object(info, "model")) ? "" : ", starts using it and turns face recognition on";
    return fmt::format(
        "Downloads from {}. Once it has arrived and checked out, Kestrane Ruzidav installs it{}.", host,
        tail);
}

void model_dialog(VelmoraApp& app, const Tokens& tokens, const json::Value& info, bool& accepted) {
    models::model_dialog(app, tokens, model_kind(), info, accepted);
}

base::expected<json::Value, std::string> install(VelmoraApp& app, const std::string& path,
                                                 const json::Value& info, bool accepted) {
    return models::install(app, model_kind(), path, info, accepted);
}

// Success means only that the installation has started, which is why the result is an empty
// object. A failure to start is logged, shown in the status and also returned.
base::expected<json::Value, std::string> install_file(VelmoraApp& app, const std::string& path,
                                                      const json::Value&) {
    json::Value p = json::Value::object();
    p.set("path", path);
    p.set("acknowledged", true);
    // Read, copied and self-tested on the installation thread; the faces pump finishes it.
    auto started = engine::cmd::face_models::install_later(app.session(), p);
    if (!started) {
        std::string text = started.error().to_string();
        base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", kInstallCommand, text);
        app.state().status = text;
        return base::unexpected(std::move(text));
    }
    // The app owns the pending answer from here on; it has to outlive this call because the result
    // arrives on a later frame.
    app.face_install_answers.push_back(std::move(*started));
    open_settings(app);
    return json::Value::object();
}

// Polls without blocking. The predicate returns true for an answer that is settled, which removes
// it, so each installation is reported once.
void report_installs(VelmoraApp& app) {
    std::erase_if(app.face_install_answers, [&](auto& answer) {
        auto got = answer.try_recv();
        // Empty means the thread is still working, so the answer stays queued. Any other receive
        // error falls through and is reported as kWorkerGone.
        if (!got && got.error() == base::RecvError::empty) return false;
        ++app.face_models_generation;
        // Two failures meet here: no answer came at all, or an answer came that carries the
        // installation's own error.
        if (!got || !*got) {
            std::string text = got ? std::move(got->error()) : std::string(kWorkerGone);
            base::log::record(base::log::Level::Warn, "velmora_ui", "{}: {}", kInstallCommand, text);
            app.state().status = std::move(text);
            return true;
        }
        const json::Value& what = mi::object(**got, "installed");
        const std::string name = mi::text(what, "name").value_or("The model");
        app.state().status = is_detector(what)
                                 ? fmt::format("{} is installed", name)
                                 : fmt::format("{} is installed and in use: face recognition is on", name);
        return true;
    });
}

}  // namespace vm::ui::panels::faces
