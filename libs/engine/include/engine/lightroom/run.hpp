#pragma once
// One Lightroom catalog task, as the catalog commands and the interface both drive it: an inspection
// that reads a catalog and reports what it holds, or an import bound to the library open when it was
// made. Either runs whole on the calling thread (the commands), or on a worker the run starts and
// that the session's thread polls (the interface): the worker reads (and, for an import, prepares the
// files), the poll commits the import in one step through the session, and the import index is
// written on a second worker once the journal holds the import. The run alone decides its ending.
//
//   auto run = lightroom_job::CatalogRun::import(session, "/x/Cat.lrcat", false);
//   // the command, on the session's thread:
//   auto report = run->run_here(session);
//   // the interface: run->spawn(wake), then once a frame `if (run->poll(session)) show(*run->result());`

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstdint>
#include <engine/command.hpp>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/job.hpp>
#include <functional>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vm::engine {
class Session;
}

namespace vm::engine::lightroom_job {

enum class RunKind : std::uint8_t { Inspect, Import };
enum class RunPhase : std::uint8_t { Reading, Committing, Finalizing };

// The endings' own error texts (not translated).
inline constexpr std::string_view kStopped = "Lightroom worker stopped unexpectedly";
inline constexpr std::string_view kNotCommitted = "Lightroom import did not commit";

// What a worker sends, once.
struct Inspected {
    base::expected<json::Value, std::string> report;
};
struct ImportPrepared {
    base::expected<std::shared_ptr<PreparedLightroom>, std::string> prepared;
};
struct Finalized {
    base::expected<void, std::string> outcome;
};
using RunMessage = std::variant<Inspected, ImportPrepared, Finalized>;

// What a catalog holds: {"collections" (those the user sees), "missing" (paths naming no regular
// file), "photos", "warnings"}.
json::Value inspection_report(const lightroom_catalog::CatalogImport& catalog);

class CatalogRun {
  public:
    // An inspection of the catalog at `path`; nothing is read yet.
    static CatalogRun inspect(std::string path);
    // An import of the catalog at `path` into the session's open library, bound to it; nothing is read
    // yet. The job's refusal is the error.
    static Expected<CatalogRun> import(Session& session, std::string path, bool update_existing);

    CatalogRun(CatalogRun&&) noexcept;
    CatalogRun& operator=(CatalogRun&&) noexcept;
    // Raises the stop flag the workers read.
    ~CatalogRun();

    // The whole run on the calling thread: the inspection report, or the import's ending (its report,
    // or {"report", "indexWarning"} when the index could not be written), or the error.
    CommandResult run_here(Session& session);

    // Starts the worker; `wake` is called (from any thread) when a message waits. The error is the
    // text of a thread that could not start.
    base::expected<void, std::string> spawn(std::function<void()> wake);
    // Takes at most one worker message and moves the run on: an import's commit happens here, on the
    // session's thread. True once the run has ended; a run not started waits.
    bool poll(Session& session);
    // The ending, once the run ended: the inspection report or the import report; {"cancelled": true};
    // {"error": text}; or {"report", "error"?, "indexWarning"?} for an import committed whose save or
    // index write failed.
    const std::optional<json::Value>& result() const { return result_; }
    bool ended() const { return result_.has_value(); }

    // Asks the worker to stop; an import stops only while it reads and prepares.
    void cancel();
    bool cancelled() const;

    RunKind kind() const { return kind_; }
    RunPhase phase() const { return phase_; }
    const std::string& path() const { return path_; }
    std::uint64_t total() const;
    std::uint64_t done() const;
    // {"cancelled", "done", "kind", "path", "phase", "running": true, "total"}.
    json::Value status() const;

  private:
    CatalogRun() = default;
    void end(json::Value result);
    void commit(Session& session, std::shared_ptr<PreparedLightroom> prepared);
    void finalized(base::expected<void, std::string> outcome);

    RunKind kind_ = RunKind::Inspect;
    RunPhase phase_ = RunPhase::Reading;
    std::string path_;
    std::shared_ptr<LightroomJob> job_;  // an import's, shared with its worker until it sent
    std::optional<base::Receiver<RunMessage>> receiver_;
    std::function<void()> wake_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> total_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> done_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // An import's report and the error of its save while its index is written.
    json::Value report_;
    std::optional<std::string> error_;
    std::optional<json::Value> result_;
};

}  // namespace vm::engine::lightroom_job
