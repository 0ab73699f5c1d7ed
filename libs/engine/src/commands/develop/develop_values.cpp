// Control values, merges, resets, section switches and the interaction bracket.

#include <fmt/format.h>

#include <develop/controls.hpp>
#include <develop/json.hpp>
#include <engine/commands/develop/develop.hpp>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

namespace {

// The undo label when a step is not tied to a single control: several values set at once, or a
// merge or interaction begun without a `label`.
constexpr std::string_view kEditLabel = "Edit";

// The display names of the sections, in the order of `Section`.
constexpr std::string_view kSectionNames[] = {
    "Light", "Tone Curve", "Color",  "Color Mixer", "B&W Mixer", "Color Grading", "Effects",     "Vignette",
    "Grain", "Detail",     "Optics", "Geometry",    "Profile",   "Calibration",   "Point Color", "Red Eye",
};
// Holds the table to one name per section up to `RedEye`, since `reset_section` indexes it by enum
// value with no check of its own. Only the count is tested, so a section inserted in the middle of
// the enum also needs its name put at the same place here.
static_assert(std::size(kSectionNames) == static_cast<std::size_t>(dev::Section::RedEye) + 1);

// "control" as a known control row.
Expected<const dev::ControlSpec*> control_param(const json::Value& params, std::string_view command,
                                                std::string& key) {
    // Both results are needed by the callers: the returned row gives the label and the default
    // value, while `key` is what `controls::get` and `controls::set` take. `key` is written only
    // on success, and only after the lookup, because the move empties `name`.
    auto name = str_param(params, "control");
    if (!name) return base::unexpected(bad(command, "missing control"));
    const dev::ControlSpec* row = dev::controls::find(*name);
    if (!row) return base::unexpected(bad(command, "unknown control"));
    key = std::move(*name);
    return row;
}

constexpr std::string_view kSetName = "develop.set";

// The pairs in the order they apply: by key.
void sort_pairs(ControlValues& pairs) {
    // A stable sort keeps pairs with equal keys in the order they were given.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Every key a known control; the undo label: the control's own for one pair, else "Edit".
Expected<std::string> checked_label(const ControlValues& pairs) {
    // Without this test an empty request would pass the loop below and end up as an "Edit" step
    // with nothing in it.
    if (pairs.empty()) return base::unexpected(bad(kSetName, "give `control`+`value` or `values`"));
    for (const auto& [key, v] : pairs)
        if (!dev::controls::find(key))
            return base::unexpected(bad(kSetName, fmt::format("unknown control `{}`", key)));
    // The lookup can be dereferenced here because the loop above has already returned for a key
    // with no row.
    return pairs.size() == 1 ? std::string(dev::controls::find(pairs[0].first)->label)
                             : std::string(kEditLabel);
}

// Checked pairs on the active photo, one undo step.
CommandResult set_active(Session& s, const ControlValues& pairs, const std::string& label) {
    // The values go onto a copy of the photo's settings, and the whole copy is handed to
    // `set_develop` in one call. A failure before that call leaves the photo as it was.
    auto photo = active_photo(s, kSetName);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    apply_pairs(s, (*photo)->id, next, pairs);
    if (auto r = s.set_develop((*photo)->id, std::move(next), label); !r) return base::unexpected(r.error());
    return json::Value();
}

}  // namespace

// Takes a single `control`+`value`, an object of `values`, or both. The single pair comes first
// and the object's pairs follow, sorted by key: control b=1 with values {b: 2, a: 5} gives b=1,
// a=5, b=2. That is three pairs, so the label is "Edit". Everything is checked before the first
// photo is touched.
CommandResult set(Session& s, const json::Value& params) {
    constexpr std::string_view name = kSetName;
    ControlValues pairs;
    const json::Value* control = params.find("control");
    const json::Value* value = params.find("value");
    // A `control` that is not a string or a `value` that is not a number is passed over here. If
    // `values` adds nothing either, `checked_label` reports the empty list.
    if (control && control->is_string() && value && value->is_number())
        pairs.emplace_back(control->as_string(), value->number_as_f64());
    if (const json::Value* values = params.find("values"); values && values->is_object()) {
        // Pointers are sorted because `params` is const and its members can't be reordered. They
        // point into `params` and are used only within this block.
        std::vector<const json::Object::Member*> sorted;
        for (const auto& m : values->as_object().members()) sorted.push_back(&m);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto* a, const auto* b) { return a->first < b->first; });
        for (const auto* m : sorted) {
            // Stricter than the single pair above: one member that is not a number fails the whole
            // command.
            if (!m->second.is_number())
                return base::unexpected(bad(name, fmt::format("`{}` must be a number", m->first)));
            pairs.emplace_back(m->first, m->second.number_as_f64());
        }
    }
    auto label = checked_label(pairs);
    if (!label) return base::unexpected(label.error());
    // An `ids` array, even an empty one, selects the batch path, where `targets` decides the
    // photos. Without the array the active photo is changed.
    if (const json::Value* ids = params.find("ids"); ids && ids->is_array()) {
        std::vector<catalog::Op> ops;
        for (auto id : s.targets(params)) {
            auto photo = s.catalog().photo(id);
            // An id with no photo in the catalog is skipped, so the others still get their values.
            if (!photo) continue;
            dev::DevelopSettings next = settings_of(*photo);
            apply_pairs(s, id, next, pairs);
            // Each photo starts from its own settings, so only the given controls become equal
            // across the batch. A photo for which `develop_op` yields no op adds nothing to it.
            if (auto op = s.develop_op(id, std::move(next), *label)) ops.push_back(std::move(*op));
        }
        if (auto r = commit_batch(s, *label, std::move(ops)); !r) return base::unexpected(r.error());
        return json::Value();
    }
    return set_active(s, pairs, *label);
}

