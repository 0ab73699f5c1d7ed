#pragma once
// The model downloads of every model kind as the model tabs read them, and the ones the interface
// follows: the ids it started stay
// watched while their download runs, has arrived or is being installed; an installed one is cleared
// from the engine's list and handed back, so that its tab can tell the user.

#include <base/expected.hpp>
#include <engine/commands/command.hpp>
#include <engine/commands/models/download_stage.hpp>
#include <json/value.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::ui::panels::models {

// The kind's download commands: the listing and the cancel that clears a finished entry; and the
// listing read without waiting for an installation, when the command would wait for one.
struct DownloadCommands {
    std::string_view downloads;
    std::string_view cancel;
    json::Value (*listed_now)(engine::Session&) = nullptr;
};

// The kind's download rows ("downloads" of its listing); none when the listing fails.
json::Value download_rows(engine::Session& session, const DownloadCommands& commands);
// The row of the download `id` among `rows`, or nullptr.
const json::Value* download_row(const json::Value& rows, std::string_view id);

// The kind's typed reading of the downloads the interface follows: the stage of each id, in their order
// (a failure forgets every id), and the clearing of an installed one's entry.
struct DownloadWatch {
    engine::Expected<std::vector<engine::cmd::DownloadStage>> (*stages)(engine::Session&,
                                                                        std::span<const std::string> ids);
    void (*clear)(engine::Session&, const std::string& id);
};

// Reads the kind's downloads once: keeps in `ids` those still under way, clears the installed ones and
// returns them in the order they were watched; a failed or ended download is no longer watched. A
// reading that fails forgets every id.
std::vector<std::string> take_installed(engine::Session& session, const DownloadWatch& watch,
                                        std::vector<std::string>& ids);

}  // namespace vm::ui::panels::models
