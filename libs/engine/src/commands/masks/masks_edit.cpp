// The commands that change masks that already exist: edges, adjustments, selection, deletion, names,
// inversion, visibility, duplicates, components and order.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <develop/json.hpp>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <limits>

#include "masks_handlers.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::masks {

namespace {

// Upper end of the refine value; refine_to uses 0 as the lower end, so 130 is stored as 100 and -5
// as 0.
constexpr double kRefineMax = 100.0;

// The range "mask.adjust" keeps each local adjustment in, in the record's field order.
struct AdjustRange {
    // Compared exactly, case included, by adjust_range. A typed call whose key has no row here
    // takes the JSON road instead.
    std::string_view key;
    // A pointer to member, so one loop can read and write any adjustment without a branch for each
    // field.
    double dev::LocalAdjustments::*field;
    double lo;
    double hi;
};
// Used with both signs for the two-sided adjustments, and as the upper end alone for color_sat,
// which starts at 0.
constexpr double kSlider = 100.0;
constexpr double kExposureStops = 4.0;
constexpr double kHueDegrees = 360.0;
constexpr double kAmountMax = 200.0;
using LA = dev::LocalAdjustments;
// Every row's range contains 0, which held_to_ranges relies on when it replaces a non-finite
// number with 0.
constexpr std::array<AdjustRange, 20> kAdjustRanges = {{
    {"temp", &LA::temp, -kSlider, kSlider},
    {"tint", &LA::tint, -kSlider, kSlider},
    {"exposure", &LA::exposure, -kExposureStops, kExposureStops},
    {"contrast", &LA::contrast, -kSlider, kSlider},
    {"highlights", &LA::highlights, -kSlider, kSlider},
    {"shadows", &LA::shadows, -kSlider, kSlider},
    {"whites", &LA::whites, -kSlider, kSlider},
    {"blacks", &LA::blacks, -kSlider, kSlider},
    {"texture", &LA::texture, -kSlider, kSlider},
    {"clarity", &LA::clarity, -kSlider, kSlider},
    {"dehaze", &LA::dehaze, -kSlider, kSlider},
    {"hue", &LA::hue, -kSlider, kSlider},
    {"saturation", &LA::saturation, -kSlider, kSlider},
    {"sharpness", &LA::sharpness, -kSlider, kSlider},
    {"noise", &LA::noise, -kSlider, kSlider},
    {"moire", &LA::moire, -kSlider, kSlider},
    {"defringe", &LA::defringe, -kSlider, kSlider},
    {"color_hue", &LA::color_hue, 0.0, kHueDegrees},
    {"color_sat", &LA::color_sat, 0.0, kSlider},
    {"amount", &LA::amount, 0.0, kAmountMax},
}};
// std::clamp is undefined when its lower bound exceeds its upper one, so a row with swapped bounds
// stops the build here.
static_assert(std::all_of(kAdjustRanges.begin(), kAdjustRanges.end(),
                          [](const AdjustRange& r) { return r.lo < r.hi; }));
// Twenty rows stand for twenty doubles. A double added to the record without a row changes its
// size and fails the build, so no new adjustment can go unclamped unnoticed.
static_assert(sizeof(LA) == kAdjustRanges.size() * sizeof(double), "every adjustment has its range");

// An action as Rust-style debug text: in double quotes, with quotes, backslashes and control characters
// escaped by a backslash.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // A plain char may be signed, and a UTF-8 byte of 0x80 or more would then be negative and
        // count as below 0x20. The unsigned copy lets such bytes through unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (u < 0x20 || u == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", u);
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

// The steps shared by the edits that change one field of one mask and keep the selection.
template <class F>
CommandResult simple_edit(Session& s, const json::Value& params, std::string_view command,
                          std::string_view label, F&& change) {
    // The target is settled first, from "id" or the selected mask, so a call that names no usable
    // mask ends before masks_edit runs.
    auto id = mask_id(params, s.active_mask(), command);
    if (!id) return base::unexpected(id.error());
    // The selection argument is left unnamed: `change` sees only the mask and cannot move the
    // selection. An edit that must do so, such as a deletion, calls masks_edit itself.
    return masks_edit(s, command, *id, label,
                      [&](dev::DevelopSettings& d, std::size_t at,
                          std::optional<std::uint32_t>&) -> Expected<void> { return change(d.masks[at]); });
}

// The active photo and a copy of its settings.
Expected<std::pair<catalog::PhotoId, dev::DevelopSettings>> active_copy(const Session& s,
                                                                        std::string_view command) {
    // Changes to the returned copy reach the photo only when the caller hands it to set_develop. A
    // photo without stored settings yields default ones, not an error.
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    if (!p) return base::unexpected(bad(command, "no active photo"));
    return std::pair{p->id, p->develop ? *p->develop : dev::DevelopSettings{}};
}

// An integer parameter as a signed number; a fraction or an unsigned value beyond the signed range counts
// as absent.
std::optional<std::int64_t> signed_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v) return std::nullopt;
    if (v->kind() == json::Kind::I64) return v->as_i64();
    // The bound is tested before the cast, so 9223372036854775807 is accepted and the next integer
    // counts as absent instead of turning negative.
    if (v->kind() == json::Kind::U64 && v->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v->as_u64());
    return std::nullopt;
}

}  // namespace