// The typed way to do what `set` does for the active photo. It builds the JSON record first and
// then runs the change itself under the same command name, so the record and the effect must
// agree, also for repeated keys.
CommandResult set_values(Session& s, ControlValues pairs) {
    if (auto reason = has_active(s))
        return base::unexpected(EngineError::unavailable(std::string(kSetName), std::move(*reason)));
    // The record the JSON command would journal for the same call.
    json::Value journal = json::Value::object();
    // The form is chosen by the pairs as given, before repeats are folded. For [(a, 1), (a, 2)]
    // the record is values {a: 2}. The code below also comes down to the one pair a=2, so both
    // ways give the label of control a.
    if (pairs.size() == 1) {
        journal.set("control", pairs.front().first);
        journal.set("value", pairs.front().second);
    } else {
        json::Value values = json::Value::object();
        for (const auto& [key, v] : pairs) values.set(key, v);
        journal.set("values", std::move(values));
    }
    // As in the JSON object, a key given twice keeps its place and takes its later value.
    ControlValues distinct;
    // The keys are moved out of `pairs` in this loop, so the journal has to be complete before it
    // starts, and `pairs` is replaced by `distinct` afterwards.
    for (auto& [key, v] : pairs) {
        // The init-capture gives the lambda an ordinary reference to the key, which is a
        // structured binding.
        const auto at = std::find_if(distinct.begin(), distinct.end(),
                                     [&given = key](const auto& pair) { return pair.first == given; });
        if (at != distinct.end())
            at->second = v;
        else
            distinct.emplace_back(std::move(key), v);
    }
    pairs = std::move(distinct);
    sort_pairs(pairs);
    // The keys are checked inside the command, so an unknown control comes back as the result of
    // the run. The lambda refers to the local `pairs` and must not be kept beyond this call.
    return s.run_command(kSetName, std::move(journal), [&pairs](Session& session) -> CommandResult {
        auto label = checked_label(pairs);
        if (!label) return base::unexpected(label.error());
        return set_active(session, pairs, *label);
    });
}

