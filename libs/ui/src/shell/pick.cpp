#include <imgui.h>

#include <base/log.hpp>
#include <filesystem>
#include <system_error>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../kit/modal_layer.hpp"

namespace vm::ui {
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

AskOutcome ask(VelmoraApp& app, std::string_view command, const json::Value& params, std::string_view field,
               PickRequest request, const std::function<std::optional<std::vector<std::string>>()>& fixed,
               Then then) {
    for (const Pending& p : app.pending_picks)
        if (p.command == command) return Waiting{};
    if (const FileDialog& service = app.services().file_dialog) {
        const PickKind kind = request.kind;
        auto answers = service(std::move(request));
        if (answers) {
            app.pending_picks.push_back(Pending{std::move(*answers), std::string(command), params,
                                                std::string(field), kind, std::move(then)});
            return Waiting{};
        }
        base::log::record(base::log::Level::Warn, kTarget,
                          "{}: no background file dialog ({}); asking on the UI thread", command,
                          answers.error());
    }
    if (!fixed) return NoAnswer{};
    auto chosen = fixed();
    if (!chosen) return NoAnswer{};
    return Answered{std::move(*chosen)};
}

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
    return !app.pending_picks.empty();
}

void withhold_keys(VelmoraApp& app) {
    if (!chooser_open(app)) return;
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
    io.InputQueueCharacters.resize(0);
}

void cover(VelmoraApp& app) {
    if (!chooser_open(app)) return;
    if (modal::dim_layer(kCoverId) && app.services().raise_file_dialog) app.services().raise_file_dialog();
}

bool usable_path(const std::string& path) {
    if (path.find(kReplacement) == std::string::npos) return true;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void poll(VelmoraApp& app) {
    if (app.pending_picks.empty()) return;
    std::vector<Pending> waiting;
    std::vector<std::pair<Pending, std::vector<std::string>>> answered;
    for (Pending& p : std::exchange(app.pending_picks, {})) {
        auto got = p.answers.try_recv();
        if (got) {
            if (!got->empty()) answered.emplace_back(std::move(p), std::move(*got));
        } else if (got.error() == base::RecvError::disconnected) {
            base::log::record(base::log::Level::Warn, kTarget, "{}: the file dialog ended without an answer",
                              p.command);
        } else {
            waiting.push_back(std::move(p));
        }
    }
    for (auto& p : waiting) app.pending_picks.push_back(std::move(p));
    if (!app.pending_picks.empty()) app.request_repaint_after(kPollAgain);
    for (auto& [p, paths] : answered) {
        const auto bad =
            std::find_if(paths.begin(), paths.end(), [](const auto& s) { return !usable_path(s); });
        if (bad != paths.end()) {
            app.toast_error(*bad + ": the name is not valid UTF-8 text; rename it and choose it again");
            continue;
        }
        const json::Value params = with_answer(p.params, p.field, p.kind, paths);
        auto result = app.run(p.command, params);
        if (!result) {
            app.toast_error(result.error());
            continue;
        }
        if (p.then) p.then(app, params, *result);
    }
}

}  // namespace pick
}  // namespace vm::ui
