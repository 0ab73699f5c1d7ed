// The manage area's table, the rename commands and the capture-time edit.

#include <fmt/format.h>

#include <catalog/dates.hpp>
#include <cmath>
#include <engine/commands/library/edit.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/rename/plan.hpp>
#include <engine/session/session.hpp>
#include <formats/rename/template.hpp>
#include <limits>

#include "../library/library_handlers.hpp"
#include "manage_handlers.hpp"

namespace vm::engine::cmd::manage {

namespace {

using catalog::Op;
using catalog::PhotoId;

// Hours may be fractions, as some time zones need: 5.5 becomes 19800 seconds.
constexpr double kSecondsPerHour = 3600.0;

// Reads a missing key and a value of another type as 0, so `shift` and `hours` can be added
// without checking which of them was given. The text "2" counts as 0 too.
double number_or_zero(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    return v && v->is_number() ? v->number_as_f64() : 0.0;
}

// Rounded half away from zero, saturating at the signed 64-bit range.
std::int64_t round_saturating(double v) {
    constexpr double kLow = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The largest 64-bit integer has no exact double and becomes 2^63, one above the range. The
    // test below must therefore be `>=`, since casting 2^63 itself would overflow.
    constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, whose
    // result is then undefined. Infinities need no case of their own, as the comparisons catch
    // them.
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r <= kLow) return std::numeric_limits<std::int64_t>::min();
    if (r >= kHigh) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(r);
}

// A sum can only overflow when both numbers have the same sign, so the sign of `b` alone tells
// which end of the range to return.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Falls back to the import date, so a photo without a capture time still has a date to move. The
// result refers into the photo, which the caller must keep alive while using it.
const std::string& date_of(const catalog::Photo& p) {
    return p.captured ? *p.captured : p.imported;
}

// The date moved by the offset, when the result reads back as a date: years past 9999 or before 0000
// are written in a form the date reader does not take, and such texts are never stored.
std::optional<std::string> moved(std::string_view base, std::int64_t offset) {
    // Gives nothing both when the base text can't be shifted and when the shifted text can't be
    // read back; callers treat the two alike.
    auto text = catalog::dates::shift_iso(base, offset);
    if (!text || !catalog::stacks::iso_seconds(*text)) return std::nullopt;
    return text;
}

CommandResult rename_tokens(Session&, const json::Value&) {
    return formats::rename::token_help_json();
}

CommandResult rename_preview(Session& s, const json::Value& p) {
    auto args = rename_args(s, p, "photo.renamePreview");
    if (!args) return base::unexpected(args.error());
    // Uses the same planning call and the same arguments as photo.rename but never applies the
    // plan, so the files stay as they are.
    return rename::to_value(s.plan_rename(args->ids, args->tmpl, args->start));
}

constexpr std::string_view kRenameName = "photo.rename";

// The plan is made once, then both applied and reported, so the answer shows the very plan that
// was handed to apply_rename. If applying fails, the error is returned without the plan.
CommandResult renamed_photos(Session& s, const RenameArgs& args) {
    const auto plans = s.plan_rename(args.ids, args.tmpl, args.start);
    auto renamed = s.apply_rename(plans);
    if (!renamed) return base::unexpected(renamed.error());
    json::Value out = json::Value::object();
    out.set("renamed", *renamed);
    out.set("plan", rename::to_value(plans));
    // Read after the rename has been applied. The key is left out when the list is empty, so a
    // reader must take its absence as none.
    if (!s.sidecars_renamed().empty()) out.set("sidecarsRenamed", edit::renamed_sidecars(s));
    return out;
}

CommandResult rename(Session& s, const json::Value& p) {
    auto args = rename_args(s, p, kRenameName);
    if (!args) return base::unexpected(args.error());
    return renamed_photos(s, *args);
}

constexpr std::string_view kCaptureTimeName = "photo.setCaptureTime";

// The capture times of the targets moved by `seconds` (rounded), or set from `time` (on every photo with
// `each`, else on the active photo with the others moved by as much).
CommandResult captured_at(Session& s, const std::vector<PhotoId>& targets,
                          const std::optional<std::string>& time, bool each_given, double seconds) {
    constexpr std::string_view name = kCaptureTimeName;
    // Holding the photos by shared pointer keeps the dates that date_of refers to valid for the
    // whole call. Ids without a photo are dropped here.
    std::vector<std::shared_ptr<const catalog::Photo>> photos;
    for (PhotoId id : targets)
        if (auto photo = s.catalog().photo(id)) photos.push_back(std::move(photo));
    // Reached with no targets as well as with targets that the catalog doesn't know.
    if (photos.empty()) return base::unexpected(bad(name, "no photos"));

    // The shift also applies when `time` is given: 14:05:00 with one hour of shift sets 15:05:00.
    const std::int64_t shift = round_saturating(seconds);
    bool each = false;                        // every photo gets the same text
    std::optional<std::string> same_for_all;  // that text, when it is a readable date
    // Without `time` this is the whole move; the anchor branch below replaces it with the distance
    // to the requested time plus the shift.
    std::int64_t offset = shift;
    if (time) {
        // A text that is not a date is refused before any operation is built.
        auto normal = catalog::dates::normalize_iso(*time);
        if (!normal)
            return base::unexpected(
                bad(name, fmt::format("`{}` is not a date (YYYY-MM-DDTHH:MM:SS)", *time)));
        // `each` has a meaning only together with `time`. Without it every photo is moved from its
        // own date, so the flag is ignored.
        each = each_given;
        if (each) {
            // Worked out once for all photos. If the shift leads to a date that can't be read,
            // every photo is skipped and the answer is a success with 0 changes.
            same_for_all = moved(*normal, shift);
        } else {
            // The first target is the reference unless the active photo is among the targets. An
            // active photo outside them is not used, since the loop searches only the gathered
            // photos.
            const catalog::Photo* anchor = photos.front().get();
            if (auto active = s.selection().active) {
                for (const auto& photo : photos)
                    if (photo->id == *active) anchor = photo.get();
            }
            // The offset is a difference from this date, so an unreadable one fails the whole
            // command. Among the other photos, one whose date can't be moved is merely skipped.
            const auto anchor_seconds = catalog::stacks::iso_seconds(date_of(*anchor));
            if (!anchor_seconds) return base::unexpected(bad(name, "the photo's date doesn't parse"));
            const auto target_seconds = catalog::stacks::iso_seconds(*normal);
            // With the reference photo at 10:00:00 and a requested 14:05:00 the offset is 14700
            // seconds, and another target taken at 10:30:00 moves to 14:35:00. Both additions to
            // the offset and the shift itself saturate instead of wrapping.
            offset = add_saturating(target_seconds.value_or(0) - *anchor_seconds, shift);
        }
    }

    std::vector<Op> ops;
    // Holds the resulting date of each photo that has one, changed or not. It can be longer than
    // `changed`, and skipped photos leave no gap, so positions don't always match the targets.
    json::Value captured = json::Value::array();
    for (const auto& photo : photos) {
        auto text = each ? same_for_all : moved(date_of(*photo), offset);
        if (!text) continue;
        captured.push_back(*text);
        // `captured` is optional, so a photo without a capture time differs from any text and gets
        // an operation, even when the text equals its import date.
        if (photo->captured != text) ops.push_back(Op{Op::SetCaptured{photo->id, *text}});
    }
    // Counted before the batch takes the operations over.
    const std::size_t n = ops.size();
    if (n > 0) {
        // One batch for all photos, so the edit is a single commit; when no date differs, nothing
        // is committed.
        if (auto r = s.commit("Edit Capture Time", Op{Op::Batch{std::move(ops)}}); !r)
            return base::unexpected(r.error());
    }
    json::Value out = json::Value::object();
    out.set("changed", n);
    out.set("captured", std::move(captured));
    return out;
}

CommandResult set_capture_time_json(Session& s, const json::Value& p) {
    const json::Value* each = p.find("each");
    // Only a JSON true switches `each` on; a 1 or the text "true" reads as false. The two shifts
    // add up: `shift` 60 with `hours` 2 gives 7260 seconds.
    return captured_at(s, s.targets(p), str_param(p, "time"), each && each->is_bool() && each->as_bool(),
                       number_or_zero(p, "shift") + number_or_zero(p, "hours") * kSecondsPerHour);
}

}  // namespace