// Moves one control of the active photo by `delta` from where it stands now, with the control's
// own label on the undo step.
CommandResult adjust(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.adjust";
    std::string key;
    auto row = control_param(params, name, key);
    if (!row) return base::unexpected(row.error());
    auto delta = f64_req(params, "delta", name);
    if (!delta) return base::unexpected(delta.error());
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    if (is_wb_key(key)) {
        // In as-shot mode the shot's temperature and tint are loaded first, so that the delta
        // counts from them: from a shot temperature of 5200, a delta of 300 asks for 5500. The
        // mode has to be tested before the next line sets it to custom, or this start value would
        // never be loaded.
        if (next.wb.mode == dev::WbMode::AsShot)
            std::tie(next.wb.temp, next.wb.tint) = as_shot(s, (*photo)->id);
        next.wb.mode = dev::WbMode::Custom;
    }
    // A control with no value in the settings counts from its default. The sum is passed on as it
    // is, so any limit on its range is up to `controls::set`.
    const double current = dev::controls::get(next, key).value_or((*row)->default_value);
    dev::controls::set(next, key, current + *delta);
    if (auto r = s.set_develop((*photo)->id, std::move(next), (*row)->label); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult merge(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.merge";
    const json::Value* patch = params.find("settings");
    if (!patch) return base::unexpected(bad(name, "missing settings"));
    const std::string label = str_param(params, "label").value_or(std::string(kEditLabel));
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    // The patch is merged into a separate result, so a patch that `merged` refuses fails the
    // command with the photo unchanged.
    auto next = dev::merged(settings_of(**photo), *patch);
    if (!next) return base::unexpected(bad(name, next.error().to_string()));
    if (auto r = s.set_develop((*photo)->id, std::move(*next), label); !r) return base::unexpected(r.error());
    return json::Value();
}

// Works on the targets of the command, not just the active photo, and puts all resets into one
// batch. Ids without a photo are skipped.
CommandResult reset(Session& s, const json::Value& params) {
    constexpr std::string_view label = "Reset";
    std::vector<catalog::Op> ops;
    for (auto id : s.targets(params)) {
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        dev::DevelopSettings next;
        // A photo with an import look goes back to that look, not to plain defaults.
        if (photo->import_look) {
            next = *photo->import_look;
        } else {
            // Default settings know nothing of the photo's white balance, so the shot's own
            // temperature and tint are filled in along with the as-shot mode.
            std::tie(next.wb.temp, next.wb.tint) = as_shot(s, id);
            next.wb.mode = dev::WbMode::AsShot;
        }
        if (auto op = s.develop_op(id, std::move(next), label)) ops.push_back(std::move(*op));
    }
    if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    return json::Value();
}

CommandResult reset_section(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.resetSection";
    const json::Value* v = params.find("section");
    if (!v) return base::unexpected(bad(name, "missing `section`"));
    auto section = dev::controls::section_from_json(*v);
    if (!section) return base::unexpected(bad(name, section.error().to_string()));
    // The section's enum value picks the name: value 1 gives "Reset Tone Curve".
    const std::string label = fmt::format("Reset {}", kSectionNames[static_cast<std::size_t>(*section)]);
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    next.reset_section(*section);
    if (auto r = s.set_develop((*photo)->id, std::move(next), label); !r) return base::unexpected(r.error());
    return json::Value();
}

CommandResult reset_control(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.resetControl";
    std::string key;
    auto row = control_param(params, name, key);
    if (!row) return base::unexpected(row.error());
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    // This is the default from the control table, also for a photo with an import look, which
    // `reset` would go back to instead.
    dev::controls::set(next, key, (*row)->default_value);
    if (auto r = s.set_develop((*photo)->id, std::move(next), (*row)->label); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult section_enabled(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.sectionEnabled";
    auto section = str_param(params, "section");
    if (!section) return base::unexpected(bad(name, "missing section"));
    // Leaving out `enabled` switches the section on. The command sets a state and does not flip
    // it, although the undo label says "Toggle".
    const bool enabled = bool_param(params, "enabled").value_or(true);
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    dev::DevelopSettings next = settings_of(**photo);
    next.set_section_enabled(*section, enabled);
    if (auto r = s.set_develop((*photo)->id, std::move(next), "Toggle Section"); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult begin_interaction(Session& s, const json::Value& params) {
    const std::string label = str_param(params, "label").value_or(std::string(kEditLabel));
    if (auto r = s.begin_interaction(label); !r) return base::unexpected(r.error());
    return json::Value();
}

// The typed form of the command above. It gives `run_typed` the same `label` parameter that the
// JSON handler reads, so both forms describe the call alike.
CommandResult begin_interaction(Session& s, const InteractionStart& call) {
    json::Value form = json::Value::object();
    form.set("label", call.label);
    return run_typed(s, "develop.beginInteraction", std::move(form),
                     [&call](Session& session) -> CommandResult {
                         if (auto r = session.begin_interaction(call.label); !r)
                             return base::unexpected(r.error());
                         return json::Value();
                     });
}

CommandResult end_interaction(Session& s, const json::Value&) {
    if (auto r = s.end_interaction(); !r) return base::unexpected(r.error());
    return json::Value();
}

CommandResult end_interaction(Session& s, InteractionEnd) {
    // The JSON argument in the inner call picks the other overload, so this does not call itself.
    return run_typed(s, "develop.endInteraction", json::Value::object(),
                     [](Session& session) { return end_interaction(session, json::Value::object()); });
}

CommandResult cancel_interaction(Session& s, const json::Value&) {
    if (auto r = s.cancel_interaction(); !r) return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::develop
