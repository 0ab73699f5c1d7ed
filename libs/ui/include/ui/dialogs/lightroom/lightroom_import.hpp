#pragma once
// Lightroom Classic catalogs brought in as a catalog task of the interface: an inspection reads the
// catalog and reports what it holds; an import reads and prepares it on a worker, commits it in one
// step on the UI thread and writes the import index on another worker. Each worker sends one message;
// `tick` takes at most one per frame. `command` answers "library.inspectLightroom" and
// "library.importLightroom" (start, status, cancel, wait) before the engine does.
//
//   lightroom_import::command(app, "library.importLightroom", {"path": "/x/Cat.lrcat"});
//   // each frame: tick(app) in the logic step, progress(app) in the drawing step

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <chrono>
#include <cstdint>
#include <engine/lightroom/job.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::lightroom_import {

enum class Kind : std::uint8_t { Inspect, Import };
enum class Phase : std::uint8_t { Reading, Committing, Finalizing };

// What a worker sends, once.
struct Inspected {
    base::expected<json::Value, std::string> report;
};
struct ImportPrepared {
    base::expected<std::shared_ptr<engine::lightroom_job::PreparedLightroom>, std::string> prepared;
};
struct Finalized {
    base::expected<void, std::string> outcome;
};
using Message = std::variant<Inspected, ImportPrepared, Finalized>;

// The catalog task. Destroying it raises the stop flag the workers read.
struct LightroomTask {
    base::Receiver<Message> receiver;
    std::string path;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> total = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0);
    Kind kind = Kind::Inspect;
    bool cancelled = false;
    Phase phase = Phase::Reading;

    LightroomTask(base::Receiver<Message> rx, std::string catalog, Kind k)
        : receiver(std::move(rx)), path(std::move(catalog)), kind(k) {}
    LightroomTask(LightroomTask&&) noexcept = default;
    LightroomTask& operator=(LightroomTask&&) noexcept = default;
    ~LightroomTask() {
        if (cancel) cancel->store(true);
    }
    // {"cancelled", "done", "kind", "path", "phase", "running": true, "total"}.
    json::Value status() const;
};

inline constexpr std::chrono::seconds kWaitLimit{600};

// The two commands (see the header comment); the answer or the error text.
base::expected<json::Value, std::string> command(VelmoraApp& app, std::string_view name,
                                                 const json::Value& params);
// Nothing, or why no catalog task may start now.
std::optional<std::string> busy(VelmoraApp& app);
// Runs `tick` until the task ends or `limit` passed: the task's result.
base::expected<json::Value, std::string> wait_for(VelmoraApp& app, std::chrono::milliseconds limit);

// Takes at most one worker message and moves the task on. Once per frame.
void tick(VelmoraApp& app);
// Ends the task with `result`: kept as the last result, the task removed, the message as a toast.
void terminal(VelmoraApp& app, Kind kind, json::Value result);
// The progress window, drawn while a task exists.
void progress(VelmoraApp& app);

// The toast of an ended task, in the current language.
std::string message(Kind kind, const json::Value& result);
// The inspection report of a catalog read.
json::Value inspection_report(const engine::lightroom_catalog::CatalogImport& catalog);

}  // namespace vm::ui::lightroom_import
