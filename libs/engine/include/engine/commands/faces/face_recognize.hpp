#pragma once
// Face indexing: the recognition model in use, the photos that still need face work, one photo's face
// job and the taking in of its result, and the "faces.index" and "faces.pump" commands that fill the
// face index in the foreground or through the background face workers.

#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/faces/worker.hpp>
#include <map>
#include <memory>
#include <meta/region.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm::engine::cmd::face_recognize {

inline constexpr std::uint64_t kDefaultBudgetMs = 200;
inline constexpr std::uint64_t kMaxBudgetMs = 600'000;
inline constexpr std::uint64_t kJobBound = 2'048;
inline constexpr unsigned kExtraInFlight = 2;

// {"x0", "x1", "y0", "y1"}; a value that is not finite is null.
json::Value rect_json(const geom::Rect& rect);
// The trimmed "name" (none: clear the name), or why it cannot be a name.
Expected<std::optional<std::string>> name_param(const json::Value& params, std::string_view command);
// Sets the name; a name given also drops a detector's description.
void apply_name(meta::Region& region, const std::optional<std::string>& name);

// The face index's work that the commands are made of: the model in use, the photos still to do, their
// jobs and results, and the naming queries that read the index.
namespace indexing {

// An unnamed face: its photo, the index of its region among all the photo's regions, its rectangle.
struct UnnamedFace {
    catalog::PhotoId photo;
    std::size_t index = 0;
    geom::Rect rect;
};
struct Arrangement {
    std::map<std::pair<catalog::PhotoId, std::size_t>, std::pair<std::string, float>> suggestions;
    bool ordered = false;
    bool ready = false;
};
struct Similar {
    json::Value faces = json::Value::array();
    std::uint64_t pending = 0;
    bool ready = false;
};

// Whether recognition is switched on, the face settings read at most once a second.
bool enabled(Session& session);
// Puts the embedded faces first with look-alikes side by side, and proposes names for them.
Arrangement arrange_unnamed(Session& session, std::vector<UnnamedFace>& faces, std::uint64_t limit);
// The unnamed faces that look like the person whose trimmed, lower-cased name is `key`, best first.
Similar similar(Session& session, std::string_view key, std::uint64_t limit);

// The chosen recognition model, loaded; the face index follows its key ("id@sha256"). Without `wait`, a
// model that is not loaded is read on a thread of its own, and the answer is the "loading" error while
// that read is under way.
Expected<faces::worker::SharedEmbedder> current_with(Session& session, std::string_view command, bool force,
                                                     bool wait = true);
// The photos that still need face work, in priority order.
std::vector<catalog::PhotoId> pending(Session& session, std::span<const catalog::PhotoId> first,
                                      bool never_searched);
// The face job of one photo; none when it has no work or cannot be rendered.
std::optional<faces::worker::Prepared> prepare(Session& session, catalog::PhotoId photo, bool search);
// A capture date-time as Unix seconds: fixed positions "YYYY-MM-DD?hh:mm:ss", separators and anything
// after them unread, no zone; none when a field does not read or the month or day is out of range.
std::optional<std::int64_t> capture_secs(std::string_view text);
// Takes one result into the index, the searched-photos list and the catalog: (embedded, failed).
std::pair<std::uint64_t, std::uint64_t> ingest(Session& session, faces::worker::Done done);

// The pending photos (never-searched ones left out, `first` first) and how many of them were embedded
// for the command: the first always when the budget is above 0, the others while the budget lasts.
struct Embedded {
    std::vector<catalog::PhotoId> pending;
    std::size_t photos_done = 0;
    std::uint64_t embedded = 0;
    std::uint64_t failed = 0;
};
// The embedding a command does before it answers, in three steps so that it runs off the frame:
// `plan_embedding` on the frame (the pending photos and the jobs of the first of them, as many as the
// budget could embed), `run_embedding` on any thread (it touches no session), `take_embedding` on the
// frame (the results taken in, in order).
struct EmbedWork {
    faces::worker::SharedEmbedder model;
    std::uint64_t budget_ms = 0;
    std::vector<catalog::PhotoId> pending;
    std::vector<std::optional<faces::worker::Prepared>> jobs;  // of the first pending photos
    std::vector<faces::worker::Done> results;                  // of the jobs run, in their order
    std::size_t photos_done = 0;
};
// With `scope`, only the pending photos in it.
EmbedWork plan_embedding(Session& session, faces::worker::SharedEmbedder model,
                         std::span<const catalog::PhotoId> first, std::uint64_t budget_ms,
                         const std::unordered_set<catalog::PhotoId>* scope = nullptr);
// Embeds the planned jobs in order while the budget lasts (the first whatever the time).
void run_embedding(EmbedWork& work);
Embedded take_embedding(Session& session, EmbedWork& work);
// Takes in the results the pump held, then every result waiting with the face workers; the faces
// embedded.
std::uint64_t drain(Session& session);
// Takes in the results the pump held, in arrival order; the faces embedded.
std::uint64_t take_held(Session& session);
// Takes in up to `count` of the first held results, in arrival order: the first whatever the time, each
// other one while one that takes as long as the one before would end before `until`. (results taken
// in, faces embedded).
std::pair<std::size_t, std::uint64_t> take_held_until(Session& session, std::size_t count,
                                                      std::chrono::steady_clock::time_point until);
// The pump's intake: every waiting result, through `ingest`, except searches that found faces, which
// are held (and leave the in-flight set) for `take_held`; the faces embedded.
std::uint64_t take_in(Session& session);
// "budgetMs" when a non-negative integer, cut to `cap`; else `fallback`.
std::uint64_t budget_param(const json::Value& params, std::uint64_t fallback,
                           std::uint64_t cap = kMaxBudgetMs);

// The commands that embed before they answer: prepared on the frame, their embedding run off it, their
// answer given on it in a later frame (`run` is the three in a row).
Expected<OffFrameWork> prepare_index(Session& session, const json::Value& params);
Expected<OffFrameWork> prepare_suggest(Session& session, const json::Value& params);
Expected<OffFrameWork> prepare_evaluate(Session& session, const json::Value& params);
CommandResult index(Session& session, const json::Value& params);
// Advances the save of the index that an ending of "faces.index" off the frame asked for, made in the
// background once the save being written has ended (a failure logged as the save at once logs it): true
// while it waits or is written.
bool index_saving(Session& session);
CommandResult suggest(Session& session, const json::Value& params);
CommandResult evaluate(Session& session, const json::Value& params);
CommandResult pump(Session& session, const json::Value& params);

// What a step of the face pump leaves; all zero while it rests (recognition off, no model in use, or a
// pause after a model that could not be read): the faces embedded in this step, the photos in flight with
// the workers, the faces in the index, the photos still to do (in flight, waiting or held), the photos
// searched, and the workers the pace allows.
struct PumpReport {
    bool active = false;
    std::uint64_t embedded = 0;
    std::uint64_t in_flight = 0;
    std::uint64_t indexed_faces = 0;
    std::uint64_t pending_photos = 0;
    std::uint64_t searched_photos = 0;
    std::uint64_t workers = 0;
};
// One step of the face pump at `pace`, run as "faces.pump" runs it (its failure is the command's).
Expected<PumpReport> step_pump(Session& session, faces::worker::Pace pace);

}  // namespace indexing

// Whether "faces.pump" would now wait for the recognition model in use to be read from its file: the
// look starts that read on a thread of its own when none is under way, and the answer is true while it is.
// False when the pump can run at once: the model is loaded, recognition is off, the pump rests, or the
// model cannot be used (the pump then rests, as after its own failed look).
bool reading_model(Session& session);
// Whether "faces.unnamed" and "faces.person" would now wait for the recognition model in use to be read
// from its file: the look starts that read on a thread of its own when none is under way, and the answer
// is true while it is. False when they can answer at once: recognition is off, or the model is loaded or
// cannot be used.
bool reading_look_alike_model(Session& session);
// Whether "faces.index", "faces.suggest" and "faces.evaluate" would now wait for the recognition model in
// use to be read from its file, recognition on or off: the look starts that read on a thread of its own
// when none is under way, and the answer is true while it is. False when the model is loaded or cannot be
// used.
bool reading_model_to_index(Session& session);

CommandResult unnamed(Session& session, const json::Value& params);
CommandResult name_faces(Session& session, const json::Value& params);
CommandResult set_name(Session& session, const json::Value& params);
CommandResult person(Session& session, const json::Value& params);

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::face_recognize
