/*
 * Opens the host's file and folder choosers without blocking the interface. A request goes to the
 * dialog service, and the channel for its answer waits among the application's pending picks until
 * poll finds the answer and hands it to the stored receiver. For a command, that receiver runs the
 * command again with the chosen path written into its parameters; for a plain field, the paths go
 * straight to the caller's function. The pending list is the shared state behind all of this: it
 * blocks a second chooser under the same name and decides whether keys are withheld and the window
 * is dimmed. poll has to be called repeatedly, or answers stay unread.
 */
#include <imgui.h>

#include <algorithm>
#include <base/log.hpp>
#include <filesystem>
#include <system_error>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../kit/modal_layer.hpp"

namespace vm::ui::shell {
namespace {

constexpr std::string_view kTarget = "velmora_ui::pick";
constexpr auto kPollAgain = std::chrono::milliseconds(250);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kCoverId = "chooser-dim";

}  // namespace

PickRequest PickRequest::file(std::string title, std::string filter_name,
                              std::vector<std::string> extensions) {
    return PickRequest{std::move(title), std::pair{std::move(filter_name), std::move(extensions)},
                       std::nullopt, PickKind::File};
}

PickRequest PickRequest::folder(std::string title) {
    return PickRequest{std::move(title), std::nullopt, std::nullopt, PickKind::Folder};
}

namespace pick {

// The one caller of the host's service: every chooser the window opens waits among the application's pending
// picks. A request under a name that already waits opens nothing; the error is the service's.
class Opening {
  public:
    static base::expected<void, std::string> start(VelmoraApp& app, std::string_view name,
                                                   const json::Value& params, PickRequest request,
                                                   Receive receive) {
        // The caller gets the same empty success as for a chooser that did open, and its receive
        // is dropped.
        if (waiting(app, name)) return {};
        auto answers = app.services().file_dialog.open_(std::move(request));
        if (!answers) {
            base::log::record(base::log::Level::Warn, kTarget, "{}: no background file dialog ({})", name,
                              answers.error());
            return base::unexpected(std::move(answers.error()));
        }
        // The name is copied into a string, since the caller's view may end before the answer
        // arrives.
        app.add_pending_pick(Pending{std::move(*answers), std::string(name), params, std::move(receive)});
        return {};
    }
};

bool available(const VelmoraApp& app) {
    return static_cast<bool>(app.services().file_dialog);
}

bool waiting(const VelmoraApp& app, std::string_view name) {
    const std::vector<Pending>& pending = app.pending_picks();
    return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.command == name; });
}

// Tries the ways to get a path in turn: a chooser already waiting under this command, then a new
// background chooser, then fixed, which blocks this call until it returns. NoAnswer means that
// fixed was not given or returned nothing. then is called on the background path alone, after the
// command has run again without an error.
AskOutcome ask(VelmoraApp& app, std::string_view command, const json::Value& params, std::string_view field,
               PickRequest request, const std::function<std::optional<std::vector<std::string>>()>& fixed,
               Then then) {
    if (waiting(app, command)) return Waiting{};
    if (available(app)) {
        // Read now because request is moved away before the receiver is used.
        const PickKind kind = request.kind;
        // The receiver runs from a later poll, so it owns the name and field as strings instead of
        // keeping the views passed in.
        Receive rerun = [name = std::string(command), params, field = std::string(field), kind,
                         then = std::move(then)](VelmoraApp& a, std::vector<std::string> paths) {
            const json::Value again = with_answer(params, field, kind, paths);
            auto result = a.run(name, again);
            if (!result) {
                a.toast_error(result.error());
                return;
            }
            if (then) then(a, again, *result);
        };
        // A failed start has already been logged by start; control falls through to fixed.
        if (Opening::start(app, command, params, std::move(request), std::move(rerun))) return Waiting{};
        base::log::record(base::log::Level::Warn, kTarget, "{}: asking on the UI thread", command);
    }
    if (!fixed) return NoAnswer{};
    auto chosen = fixed();
    if (!chosen) return NoAnswer{};
    return Answered{std::move(*chosen)};
}

// name serves just to tell pending choosers apart; no command is run. Without a host service the
// call does nothing, and there is no blocking fallback as in ask.
void ask_for_field(VelmoraApp& app, std::string_view name, PickRequest request, Receive receive) {
    if (!available(app)) return;
    auto started = Opening::start(app, name, json::Value(), std::move(request), std::move(receive));
    if (!started) app.toast_error(std::move(started.error()));
}

// Works on a copy, so params stays as it was; params that are not an object are replaced by an
// empty one. With /x and /y chosen, PickKind::Files stores the list of both, while the other kinds
// store the string /x, or an empty string when there are no paths.
json::Value with_answer(const json::Value& params, std::string_view field, PickKind kind,
                        const std::vector<std::string>& paths) {
    json::Value out = params.is_object() ? params : json::Value::object();
    if (kind == PickKind::Files) {
        json::Array list;
        list.reserve(paths.size());
        for (const auto& p : paths) list.emplace_back(p);
        out.set(std::string(field), json::Value(std::move(list)));
    } else {
        out.set(std::string(field), paths.empty() ? std::string() : paths.front());
    }
    return out;
}

bool chooser_open(const VelmoraApp& app) {
    return !app.pending_picks().empty();
}

// Clears the held keys, the modifiers and the typed characters, so code that reads these fields
// later in the frame finds no keyboard input. It must therefore run before that code; the mouse is
// left alone.
void withhold_keys(VelmoraApp& app) {
    if (!chooser_open(app)) return;
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.InputQueueCharacters.resize(0);
}

void cover(VelmoraApp& app) {
    if (!chooser_open(app)) return;
    if (kit::modal::dim_layer(kCoverId) && app.services().raise_file_dialog)
        app.services().raise_file_dialog();
}

// A name holding the replacement sequence is either a damaged copy of the real name or a real name
// with that character, and the check for an existing entry tells them apart. symlink_status does
// not follow links, so a dangling link still counts as existing.
bool usable_path(const std::string& path) {
    if (path.find(kReplacement) == std::string::npos) return true;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void poll(VelmoraApp& app) {
    if (app.pending_picks().empty()) return;
    std::vector<Pending> waiting;
    std::vector<std::pair<Pending, std::vector<std::string>>> answered;
    for (Pending& p : app.take_pending_picks()) {
        auto got = p.answers.try_recv();
        if (got) {
            // An empty answer ends the pick silently: no receiver call and no message.
            if (!got->empty()) answered.emplace_back(std::move(p), std::move(*got));
        } else if (got.error() == base::RecvError::disconnected) {
            base::log::record(base::log::Level::Warn, kTarget, "{}: the file dialog ended without an answer",
                              p.command);
        } else {
            waiting.push_back(std::move(p));
        }
    }
    // Put back before the receivers run, since a receiver may open another chooser and has to see
    // which names still wait.
    for (auto& p : waiting) app.add_pending_pick(std::move(p));
    if (!app.pending_picks().empty()) app.request_repaint_after(kPollAgain);
    for (auto& [p, paths] : answered) {
        const auto bad =
            std::find_if(paths.begin(), paths.end(), [](const auto& s) { return !usable_path(s); });
        // One unusable path rejects the whole answer, so a receiver never gets part of a
        // selection.
        if (bad != paths.end()) {
            app.toast_error(*bad + ": the name is not valid UTF-8 text; rename it and choose it again");
            continue;
        }
        if (p.receive) p.receive(app, std::move(paths));
    }
}

}  // namespace pick
}  // namespace vm::ui::shell