namespace {

// These three commands have both a JSON handler and a typed overload; one shared constant keeps
// the command name the same in both.
constexpr std::string_view kRefineName = "mask.refine";
constexpr std::string_view kAdjustName = "mask.adjust";
constexpr std::string_view kComponentName = "mask.component";

// Every adjustment held to its range; one that is not finite is 0.
void held_to_ranges(dev::LocalAdjustments& a) {
    for (const auto& r : kAdjustRanges) {
        double& v = a.*(r.field);
        // The finite test has to come first: std::clamp hands a NaN back unchanged, and would turn
        // an infinity into an end of the range instead of 0. For finite input, an exposure of 6
        // becomes 4 and a color_hue of -10 becomes 0.
        v = std::isfinite(v) ? std::clamp(v, r.lo, r.hi) : 0.0;
    }
}

// Null for an unknown key. The pointer leads into a constant table, so it stays valid for the
// whole run.
const AdjustRange* adjust_range(std::string_view key) {
    const auto at = std::find_if(kAdjustRanges.begin(), kAdjustRanges.end(),
                                 [key](const AdjustRange& r) { return r.key == key; });
    return at == kAdjustRanges.end() ? nullptr : &*at;
}

// Both refine overloads end here, so the choice of mask, the undo label and the clamping are the
// same for each.
CommandResult refine_to(Session& s, std::optional<std::uint64_t> given, double value) {
    auto id = mask_id(given, s.active_mask(), kRefineName);
    if (!id) return base::unexpected(id.error());
    return masks_edit(
        s, kRefineName, *id, "Refine Edges",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>&) -> Expected<void> {
            d.masks[at].refine = std::isfinite(value) ? std::clamp(value, 0.0, kRefineMax) : 0.0;
            return {};
        });
}

}  // namespace

CommandResult refine(Session& s, const json::Value& params) {
    // A missing "value" is read as 0 and still makes an edit; it is not an error.
    return refine_to(s, index_param(params, "id"), number(params, "value").value_or(0.0));
}

CommandResult refine(Session& s, MaskRefine call) {
    // The form spells the call out as JSON parameters. "id" is left out when the call has none,
    // which means the selected mask on either road.
    json::Value form = json::Value::object();
    if (call.id) form.set("id", *call.id);
    form.set("value", call.value);
    return run_typed(s, kRefineName, std::move(form),
                     [call](Session& session) { return refine_to(session, call.id, call.value); });
}

CommandResult adjust(Session& s, const json::Value& params) {
    constexpr std::string_view name = kAdjustName;
    const json::Value* values = params.find("values");
    if (!values) return base::unexpected(bad(name, "missing values"));
    return simple_edit(s, params, name, "Mask Adjustment", [&](dev::Mask& m) -> Expected<void> {
        // The current adjustments become a tree, the given values are laid over it and the result
        // is read back, so keys the call does not mention keep their values. If reading back
        // fails, the step returns before the mask is touched.
        json::Value tree = json::to_value(m.adjust);
        dev::deep_merge(tree, *values);
        auto read = json::from_value<dev::LocalAdjustments>(tree, json::Road::Tree);
        if (!read) return base::unexpected(bad(name, read.error().to_string()));
        // Runs over all the adjustments, not just the given ones, so a stored value outside its
        // range is pulled in as well.
        held_to_ranges(*read);
        m.adjust = *read;
        return {};
    });
}

