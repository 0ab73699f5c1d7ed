// The handlers and shared steps of the preview area, between its sources and the table.
#pragma once

#include <catalog/ids.hpp>
#include <catalog/lock.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <preview/source.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::engine::cmd::previews {

struct PreviewBuild;

// The size a preview build renders the loupe view at: full size, or standard within `edge`.
struct BuildSize {
    bool standard = true;
    std::uint64_t edge = 0;
    friend bool operator==(const BuildSize&, const BuildSize&) = default;
};
// "size" ("1:1" or "full", "standard", not a string: standard) and, for the standard size, "edge" (a
// whole number clamped to 256…8192, else 2048); an unknown size text is the command's error.
Expected<BuildSize> build_size(const json::Value& params);

CommandResult smart(Session& session, const json::Value& params);
CommandResult smart_location(Session& session, const json::Value& params);
CommandResult smart_status(Session& session, const json::Value& params);

// The photos a build works on: the targets when the parameters name photos ("ids", or "id" when
// `with_id`) or the selection is not empty; else every photo in view.
std::vector<catalog::PhotoId> chosen_photos(Session& session, const json::Value& params, bool with_id);

// Makes the job of `record` and `body` the session's latest build and runs `body` on a new thread named
// `thread`. When the thread cannot be started, the record is finished with the error, which is also the
// command's invalid-parameters error "could not start: {}".
Expected<void> start_worker(Session& session, std::string_view command, std::string_view thread,
                            const std::shared_ptr<PreviewBuild>& record, std::function<void()> body);

// One photo of a smart-preview run: the file to write or remove and, when building, where the photo's
// pixels come from.
struct SmartItem {
    catalog::PhotoId id;
    std::filesystem::path path;
    std::optional<preview::SourceRef> source;
};

struct SmartCounts {
    std::vector<std::pair<catalog::PhotoId, std::string>> failed;
    std::uint64_t built = 0;
    std::uint64_t repaired = 0;
    std::uint64_t removed = 0;
};

// Builds (or discards) the items' smart previews in `folder`; updates `record` when there is one. The
// error is the text of a folder that cannot be used, or of the library folder gone: the library's lock
// hold is checked before anything is made or removed and before each photo, so a library removed while
// the run goes on has nothing more written for it.
base::expected<SmartCounts, std::string> smart_run(const std::filesystem::path& folder, bool custom,
                                                   bool discard, std::vector<SmartItem> items,
                                                   const catalog::FolderHold& hold, PreviewBuild* record);

}  // namespace vm::engine::cmd::previews