// Shared by the preview and the rename so that both read the same parameters in the same way;
// `command` only puts the right name on the error.
Expected<RenameArgs> rename_args(Session& s, const json::Value& p, std::string_view command) {
    auto tmpl = str_param(p, "template");
    if (!tmpl) return base::unexpected(bad(command, "missing `template`"));
    // Numbering starts at 1 when `start` yields no whole number. The values follow the member
    // order of RenameArgs: template, start, targets.
    return RenameArgs{std::move(*tmpl), library::whole(p.find("start")).value_or(1), s.targets(p)};
}

CommandResult rename_photos(Session& s, const PhotoRename& call) {
    json::Value form = json::Value::object();
    form.set("template", call.tmpl);
    form.set("start", call.start);
    // The key is written only when the caller chose photos. An empty list is still written as an
    // empty array, which differs from leaving the choice to the session.
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    // The targets are resolved inside the lambda, against the session it is handed, so they are
    // those at the moment the rename runs.
    return run_typed(s, kRenameName, std::move(form), [&call](Session& session) {
        return renamed_photos(
            session, {.tmpl = call.tmpl, .start = call.start, .ids = typed_targets(session, call.ids)});
    });
}

CommandResult set_capture_time(Session& s, const CaptureTimeEdit& call) {
    json::Value form = json::Value::object();
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    // Only what the caller set goes into the form. A false `each` is left out because the JSON
    // reader takes a missing one as false.
    if (call.time) form.set("time", *call.time);
    if (call.each) form.set("each", true);
    if (call.shift) form.set("shift", *call.shift);
    if (call.hours) form.set("hours", *call.hours);
    return run_typed(s, kCaptureTimeName, std::move(form), [&call](Session& session) {
        // The same sum as in the JSON command, left unrounded because captured_at rounds it: a
        // shift of 30 with -1.5 hours gives -5370 seconds.
        const double seconds =
            static_cast<double>(call.shift.value_or(0)) + call.hours.value_or(0.0) * kSecondsPerHour;
        return captured_at(session, typed_targets(session, call.ids), call.time, call.each, seconds);
    });
}