CommandResult adjust(Session& s, const MaskAdjust& call) {
    json::Value form = json::Value::object();
    if (call.id) form.set("id", *call.id);
    json::Value values = json::Value::object();
    for (const auto& [key, v] : call.values) values.set(key, v);
    form.set("values", std::move(values));
    // The form is passed without std::move because the lambda holds a reference to it and may
    // still hand it to the JSON handler. Moving it, as refine does, could leave that fallback with
    // an empty form.
    return run_typed(s, kAdjustName, form, [&call, &form](Session& session) -> CommandResult {
        // A key that names no adjustment, or a number that is not finite (null in the form), is read from
        // the form, with the JSON command's answer.
        const bool direct = std::all_of(call.values.begin(), call.values.end(), [](const auto& pair) {
            return adjust_range(pair.first) != nullptr && std::isfinite(pair.second);
        });
        if (!direct) return adjust(session, form);
        auto id = mask_id(call.id, session.active_mask(), kAdjustName);
        if (!id) return base::unexpected(id.error());
        return masks_edit(session, kAdjustName, *id, "Mask Adjustment",
                          [&call](dev::DevelopSettings& d, std::size_t at,
                                  std::optional<std::uint32_t>&) -> Expected<void> {
                              dev::LocalAdjustments& a = d.masks[at].adjust;
                              // adjust_range cannot return null here, since `direct` has already
                              // found a row for every key. If a key comes twice, the later value
                              // wins.
                              for (const auto& [key, v] : call.values) a.*(adjust_range(key)->field) = v;
                              // Clamping waits until all values are written, and covers the fields
                              // the call left alone, as on the JSON road.
                              held_to_ranges(a);
                              return {};
                          });
    });
}

CommandResult select(Session& s, const json::Value& params) {
    // Selecting changes session state only: there is no set_develop and so no change to the
    // photo's settings. A missing id clears the selection, and the id is not looked up in the mask
    // list here.
    const auto id = index_param(params, "id");
    // An id beyond the 32-bit range names no mask: it clears the selection like any other value.
    if (id && *id <= std::numeric_limits<std::uint32_t>::max())
        EditState{s}.set_active_mask(static_cast<std::uint32_t>(*id));
    else
        EditState{s}.set_active_mask(std::nullopt);
    return json::Value();
}

CommandResult remove(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.delete";
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    return masks_edit(
        s, name, *id, "Delete Mask",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>& keep) -> Expected<void> {
            d.masks.erase(d.masks.begin() + static_cast<std::ptrdiff_t>(at));
            // Read after the erase, so the last remaining mask becomes the selection. With ids 3,
            // 5, 7, deleting 5 selects 7 and deleting 7 selects 5; deleting the only mask leaves
            // nothing selected.
            keep = d.masks.empty() ? std::nullopt : std::optional(d.masks.back().id);
            return {};
        });
}

CommandResult remove_all(Session& s, const json::Value&) {
    constexpr std::string_view name = "mask.deleteAll";
    // There is no single target mask, so this works on a copy of the settings instead of going
    // through masks_edit, and needs no selected mask.
    auto copy = active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    copy->second.masks.clear();
    if (auto r = s.set_develop(copy->first, std::move(copy->second), "Delete All Masks"); !r)
        return base::unexpected(r.error());
    // Cleared only once set_develop has succeeded; a failed write returns above and leaves the
    // selection as it was.
    EditState{s}.set_active_mask(std::nullopt);
    return active_reply(std::nullopt);
}

CommandResult rename(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.rename";
    auto text = str_param(params, "name");
    if (!text) return base::unexpected(bad(name, "missing name"));
    return simple_edit(s, params, name, "Rename Mask", [&](dev::Mask& m) -> Expected<void> {
        // The text is stored as given, without the trimming that a component's name gets in
        // edit_component.
        m.name = *text;
        return {};
    });
}

CommandResult invert(Session& s, const json::Value& params) {
    return simple_edit(s, params, "mask.invert", "Invert Mask", [](dev::Mask& m) -> Expected<void> {
        m.invert = !m.invert;
        return {};
    });
}

CommandResult visible(Session& s, const json::Value& params) {
    const auto given = flag(params, "visible");
    return simple_edit(s, params, "mask.visible", "Toggle Mask", [&](dev::Mask& m) -> Expected<void> {
        // With "visible" given the result is fixed, and repeating the call changes nothing more;
        // without it each call flips the current state, read inside the edit.
        m.visible = given.value_or(!m.visible);
        return {};
    });
}

