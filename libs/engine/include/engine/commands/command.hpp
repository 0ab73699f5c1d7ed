#pragma once
// The command table: one CommandSpec per named command, their outside description (CommandInfo)
// and the shared predicates and parameter helpers of every command area.
//
// The table is the concatenation of the command areas' lists in a fixed order (command_table.cpp
// holds that order); an area offers its list through a function returning std::vector<CommandSpec>
// and is added to the list of areas there. Names are unique; lookup is exact and case-sensitive.
//
// The program that shows the library adds its own commands to the same table (add_host_commands): rows
// with a host handler and no `run`, after the engine's rows. A session does not run or list them; the
// host runs them on itself, outside the session's journal bracket, so only the engine commands they run
// in turn are journalled.

#include <base/channel.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/session/error.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::catalog {
class Catalog;
struct HandedCatalog;
}  // namespace vm::catalog

namespace vm::engine {

class Session;

// The predicate's answer: nothing when the command is available, else the reason.
using Availability = std::optional<std::string>;

struct CommandInfo {
    std::string id;
    std::string label;
    std::vector<std::string> menu;
    std::optional<std::string> shortcut;
    std::string params;
    bool enabled = false;
    std::optional<std::string> disabled_reason;  // left out of the JSON when enabled

    // {"id", "label", "menu", "shortcut" (null when none), "params", "enabled", "disabled_reason"?}
    // in that key order.
    std::string to_json() const;
    json::Value to_value() const;  // the same as a value tree (keys sorted)
};

// The program whose own commands are rows of the table; a host handler is given the host it was
// registered by.
class CommandHost {
  protected:
    CommandHost() = default;
    CommandHost(const CommandHost&) = default;
    CommandHost& operator=(const CommandHost&) = default;
    ~CommandHost() = default;
};

// A host handler's answer: not its command (the id goes on to the session), done, or failed.
struct HostPass {
    friend bool operator==(const HostPass&, const HostPass&) = default;
};
struct HostDone {
    json::Value result;
    friend bool operator==(const HostDone&, const HostDone&) = default;
};
struct HostFailed {
    std::string error;
    friend bool operator==(const HostFailed&, const HostFailed&) = default;
};
using HostAnswer = std::variant<HostPass, HostDone, HostFailed>;

// Runs the host's command `id` (the row's own; one handler may serve several rows).
using HostRun = HostAnswer (*)(CommandHost& host, std::string_view id, const json::Value& params);
// Whether the host's command `id` can run now.
using HostEnabled = bool (*)(CommandHost& host, std::string_view id);

// The part of a command that ends it on the frame thread once its work off the frame thread is done: it
// commits what the work made and gives the command's answer.
using FrameFinish = std::function<CommandResult(Session&)>;
// A command's work on files (copies of whole originals), run on a thread of its own; it touches no
// session and gives the step that ends the command.
using OffFrameWork = std::function<FrameFinish()>;

// How the control channel answers a command whose work goes on past the frame that takes it: the frames go
// on meanwhile and the answer comes when the work ends. The host runs these; a session runs every command
// at once.
struct Defer {
    enum class Kind : std::uint8_t {
        at_once,          // nothing started for it here: run when taken
        import,           // prepared on the import worker, committed in a later frame, answered once saved
        export_photos,    // its files written on the export run's worker
        export_previous,  // the same with the options of the last export
        face_model_inspection,  // the face model file read and probed on a thread of its own
        when_idle,              // run once `busy` is false: the work it waits for has ended
        model_install,          // `install` run on its thread, answered once the installation is collected
        read_off_frame,         // `read` run on a thread of its own over the catalog as the command found it
        files_off_frame,        // prepared on the frame, worked on off it, ended on it in a later frame
    };
    Kind kind = Kind::at_once;
    bool (*busy)(Session&) = nullptr;  // when_idle: whether the work it waits for runs
    // when_idle: an answer given while that work began meanwhile is dropped and the command asked again
    // once the work has ended (for a command that only reports the work).
    bool asked_again = false;
    // read_off_frame: the command's answer, read from the catalog alone (the answer `run` gives), its
    // photos read where the hand-off holds them.
    json::Value (*read)(const catalog::HandedCatalog&) = nullptr;
    // read_off_frame: the answer `read` gives holds the result's compact JSON text, sent as it stands (a
    // long answer written straight to text rather than built as a tree): a string, or an array of strings
    // whose texts follow one another.
    bool written = false;
    // files_off_frame: what the command reads of the session and its parameters before its work, and that
    // work; a refusal is the command's answer. `run` is these three in a row.
    Expected<OffFrameWork> (*prepare)(Session&, const json::Value&) = nullptr;
    // files_off_frame: advances what the ending step left to write on a thread of its own; true while it
    // is written (the answer waits for it, as a command run at once answers once it has written).
    bool (*saving)(Session&) = nullptr;
    // model_install: starts the installation on its thread, where the answer the command gives will arrive
    // once the work that collects it has; a refusal is the command's answer, given at once.
    Expected<base::Receiver<base::expected<json::Value, std::string>>> (*install)(
        Session&, const json::Value&) = nullptr;
    // model_install: a request with "background": true runs at once instead (the command answers that the
    // installation has started).
    bool background_at_once = false;
};

// A command that runs once the work `busy` tells of has ended.
constexpr Defer waits_while(bool (*busy)(Session&), bool asked_again = false) {
    return Defer{.kind = Defer::Kind::when_idle, .busy = busy, .asked_again = asked_again};
}

// What a parameter of a command that holds ids names: one photo, a list of photos, a list of objects each
// naming one photo under `member`, or something of the command's own (an album, a preset, a mask, a
// model), which the photo gate leaves to the command.
enum class Names : std::uint8_t { photo, photos, photo_in_each, own };

struct IdKey {
    std::string_view key;
    Names names = Names::photo;
    std::string_view member{};  // photo_in_each: the key of the photo in each object
};

// The photos of most commands: a list under "ids", else one photo under "id" (Session::targets).
inline constexpr IdKey kTargetKeys[] = {{"ids", Names::photos}, {"id", Names::photo}};
// Photos under "ids" only; "id" names the command's own thing (an album, a preset, a mask, a model).
inline constexpr IdKey kOwnIdKeys[] = {{"ids", Names::photos}, {"id", Names::own}};

struct CommandSpec {
    std::string_view name{};   // "area.verb"
    std::string_view title{};  // the human title, normally the undo label
    std::vector<std::string_view> menu{};
    std::string_view params{};  // help text of the parameters and the result
    Availability (*available)(const Session&) = nullptr;
    CommandResult (*run)(Session&, const json::Value&) = nullptr;
    std::optional<std::string_view> shortcut{};
    bool journal = true;     // a successful outermost run is recorded in the command journal
    HostRun host = nullptr;  // set on the host's rows, which have no `run`
    HostEnabled host_enabled = nullptr;
    // The keys of its parameters that hold ids, and what each names. The photo keys pass the photo gate
    // before the command runs (refused_params): a present one that is not a photo id, or a list of them,
    // is refused naming the key and its value, and one that names no photo with "no such photo {}"; only
    // an absent key means the selection or the active photo. Every command takes "ids" and "id" as its
    // photos unless its row says otherwise.
    std::span<const IdKey> id_keys = kTargetKeys;
    // A well-formed id of no photo passes the gate: the command names it in the `failed` of its reply.
    bool unknown_photos_failed = false;
    Defer defer{};  // how the control channel answers it
    // It only reads the library: the control channel answers it while an import runs or a face command
    // waits, when the requests that change the library wait.
    bool reads_only = false;

