#include <engine/session/session.hpp>
#include <optional>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <utility>

namespace vm::ui::panels::models {

namespace {

namespace mi = model_info;

bool still_going(const std::optional<std::string>& state) {
    return state == std::optional<std::string>("running") || state == std::optional<std::string>("done") ||
           state == std::optional<std::string>("installing");
}

// The kind's listing, as the frame may read it.
engine::CommandResult listing(engine::Session& session, const DownloadCommands& commands) {
    if (commands.listed_now != nullptr) return commands.listed_now(session);
    return session.execute(commands.downloads, json::Value::object());
}

}  // namespace

json::Value download_rows(engine::Session& session, const DownloadCommands& commands) {
    const auto listed = listing(session, commands);
    return listed ? mi::array(*listed, "downloads") : json::Value::array();
}

const json::Value* download_row(const json::Value& rows, std::string_view id) {
    for (const json::Value& d : rows.as_array())
        if (mi::text(d, "id") == std::optional<std::string>(std::string(id))) return &d;
    return nullptr;
}

std::vector<std::string> take_installed(engine::Session& session, const DownloadCommands& commands,
                                        std::vector<std::string>& ids) {
    const auto listed = listing(session, commands);
    if (!listed) {
        ids.clear();
        return {};
    }
    const json::Value& downloads = mi::array(*listed, "downloads");
    std::vector<std::string> watched;
    std::vector<std::string> installed;
    for (std::string& id : ids) {
        std::optional<std::string> state;
        for (const json::Value& d : downloads.as_array()) {
            if (mi::text(d, "id") != std::optional<std::string>(id)) continue;
            state = mi::text(d, "state");
            break;
        }
        if (still_going(state))
            watched.push_back(std::move(id));
        else if (state == std::optional<std::string>("installed"))
            installed.push_back(std::move(id));
    }
    ids = std::move(watched);
    for (const std::string& id : installed) {
        json::Value p = json::Value::object();
        p.set("id", id);
        (void)session.execute(commands.cancel, std::move(p));  // clears the finished entry
    }
    return installed;
}

}  // namespace vm::ui::panels::models