CommandResult duplicate(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.duplicate";
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    const bool inverted = flag(params, "invert").value_or(false);
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    // The id is drawn from the settings as they stand before the edit, then captured for use as
    // both the copy's id and the new selection.
    const std::uint32_t new_id = p && p->develop ? p->develop->next_mask_id() : 1;
    return masks_edit(
        s, name, *id, inverted ? "Duplicate and Invert Mask" : "Duplicate Mask",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>& keep) -> Expected<void> {
            // A separate copy is needed because the insert below may reallocate the list and would
            // invalidate a reference to the original.
            dev::Mask copy = d.masks[at];
            copy.name = fmt::format("{} copy", d.masks[at].name);
            if (inverted) copy.invert = !copy.invert;
            // The copied id must be replaced: masks are found by id, and two with the same one
            // could not be told apart.
            copy.id = new_id;
            // The copy goes directly after its original: for a mask at position 1 it lands at 2,
            // and the masks from 2 on move up by one.
            d.masks.insert(d.masks.begin() + static_cast<std::ptrdiff_t>(at) + 1, std::move(copy));
            keep = new_id;
            return {};
        });
}

namespace {

// Ties together the action word of the JSON command, the undo label and the enum value, so both
// roads into edit_component draw on one table.
struct ActionLabel {
    std::string_view action;
    std::string_view label;
    ComponentAction kind;
};
constexpr std::array<ActionLabel, 5> kComponentActions = {
    {{"op", "Change Component Mode", ComponentAction::Op},
     {"invert", "Invert Component", ComponentAction::Invert},
     {"delete", "Delete Component", ComponentAction::Delete},
     {"rename", "Rename Component", ComponentAction::Rename},
     {"duplicate", "Duplicate Component", ComponentAction::Duplicate}}};

const ActionLabel& action_row(ComponentAction kind) {
    // The result is dereferenced without a test for the end, so every ComponentAction needs a row
    // in the table. Add the row together with any new enum value.
    return *std::find_if(kComponentActions.begin(), kComponentActions.end(),
                         [kind](const ActionLabel& a) { return a.kind == kind; });
}

// The edit of component `call.component` of mask `id`.
CommandResult edit_component(Session& s, std::uint64_t id, const ComponentEdit& call) {
    constexpr std::string_view name = kComponentName;
    const std::uint64_t index = call.component;
    return masks_edit(
        s, name, id, action_row(call.action).label,
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>& keep) -> Expected<void> {
            auto& comps = d.masks[at].components;
            // Tested before the cast and before every action. The index is unsigned, so this one
            // comparison is enough: with three components, 0 to 2 pass and 3 is refused.
            if (index >= comps.size()) return base::unexpected(bad(name, "no such component"));
            const auto pos = static_cast<std::ptrdiff_t>(index);
            switch (call.action) {
                case ComponentAction::Duplicate:
                    // Passing an element of the same vector is allowed: std::vector's insert must
                    // work even when its argument lives in the storage being shifted or
                    // reallocated.
                    comps.insert(comps.begin() + pos + 1, comps[index]);
                    break;
                case ComponentAction::Invert:
                    comps[index].invert = !comps[index].invert;
                    break;
                case ComponentAction::Rename: {
                    // A named string has to own the text, because `trimmed` is only a view into
                    // it. A name that is missing or blank after trimming removes the component's
                    // name instead of storing an empty one.
                    const std::string given = call.name.value_or("");
                    const std::string_view trimmed = base::trim(given);
                    comps[index].name = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
                    break;
                }
                case ComponentAction::Op:
                    // Only this action needs `op`, so its absence is an error here and nowhere
                    // else.
                    if (!call.op) return base::unexpected(bad(name, "missing op"));
                    comps[index].op = *call.op;
                    break;
                case ComponentAction::Delete:
                    comps.erase(comps.begin() + pos);
                    // A mask is not left without components: removing the last one removes the
                    // mask, and the selection passes to the last mask remaining. `comps` refers
                    // into the erased mask, so it must not be used after this.
                    if (comps.empty()) {
                        d.masks.erase(d.masks.begin() + static_cast<std::ptrdiff_t>(at));
                        keep = d.masks.empty() ? std::nullopt : std::optional(d.masks.back().id);
                    }
                    break;
            }
            return {};
        });
}

}  // namespace

