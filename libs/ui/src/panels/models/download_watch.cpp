/*
 * Follows the downloads of one kind of model: it lists them, finds one by id, and picks out those
 * whose models have become installed. The commands and callbacks that differ by kind are passed
 * in.
 */
#include <engine/session/session.hpp>
#include <optional>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <utility>

namespace vm::ui::panels::models {

namespace {

// The kind's listing, as the frame may read it.
engine::CommandResult listing(engine::Session& session, const DownloadCommands& commands) {
    // A direct reading is preferred where the kind has one; otherwise the listing command runs
    // through the session.
    if (commands.listed_now != nullptr) return commands.listed_now(session);
    return session.execute(commands.downloads, json::Value::object());
}

}  // namespace

// A failed listing gives an empty array, so callers need no error path.
json::Value download_rows(engine::Session& session, const DownloadCommands& commands) {
    const auto listed = listing(session, commands);
    return listed ? model_info::array(*listed, "downloads") : json::Value::array();
}

// The result points into rows and is valid only as long as the caller keeps them.
const json::Value* download_row(const json::Value& rows, std::string_view id) {
    for (const json::Value& d : rows.as_array())
        if (model_info::text(d, "id") == std::optional<std::string>(std::string(id))) return &d;
    return nullptr;
}

// With ids a, b and c at the stages under way, installed and another one, it returns b and leaves
// only a in ids; c is dropped.
std::vector<std::string> take_installed(engine::Session& session, const DownloadWatch& watch,
                                        std::vector<std::string>& ids) {
    const auto stages = watch.stages(session, ids);
    // Without stages nothing can be followed, so the whole list is given up.
    if (!stages) {
        ids.clear();
        return {};
    }
    std::vector<std::string> watched;
    std::vector<std::string> installed;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Stages and ids are matched by position, so there must be one stage for each id, in the
        // same order.
        if ((*stages)[i] == engine::cmd::DownloadStage::under_way)
            watched.push_back(std::move(ids[i]));
        else if ((*stages)[i] == engine::cmd::DownloadStage::installed)
            installed.push_back(std::move(ids[i]));
    }
    ids = std::move(watched);
    for (const std::string& id : installed) watch.clear(session, id);  // clears the finished entry
    return installed;
}

}  // namespace vm::ui::panels::models
