#pragma once
// One Lightroom catalog task, as the catalog commands and the interface both drive it: an inspection
// that reads a catalog and reports what it holds, or an import bound to the library open when it was
// made. Either runs whole on the calling thread (the commands), or on a worker the run starts and
// that the session's thread polls (the interface): the worker reads (and, for an import, prepares the
// files), the step commits the import in one step through the session, and the import index is
// written on a second worker once the journal holds the import. The run alone decides its ending.
//
//   auto run = lightroom_job::CatalogRun::import(session, "/x/Cat.lrcat", false);
//   // the command, on the session's thread:
//   auto report = run->run_on_this_thread(session);
//   // the interface (the job contract, engine/jobs/job.hpp): run->start(session, wake), then once a frame
//   if (auto ending = run->step(session)) show(ending->result);

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/jobs/job.hpp>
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

// How a run ended: the inspection report or the import report; {"cancelled": true}; {"error": text}; or
// {"report", "error"?, "indexWarning"?} for an import committed whose save or index write failed.
struct CatalogEnding {
    RunKind kind = RunKind::Inspect;
    json::Value result;
};

class CatalogRun final : public jobs::Job<CatalogEnding> {
  public:
    // An inspection of the catalog at `path`; nothing is read yet.
    static CatalogRun inspect(std::string path);
    // An import of the catalog at `path` into the session's open library, bound to it; nothing is read
    // yet. The job's refusal is the error.
    static Expected<CatalogRun> import(Session& session, std::string path, bool update_existing);

    CatalogRun(CatalogRun&&) noexcept;
    CatalogRun& operator=(CatalogRun&&) noexcept;
    // Raises the stop flag the workers read.
    ~CatalogRun() override;

    // The whole run on the calling thread: the inspection report, or the import's ending (its report,
    // or {"report", "indexWarning"} when the index could not be written), or the error.
    CommandResult run_on_this_thread(Session& session);

    // Starts the worker; `wake` is called (from any thread) when a message waits. The error is the
    // text of a thread that could not start.
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    // Takes at most one worker message and moves the run on: an import's commit happens here, on the
    // session's thread. The ending once the run has ended (handed over once); a run not started waits.
    std::optional<CatalogEnding> step(Session& session) override;
    // Photos read of the catalog's; the stage is the phase's word ("reading", "committing",
    // "finalizing").
    jobs::Progress progress() const override;
    // Asks the worker to stop; an import stops only while it reads and prepares.
    void cancel() override { counters_.cancel(); }
    bool cancelled() const override { return counters_.cancelled(); }

    RunKind kind() const { return kind_; }
    RunPhase phase() const { return phase_; }
    const std::string& path() const { return path_; }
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
    jobs::Counters counters_;
    // An import's report and the error of its save while its index is written.
    json::Value report_;
    std::optional<std::string> error_;
    std::optional<json::Value> result_;
    bool handed_over_ = false;  // the ending went to the caller
};

}  // namespace vm::engine::lightroom_job