CommandResult component(Session& s, const json::Value& params) {
    constexpr std::string_view name = kComponentName;
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    ComponentEdit call;
    const auto index = index_param(params, "component");
    if (!index) return base::unexpected(bad(name, "missing component"));
    call.component = *index;
    const auto action = str_param(params, "action");
    if (!action) return base::unexpected(bad(name, "missing action"));
    // "op" is read whenever it is present, so a malformed one fails the command even for an action
    // that ignores it, such as "invert".
    if (const json::Value* v = params.find("op")) {
        auto read = json::from_value<dev::MaskOp>(*v, json::Road::Tree);
        if (!read) return base::unexpected(bad(name, read.error().to_string()));
        call.op = *read;
    }
    const auto found = std::find_if(kComponentActions.begin(), kComponentActions.end(),
                                    [&](const ActionLabel& a) { return a.action == *action; });
    // The refused word is quoted and escaped, so that control characters in it cannot distort the
    // message: flip is reported as "flip", followed by the accepted words.
    if (found == kComponentActions.end())
        return base::unexpected(bad(name, fmt::format("unknown action {} (invert|duplicate|delete|rename|op)",
                                                      debug_quoted(*action))));
    call.action = found->kind;
    call.name = str_param(params, "name");
    return edit_component(s, *id, call);
}

CommandResult component(Session& s, const ComponentEdit& call) {
    json::Value form = json::Value::object();
    if (call.id) form.set("id", *call.id);
    form.set("component", call.component);
    // The enum is turned back into its JSON word through the same table that the JSON handler
    // searches in the other direction.
    form.set("action", action_row(call.action).action);
    if (call.name) form.set("name", *call.name);
    if (call.op) form.set("op", json::to_value(*call.op));
    return run_typed(s, kComponentName, std::move(form), [&call](Session& session) -> CommandResult {
        // The selected mask is looked up when the lambda runs, from the session it is given, not
        // when the form is built.
        auto id = mask_id(call.id, session.active_mask(), kComponentName);
        if (!id) return base::unexpected(id.error());
        return edit_component(session, *id, call);
    });
}

CommandResult move(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.move";
    auto id = mask_id(params, s.active_mask(), name);
    if (!id) return base::unexpected(id.error());
    const auto a = s.active();
    const auto p = a ? s.catalog().photo(*a) : nullptr;
    const dev::DevelopSettings now = p && p->develop ? *p->develop : dev::DevelopSettings{};
    const auto at = find_mask(now, *id);
    if (!at) return base::unexpected(bad(name, fmt::format("no mask {}", *id)));
    const auto to = signed_param(params, "to");
    const auto delta = signed_param(params, "delta");
    // One of the two is required; when both are given, `to` wins and `delta` is ignored.
    if (!to && !delta) return base::unexpected(bad(name, "give `to` (index) or `delta`"));
    const std::int64_t here = static_cast<std::int64_t>(*at);
    std::int64_t wanted = 0;
    if (to) {
        wanted = *to;
    } else if (__builtin_add_overflow(here, *delta, &wanted)) {
        // On overflow the builtin leaves a wrapped number in `wanted`, which could point to the
        // wrong end of the list. It is replaced by the extreme on the side of the delta, and the
        // clamp below does the rest.
        wanted = *delta < 0 ? INT64_MIN : INT64_MAX;
    }
    // Never below 0, because the mask was found and the list is therefore not empty.
    const std::int64_t last = static_cast<std::int64_t>(now.masks.size()) - 1;
    // Targets beyond either end stop at that end. With four masks and the moving one at 1, a delta
    // of 5 gives 6 and becomes 3, while a delta of -3 gives -2 and becomes 0.
    const std::size_t target = wanted < 0 ? 0 : static_cast<std::size_t>(std::min(wanted, last));
    // A move that ends where it began replies before set_develop, so it adds no undo step.
    if (target == *at) return active_reply(s.active_mask());
    auto copy = active_copy(s, name);
    if (!copy) return base::unexpected(copy.error());
    auto& masks = copy->second.masks;
    // The position is looked up again in the copy that is about to change, so the erase uses an
    // index belonging to that very list.
    const auto from = find_mask(copy->second, *id);
    if (!from) return base::unexpected(bad(name, fmt::format("no mask {}", *id)));
    dev::Mask moving = std::move(masks[*from]);
    masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(*from));
    // The target counts positions in the finished list, so it needs no correction after the erase.
    // Moving A from 0 to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D. A target equal
    // to the last position is the end of the shortened list, which insert accepts.
    masks.insert(masks.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    // The selection is read before the settings are written and set again afterwards. It is held
    // by id, not by position, so it still names the same mask in the new order.
    const auto keep = s.active_mask();
    if (auto r = s.set_develop(copy->first, std::move(copy->second), "Reorder Masks"); !r)
        return base::unexpected(r.error());
    EditState{s}.set_active_mask(keep);
    return active_reply(keep);
}

}  // namespace vm::engine::cmd::masks