// Also registers the label commands. Several handlers have a typed overload of the same name, and
// the type of `.run` selects the one that takes JSON. The entries that only read or preview are
// not journaled.
std::vector<CommandSpec> specs() {
    // One text for the preview and the rename, which take the same parameters through rename_args.
    constexpr std::string_view kRenameHelp =
        "{template: e.g. `{date}_{name}`, `Trip-{seq:3}` (tokens: {name} {num} {seq} {seq:N} {date} "
        "{date:%Y%m%d} {folder} {camera} {lens} {iso} {rating} {title} {creator} {ext}; photo.renameTokens "
        "explains each), start?: first sequence number (1), ids?} — renames the files on disk (sidecars too, "
        "never "
        "overwriting: collisions get -1, -2…); undoable";
    return {
        {.name = "photo.renameTokens",
         .title = "Rename Template Tags",
         .params = "{} → {tokens: [{tag, aliases, meaning, example}], dateDirectives: [{directive, "
                   "meaning}], notes: [..], sample} — the file-name template tags shared by photo.rename, "
                   "library.import (rename) and app.export (naming); examples are for a sample photo",
         .available = &always,
         .run = &rename_tokens,
         .journal = false},
        {.name = "photo.renamePreview",
         .title = "Rename Preview",
         .params = kRenameHelp,
         .available = &has_selection,
         .run = &rename_preview,
         .journal = false},
        {.name = "photo.rename",
         .title = "Rename Photos",
         .params = kRenameHelp,
         .available = &has_selection,
         .run = &rename,
         .journal = true},
        {.name = "photo.setCaptureTime",
         .title = "Edit Capture Time",
         .params = "{ids?, time?: `2026-09-30T14:05:00` (the active photo gets it, the others shift by the "
                   "same amount), each?: bool (every photo gets `time`), shift?: seconds, hours?: time-zone "
                   "shift in hours} → {changed, captured: [..]}",
         .available = &has_selection,
         .run = &set_capture_time_json,
         .journal = true},
        {.name = "photo.autoTagTracklog",
         .title = "Auto-Tag Photos from Tracklog",
         .params =
             "{path?: GPX file | gpx?: GPX text, ids?, offset?: camera clock's UTC offset for photos whose "
             "capture time has no zone (`+02:00`, or hours; default UTC), maxGap?: seconds (600), replace?: "
             "bool (also photos that already have GPS), dryRun?: bool} → {tagged, interpolated, nearest, "
             "skipped: {noTime, outside, hasGps}, assumedUtc, points, start, end, photos: [{id, gps, "
             "match}]} — positions from the track log by capture time; one undo step",
         .available = &has_selection,
         .run = &auto_tag_tracklog,
         .journal = true},
        {.name = "label.names",
         .title = "Color Label Names",
         .params = "{} → [{label, name, custom}]",
         .available = &always,
         .run = &label_names,
         .journal = false},
        {.name = "label.setNames",
         .title = "Edit Color Label Names",
         .params = "{names: {red?: name|null, yellow?, green?, blue?, purple?}} — null or empty restores the "
                   "colour's name",
         .available = &always,
         .run = &set_label_names,
         .journal = true},
        {.name = "label.sets",
         .title = "Color Label Sets",
         .params =
             "{} → {sets: [{name, names: [red, yellow, green, blue, purple], builtin}], current: name|null}",
         .available = &always,
         .run = &label_sets,
         .journal = false},
        {.name = "label.applySet",
         .title = "Apply Color Label Set",
         .params = "{name} — use a set's label names (undoable)",
         .available = &always,
         .run = &apply_label_set,
         .journal = true},
        {.name = "label.saveSet",
         .title = "Save Color Label Set",
         .params = "{name} — save the current label names as a set (replaces a user set of that name)",
         .available = &always,
         .run = &save_label_set,
         .journal = true},
        {.name = "label.deleteSet",
         .title = "Delete Color Label Set",
         .params = "{name} — user sets only",
         .available = &always,
         .run = &delete_label_set,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::manage