    CommandInfo info(const Session& session) const;
};

// A command with no menu entry and no shortcut, the form of most areas' commands.
CommandSpec unlisted_spec(std::string_view name, std::string_view title, std::string_view params,
                          Availability (*available)(const Session&),
                          CommandResult (*run)(Session&, const json::Value&), bool journal = true);

namespace cmd {

// The whole table in table order: the engine's rows, then the host's; the engine's are built once per
// process on first use.
std::span<const CommandSpec> command_specs();

// Adds the host's rows after the table's; a row whose name the table already holds is left out, so a
// second registration of the same rows adds nothing. A span taken before stays valid (it does not show
// the new rows). Called from the host's thread before its commands run.
void add_host_commands(std::span<const CommandSpec> rows);

// The first spec named exactly `name`, or nullptr.
const CommandSpec* find(std::string_view name);

// Shared predicates.
Availability always(const Session&);
Availability has_active(const Session&);     // "no photo selected"
Availability has_selection(const Session&);  // "no photos selected"
Availability has_clipboard(const Session&);  // "no photos selected" / "no settings copied"
Availability can_undo(const Session&);       // "nothing to undo"
Availability can_redo(const Session&);       // "nothing to redo"

// Parameter helpers.
// The number under `key` as a double; otherwise InvalidParams "missing number `key`".
Expected<double> f64_req(const json::Value& params, std::string_view key, std::string_view command);
// The text under `key` when it is a JSON string.
std::optional<std::string> str_param(const json::Value& params, std::string_view key);
// The InvalidParams error of `command`.
inline EngineError bad(std::string_view command, std::string message) {
    return EngineError::invalid_params(std::string(command), std::move(message));
}

// The photo gate: why the photo keys of `spec` in `params` cannot be read, before its handler runs: a
// present key that is not a photo id (or a list of them) as InvalidParams naming the key and its value,
// else a well-formed id of no photo of `catalog` as the catalog's "no such photo {}" (unless the command
// lists those in its `failed`); nothing when every photo key given names a photo.
std::optional<EngineError> refused_photo_keys(const CommandSpec& spec, const json::Value& params,
                                              const catalog::Catalog& catalog);

// The photos of a command whose "id" names its own thing (an album, a preset): "ids" alone, else the
// selected photos or the active photo (Session::targets without "id").
std::vector<catalog::PhotoId> targets_without_id(Session& s, const json::Value& params);

// Why the parameters do not fit the command before its handler reads them: text that is not valid
// UTF-8 (invalid_text), or a photo key that the photo gate refuses; nothing when they fit.
std::optional<EngineError> refused_params(const CommandSpec& spec, const json::Value& params,
                                          const catalog::Catalog& catalog);

// Where outside text or numbers cannot be stored: the first text (or object key) in `params`
// that is not valid UTF-8, described for an InvalidParams message; nothing when all are valid.
std::optional<std::string> invalid_text(const json::Value& params);

// Runs an in-process caller's typed call of the engine command `name` as Session::execute runs that
// command given `form`, the call's parameters in their JSON form: the same availability, refusal of text
// that is not UTF-8, fault guard and follow-up work, and `form` is what the command journal records.
// `body` is what the command's handler does once its parameters are read.
CommandResult run_typed(Session& s, std::string_view name, json::Value form,
                        const std::function<CommandResult(Session&)>& body);

// The photos of a typed call as Session::targets reads its JSON form: `ids` once each when given, else
// the selected photos or the active photo.
std::vector<catalog::PhotoId> typed_targets(Session& s,
                                            const std::optional<std::vector<catalog::PhotoId>>& ids);

}  // namespace cmd

}  // namespace vm::engine
