#pragma once
// The manage area: renaming photo files from a template, editing capture times, and the names of the
// colour labels with the sets of such names.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/store/prefs.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm::engine::cmd::manage {

std::vector<CommandSpec> specs();

// The arguments of the rename commands: the template (required), the first sequence number (1 unless
// a non-negative integer is given) and the target photos.
struct RenameArgs {
    std::string tmpl;
    std::uint64_t start = 1;
    std::vector<catalog::PhotoId> ids;
};
Expected<RenameArgs> rename_args(Session& session, const json::Value& params, std::string_view command);

// Typed calls for in-process callers (the manage dialogs). Each runs as the JSON command named beside it,
// given its parameters in the JSON form that command reads: the same availability, checks, undo step,
// reply and command journal record; the JSON command reads its parameters into the same call.

// "photo.rename" {"template", "start", "ids"?}: the files of the photos of `ids` (else the selection)
// renamed from the template, sidecars too, sequence numbers from `start`. Gives {"renamed", "plan",
// "sidecarsRenamed"?}.
struct PhotoRename {
    std::string tmpl{};
    std::uint64_t start = 1;
    std::optional<std::vector<catalog::PhotoId>> ids{};
};
CommandResult rename_photos(Session& session, const PhotoRename& call);

// "photo.setCaptureTime" {"ids"?, "time"?, "each"?, "shift"?, "hours"?}: the photos of `ids` (else the
// selection) move by `shift` seconds plus `hours` time-zone hours; with `time` the active photo gets that
// time and the others move by as much, or with `each` every photo gets it. Gives {"changed", "captured"}.
struct CaptureTimeEdit {
    std::optional<std::vector<catalog::PhotoId>> ids{};
    std::optional<std::string> time{};
    bool each = false;
    std::optional<std::int64_t> shift{};
    std::optional<double> hours{};
};
CommandResult set_capture_time(Session& session, const CaptureTimeEdit& call);

// "label.setNames" {"names": {label: name|null}}: each label given gets the name, trimmed; a blank name,
// null or the colour's own name gives the label its colour's name. One undo step. Gives {"changed": n}.
struct LabelNamesEdit {
    std::vector<std::pair<catalog::ColorLabel, std::optional<std::string>>> names{};
};
CommandResult set_label_names(Session& session, const LabelNamesEdit& call);

// "label.saveSet" {"name"}: the current label names saved as the user's set of that name, trimmed (a set
// of the name in any case is replaced; a built-in set's name is refused). Gives {"name"}.
struct LabelSetSave {
    std::string name{};
};
CommandResult save_label_set(Session& session, const LabelSetSave& call);

// What "label.sets" gives: every label set, the built-in ones first, each marked, and the name of the
// first set whose names, trimmed, are the current label names.
struct LabelSetRow {
    LabelSet set{};
    bool builtin = false;
};
struct LabelSets {
    std::vector<LabelSetRow> sets{};
    std::optional<std::string> current{};
};
LabelSets label_sets(const Session& session);

}  // namespace vm::engine::cmd::manage
