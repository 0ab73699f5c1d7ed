// Mask shapes from parameters, the AI step of new shapes, and the commands that create and reshape masks.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cmath>
#include <develop/schema.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <json/schema.hpp>

#include "masks_handlers.hpp"
#include "masks_stroke_text.hpp"
#include "segment/session_state.hpp"
#include "session/change_queue.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::masks {

namespace {

namespace sh = dev::shape;

// The defaults of the shapes built from parameters.
constexpr geom::Point kLinearStart{0.5, 0.25};
constexpr geom::Point kLinearEnd{0.5, 0.6};
constexpr geom::Point kRadialCenter{0.5, 0.5};
constexpr double kRadialRx = 0.22;
constexpr double kRadialRy = 0.16;
constexpr double kRadialFeather = 50.0;
constexpr double kLumLo = 0.6;
constexpr double kLumHi = 1.0;
constexpr double kLumFeather = 0.1;
constexpr double kColorRefine = 50.0;
// The fewest entries a colour sample may have; `colors` ignores further ones.
constexpr std::size_t kColorChannels = 3;
// A brush stroke's defaults.
constexpr double kStrokeSize = 0.03;
constexpr double kStrokeFeather = 50.0;
constexpr double kStrokeFlow = 100.0;
constexpr double kStrokeDensity = 100.0;

// Text for the error message alone. `shape_from` does the matching, so a new kind has to be added
// in both places.
constexpr std::string_view kKinds =
    "brush|linear|radial|sky|subject|background|luminanceRange|colorRange|object|prompt";

double num_or(const json::Value& params, std::string_view key, double fallback) {
    return number(params, key).value_or(fallback);
}

// Reads `samples` leniently: an entry that is not an array, is shorter than three or starts with
// something other than three numbers is skipped, and the rest are kept. [[0.1, 0.2], [0.3, 0.4,
// 0.5]] gives one colour.
std::vector<std::array<double, 3>> colors(const json::Value& params) {
    std::vector<std::array<double, 3>> out;
    const json::Value* v = params.find("samples");
    if (!v || !v->is_array()) return out;
    for (const auto& e : v->as_array()) {
        if (!e.is_array() || e.as_array().size() < kColorChannels) continue;
        const auto& a = e.as_array();
        if (!a[0].is_number() || !a[1].is_number() || !a[2].is_number()) continue;
        out.push_back({a[0].number_as_f64(), a[1].number_as_f64(), a[2].number_as_f64()});
    }
    return out;
}

std::vector<geom::Point> point_list(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    return v ? points(*v) : std::vector<geom::Point>{};
}

// A missing `op` means Add, but one that cannot be read is an error and does not fall back to Add.
Expected<dev::MaskOp> op_param(const json::Value& params, std::string_view command) {
    const json::Value* v = params.find("op");
    if (!v) return dev::MaskOp::Add;
    auto op = json::from_value<dev::MaskOp>(*v, json::Road::Tree);
    if (!op) return base::unexpected(bad(command, op.error().to_string()));
    return *op;
}

// No active photo and an active id the catalog does not know give the same error, so a returned
// pointer is not null.
Expected<std::shared_ptr<const catalog::Photo>> active_of(const Session& s, std::string_view command) {
    if (auto id = s.active())
        if (auto p = s.catalog().photo(*id)) return p;
    return base::unexpected(bad(command, "no active photo"));
}

// A full copy to edit. Where the settings are merely read, `current_of` spares the copy.
dev::DevelopSettings copy_of(const catalog::Photo& p) {
    return p.develop ? *p.develop : dev::DevelopSettings{};
}

// The photo's current settings, read where they are held (the defaults when it has none).
const dev::DevelopSettings& current_of(const catalog::Photo& p) {
    static const dev::DevelopSettings kDefaults;
    return p.develop ? *p.develop : kDefaults;
}

// Keeps the compact text of `after`, settings made from `before` by one stroke added at the end of the
// strokes of the brush component `component` of the mask at `mask`, when the text of `before` is kept:
// the change and its journal record then copy text instead of writing every stroke again.
void keep_text_with_stroke(Session& s, const catalog::SettingsHandle& before,
                           const catalog::SettingsHandle& after, std::size_t mask, std::size_t component) {
    // Without a kept text for `before` there is nothing to extend, and the change goes on without
    // this shortcut.
    const std::optional<catalog::SettingsTexts::Text> kept = ChangeQueue{s}.settings_text(before);
    if (!kept) return;
    // Relies on the new stroke being the last one and on the component being a brush: `std::get`
    // throws for another shape.
    const auto& strokes = std::get<sh::Brush>(after->masks[mask].components[component].shape).strokes;
    if (auto text = with_stroke_added(kept->json, kept->levels, mask, component, strokes.back()))
        ChangeQueue{s}.keep_settings_text(after, std::move(text->json), text->levels);
}

}  // namespace

// A `seg` that cannot be read counts as absent, so `resolve_ai` then treats the shape as one still
// to be segmented.
std::optional<dev::SegMask> seg_param(const json::Value& params) {
    const json::Value* v = params.find("seg");
    if (!v) return std::nullopt;
    auto seg = json::from_value<dev::SegMask>(*v, json::Road::Tree);
    if (!seg) return std::nullopt;
    return *seg;
}

// Builds the shape from parameters alone, with defaults for what is left out, and runs no
// segmentation. An object or prompt without a usable `seg` comes back with it empty, and the
// caller passes the shape on to `resolve_ai` to have it filled in or put off.
Expected<dev::MaskShape> shape_from(std::string_view kind, const json::Value& params,
                                    std::string_view command) {
    if (kind == "brush") return dev::MaskShape{sh::Brush{}};
    if (kind == "linear")
        return dev::MaskShape{sh::Linear{pair(params, "start").value_or(kLinearStart),
                                         pair(params, "end").value_or(kLinearEnd)}};
    if (kind == "radial")
        return dev::MaskShape{
            sh::Radial{pair(params, "center").value_or(kRadialCenter), num_or(params, "rx", kRadialRx),
                       num_or(params, "ry", kRadialRy), num_or(params, "angle", 0.0),
                       num_or(params, "feather", kRadialFeather), flag(params, "invert").value_or(false)}};
    if (kind == "luminanceRange")
        return dev::MaskShape{sh::LuminanceRange{num_or(params, "lo", kLumLo), num_or(params, "hi", kLumHi),
                                                 num_or(params, "loFeather", kLumFeather),
                                                 num_or(params, "hiFeather", kLumFeather)}};
    if (kind == "colorRange")
        return dev::MaskShape{sh::ColorRange{colors(params), num_or(params, "refine", kColorRefine)}};
    if (kind == "sky") return dev::MaskShape{sh::Sky{}};
    if (kind == "subject") return dev::MaskShape{sh::Subject{}};
    if (kind == "background") return dev::MaskShape{sh::Background{}};
    if (kind == "object")
        return dev::MaskShape{sh::Object{
            point_list(params, "points"), point_list(params, "exclude"), seg_param(params), {}, 0.0}};
    if (kind == "prompt") {
        // Trimmed here, so a text of blanks becomes an empty one before `resolve_ai` looks at it.
        const std::string text = str_param(params, "text").value_or("");
        return dev::MaskShape{sh::Prompt{std::string(base::trim(text)), seg_param(params), {}, 0.0}};
    }
    return base::unexpected(bad(command, fmt::format("unknown mask kind `{}` ({})", kind, kKinds)));
}

// Does the segmentation a new shape needs, or says what is left to do. In the synchronous mode it
// fills in `seg` and returns an empty `Later`. In the asynchronous mode it returns the prompt's
// text or the object's clicks for the caller to queue. Shapes that already have a `seg`, and kinds
// other than prompt and object, pass through unchanged, but an active photo is required in each
// case.
Expected<Later> resolve_ai(Session& s, dev::MaskShape& shape, std::string_view command) {
    auto photo = active_of(s, command);
    if (!photo) return base::unexpected(photo.error());
    const catalog::PhotoId id = (*photo)->id;
    auto& seg = segment::segmenter(s);
    if (auto* p = std::get_if<sh::Prompt>(&shape); p && !p->seg) {
        if (s.segment_async()) {
            // Both checks are made before anything is queued, so a missing model or an empty text
            // is answered by this very call and not after a pending reply.
            if (auto dir = seg.model_dir(); !dir) return base::unexpected(plain(dir.error()));
            if (base::trim(p->text).empty()) return base::unexpected(plain(std::string(segment::kDescribe)));
            return Later{TextPrompt{p->text}};
        }
        auto found = segment::text(s, id, p->text);
        if (!found) return base::unexpected(plain(found.error()));
        // The search has two levels of result: an error when it could not run, and an empty
        // optional when it ran and matched nothing. Both stop the command before a mask is made.
        if (!*found)
            return base::unexpected(
                plain(fmt::format("nothing matching \u201c{}\u201d was found in this photo", p->text)));
        p->seg = std::move(**found);
        return Later{};
    }
    if (auto* o = std::get_if<sh::Object>(&shape); o && !o->seg) {
        if (!o->hint.empty()) {
            if (s.segment_async()) {
                if (auto dir = seg.model_dir(); !dir) return base::unexpected(plain(dir.error()));
                // The clicks leave the shape here, so the mask is first stored without them, and
                // `queue_later` sends them on once the mask has an id and a position. The lists
                // are cleared because a vector's contents after a move are unspecified.
                ClickLists lists{std::move(o->hint), std::move(o->exclude)};
                o->hint.clear();
                o->exclude.clear();
                return Later{std::move(lists)};
            }
            // Here the shape keeps its clicks beside the segmentation made from them, unlike the
            // asynchronous road above.
            auto got = segment::clicks(s, id, segment::clicks_of(o->hint, o->exclude));
            if (!got) return base::unexpected(plain(got.error()));
            o->seg = std::move(*got);
            return Later{};
        }
        // An object without clicks is allowed and gets no segmentation yet. The model is still
        // looked for, so the user learns now, and not at the first click, that it is missing. In
        // the asynchronous mode the photo is prepared as well.
        if (auto dir = seg.model_dir(); !dir) return base::unexpected(plain(dir.error()));
        if (s.segment_async())
            if (auto r = segment::prepare(s, id); !r) return base::unexpected(plain(r.error()));
        return Later{};
    }
    return Later{};
}

// Sends the clicks `resolve_ai` put aside to the component they belong to. Call it after the edit
// that stored the mask, since `mask` and `component` name a place in the stored settings. With no
// clicks to send, `result` goes back untouched; otherwise it gains `pending`.
CommandResult queue_later(json::Value result, Session& s, Later later, std::uint32_t mask,
                          std::size_t component) {
    auto* lists = std::get_if<ClickLists>(&later);
    if (!lists) return result;
    const auto photo = s.active();
    // The photo is looked up again because the edit has run since `resolve_ai` checked it.
    if (!photo || !s.catalog().photo(*photo)) return base::unexpected(plain("no active photo"));
    if (auto r = segment::clicks_later(s, *photo, mask, component, std::move(lists->include),
                                       std::move(lists->exclude));
        !r)
        return base::unexpected(plain(r.error()));
    result.set("pending", true);
    return result;
}

// Makes a mask with one component. The shape is resolved before the settings are touched, so a
// failed segmentation leaves no empty mask behind, and the selection moves only after the edit has
// been accepted.
CommandResult add(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.add";
    const std::string kind = str_param(params, "kind").value_or("radial");
    auto shape = shape_from(kind, params, name);
    if (!shape) return base::unexpected(shape.error());
    auto later = resolve_ai(s, *shape, name);
    if (!later) return base::unexpected(later.error());
    const std::optional<std::string> given = str_param(params, "name");
    // `s.active()` can be dereferenced without a test because `resolve_ai` has already failed if
    // there was no active photo.
    const auto photo = s.catalog().photo(*s.active());
    // A queued text search makes no mask now. The request carries no mask id, meaning a new mask,
    // along with the name given, and the reply holds `pending` but no id.
    if (auto* prompt = std::get_if<TextPrompt>(&*later)) {
        if (auto r = segment::text_later(s, photo->id, std::nullopt, "add", given, prompt->text); !r)
            return base::unexpected(plain(r.error()));
        json::Value out = json::Value::object();
        out.set("pending", true);
        return out;
    }
    dev::DevelopSettings copy = copy_of(*photo);
    // Read before the mask is pushed, as the id must be the next free one of the list it joins. It
    // also gives the default name: id 3 makes "Mask 3".
    const std::uint32_t id = copy.next_mask_id();
    dev::Mask mask;
    mask.id = id;
    mask.name = given ? *given : fmt::format("Mask {}", id);
    mask.components.push_back(dev::MaskComponent{std::nullopt, dev::MaskOp::Add, false, std::move(*shape)});
    copy.masks.push_back(std::move(mask));
    if (auto r = s.set_develop(photo->id, std::move(copy), "Add Mask"); !r)
        return base::unexpected(r.error());
    EditState{s}.set_active_mask(id);
    // The new mask has a single component, so the clicks belong to position 0.
    return queue_later(active_reply(id), s, std::move(*later), id, 0);
}

// Adds a component to the mask given, or to the selected one. Cheap checks come first and
// segmentation last, so a bad `op` or an unknown mask costs no model run.
CommandResult add_component(Session& s, const json::Value& params) {
    constexpr std::string_view name = "mask.addComponent";
    const std::string kind = str_param(params, "kind").value_or("brush");
    auto op = op_param(params, name);
    if (!op) return base::unexpected(op.error());
    auto target = mask_id(params, s.active_mask(), name);
    if (!target) return base::unexpected(target.error());
    auto photo = active_of(s, name);
    if (!photo) return base::unexpected(photo.error());
    // Looks in the settings where they are held, since a test for presence needs no copy.
    if (!find_mask(current_of(**photo), *target))
        return base::unexpected(bad(name, fmt::format("no mask {}", *target)));
    auto shape = shape_from(kind, params, name);
    if (!shape) return base::unexpected(shape.error());
    auto later = resolve_ai(s, *shape, name);
    if (!later) return base::unexpected(later.error());
    if (auto* prompt = std::get_if<TextPrompt>(&*later)) {
        // The request takes the operation as a word. `op_param` has read the same parameter above,
        // so a bad word has been refused by now.
        const std::string word = str_param(params, "op").value_or("add");
        if (auto r = segment::text_later(s, (*photo)->id, static_cast<std::uint32_t>(*target), word,
                                         std::nullopt, prompt->text);
            !r)
            return base::unexpected(plain(r.error()));
        json::Value out = json::Value::object();
        out.set("pending", true);
        return out;
    }
    // For a queued text search the call has returned above, so `invert` takes effect only when the
    // component is added here.
    const bool inverted = flag(params, "invert").value_or(false);
    std::size_t position = 0;
    auto result = masks_edit(
        s, name, *target, "Edit Mask",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>&) -> Expected<void> {
            auto& comps = d.masks[at].components;
            // The position is known only inside the edit, so it is carried out by reference for
            // `queue_later`. With two components present, the new one is at 2.
            position = comps.size();
            comps.push_back(dev::MaskComponent{std::nullopt, *op, inverted, std::move(*shape)});
            return {};
        });
    // A failed edit must stop here, or the clicks would be queued for a component that was not
    // added.
    if (!result) return result;
    return queue_later(std::move(*result), s, std::move(*later), static_cast<std::uint32_t>(*target),
                       position);
}

namespace {

constexpr std::string_view kShapeUpdateName = "mask.update";
constexpr std::string_view kStrokeName = "mask.brushStroke";

// The shared end of both `update` calls. It replaces the shape alone, so the component keeps its
// name, operation and inversion.
CommandResult reshape_component(Session& s, std::optional<std::uint64_t> id, std::size_t position,
                                dev::MaskShape shape) {
    constexpr std::string_view name = kShapeUpdateName;
    auto target = mask_id(id, s.active_mask(), name);
    if (!target) return base::unexpected(target.error());
    return masks_edit(
        s, name, *target, "Edit Mask",
        [&](dev::DevelopSettings& d, std::size_t at, std::optional<std::uint32_t>&) -> Expected<void> {
            auto& comps = d.masks[at].components;
            if (position >= comps.size()) return base::unexpected(bad(name, "no such component"));
            // Moves the captured shape out, so this edit function is good for one run.
            comps[position].shape = std::move(shape);
            return {};
        });
}

// A shape that holds only numbers, points and switches, which its JSON form gives back unchanged
// while every number in it is finite.
bool plain_shape(const dev::MaskShape& shape) {
    return std::holds_alternative<sh::Brush>(shape) || std::holds_alternative<sh::Linear>(shape) ||
           std::holds_alternative<sh::Radial>(shape) || std::holds_alternative<sh::ColorRange>(shape) ||
           std::holds_alternative<sh::LuminanceRange>(shape) || std::holds_alternative<sh::DepthRange>(shape);
}

// The stroke into mask `target` (the selected mask when absent), or into a new mask when that mask is
// not there.
CommandResult stroke_into(Session& s, std::optional<std::uint64_t> target, dev::BrushStroke stroke) {
    constexpr std::string_view name = kStrokeName;
    const auto active = s.active();
    const auto photo = active ? s.catalog().photo(*active) : nullptr;
    // Taken from the stored settings before any change. The 1 is never used for a mask, since a
    // missing photo returns an error just below.
    const std::uint32_t new_id = photo ? current_of(*photo).next_mask_id() : 1;
    // An id in the call wins over the selection.
    if (!target && s.active_mask()) target = *s.active_mask();
    if (!photo) return base::unexpected(bad(name, "no active photo"));
    dev::DevelopSettings copy = copy_of(*photo);
    std::optional<std::uint32_t> selection = s.active_mask();
    // An id that matches no mask is not an error. With masks 1 and 2, a stroke for mask 9 starts a
    // new mask, whose id is `new_id` and not 9.
    std::optional<std::size_t> at = target ? find_mask(copy, *target) : std::nullopt;
    if (!at) {
        dev::Mask mask;
        mask.id = new_id;
        mask.name = fmt::format("Mask {}", new_id);
        copy.masks.push_back(std::move(mask));
        at = copy.masks.size() - 1;
        // The selection follows a mask made here. A stroke into an existing mask leaves the
        // selection as it was, even when the call named another mask.
        selection = new_id;
    }
    // Taken after the possible push above, which could have moved the masks in memory and left the
    // reference dangling.
    dev::Mask& mask = copy.masks[*at];
    dev::MaskComponent* brush = nullptr;
    // Searched from the end, so the last brush component is the one considered.
    for (auto it = mask.components.rbegin(); it != mask.components.rend(); ++it)
        if (std::holds_alternative<sh::Brush>(it->shape)) {
            brush = &*it;
            break;
        }
    // The brush component the stroke goes into, when it is there already.
    std::optional<std::size_t> into;
    // A brush with a name takes no further strokes. Given an unnamed brush, a radial and a named
    // brush, the search stops at the named one, and the stroke goes into a new fourth component
    // and not back into the first.
    if (brush && !brush->name) {
        into = static_cast<std::size_t>(brush - mask.components.data());
        // The list is a copy of the step before's, which this step holds: it takes one place more.
        auto& strokes = std::get<sh::Brush>(brush->shape).strokes;
        strokes.reserve(strokes.size() + 1);
        strokes.push_back(std::move(stroke));
    } else {
        mask.components.push_back(dev::MaskComponent{std::nullopt, dev::MaskOp::Add, false,
                                                     dev::MaskShape{sh::Brush{{std::move(stroke)}}}});
    }
    // The id is copied out now because `mask` refers into `copy`, which the next lines move away.
    const std::uint32_t id = mask.id;
    const std::size_t mask_at = *at;
    catalog::SettingsHandle next = catalog::make_settings(std::move(copy));
    // Must come before `set_develop`, which is to find the text already kept for this very handle.
    // A stroke that made a new component has no such shortcut.
    if (into) keep_text_with_stroke(s, photo->develop, next, mask_at, *into);
    // `next` is moved in here, so nothing may read it afterwards.
    if (auto r = s.set_develop(photo->id, std::move(next), "Brush"); !r) return base::unexpected(r.error());
    // Reached only when the edit was accepted, so a refused stroke does not select a mask that was
    // never stored.
    EditState{s}.set_active_mask(selection);
    return active_reply(id);
}

// A number as its JSON form reads it: one that is not finite is null there, which is none.
std::optional<double> finite_or_none(std::optional<double> v) {
    return v && std::isfinite(*v) ? v : std::nullopt;
}

}  // namespace

CommandResult update(Session& s, const json::Value& params) {
    const json::Value* given = params.find("shape");
    // A missing `shape` is read as null, so its answer comes from the same reader as that of a
    // malformed one.
    auto shape = json::from_value<dev::MaskShape>(given ? *given : json::Value(), json::Road::Tree);
    if (!shape) return base::unexpected(bad(kShapeUpdateName, shape.error().to_string()));
    // Without `component`, the first one is reshaped.
    return reshape_component(s, index_param(params, "id"), index_param(params, "component").value_or(0),
                             std::move(*shape));
}

// The typed twin of the JSON command. It builds the JSON form for `run_typed`, but works from the
// struct when that gives the same result, which saves reading the shape back.
CommandResult update(Session& s, const ShapeUpdate& call) {
    json::Value form = json::Value::object();
    if (call.id) form.set("id", *call.id);
    form.set("component", call.component);
    form.set("shape", json::to_value(call.shape));
    // The form is passed without a move because the callback still reads it on the fallback road.
    return run_typed(s, kShapeUpdateName, form, [&call, &form](Session& session) -> CommandResult {
        // A shape its form would not give back as it is (text, segmentations, a number that is not
        // finite) is read from the form, with the JSON command's answer.
        if (!plain_shape(call.shape) || holds_null(form)) return update(session, form);
        return reshape_component(session, call.id, call.component, call.shape);
    });
}

// Reads a stroke from JSON. `points` must be there and be an array; the remaining values have
// defaults. The choice of mask is left to `stroke_into`.
CommandResult brush_stroke(Session& s, const json::Value& params) {
    const json::Value* pts = params.find("points");
    if (!pts || !pts->is_array()) return base::unexpected(bad(kStrokeName, "missing points"));
    dev::BrushStroke stroke{points(*pts),
                            num_or(params, "size", kStrokeSize),
                            num_or(params, "feather", kStrokeFeather),
                            num_or(params, "flow", kStrokeFlow),
                            num_or(params, "density", kStrokeDensity),
                            flag(params, "erase").value_or(false),
                            flag(params, "autoMask").value_or(false)};
    return stroke_into(s, index_param(params, "id"), std::move(stroke));
}

// The typed twin of the command above. The form goes to `run_typed`, while the callback builds the
// stroke from the struct, so the two have to agree on defaults and on what is dropped.
CommandResult brush_stroke(Session& s, const Stroke& call) {
    json::Value form = json::Value::object();
    if (call.id) form.set("id", *call.id);
    json::Value list = json::Value::array();
    for (const geom::Point& p : call.points) list.push_back(point_form(p));
    form.set("points", std::move(list));
    const std::pair<std::string_view, std::optional<double>> numbers[] = {
        {"size", call.size}, {"feather", call.feather}, {"flow", call.flow}, {"density", call.density}};
    // Absent values stay out of the form, so whoever reads it applies the defaults itself.
    for (const auto& [key, v] : numbers)
        if (v) form.set(std::string(key), *v);
    form.set("erase", call.erase);
    form.set("autoMask", call.auto_mask);
    // The form can be moved here, unlike in `update`, because the callback reads `call` alone.
    return run_typed(s, kStrokeName, std::move(form), [&call](Session& session) {
        // A number that is not finite counts as not given: an infinite `size` becomes 0.03, just
        // as null does in the JSON form.
        dev::BrushStroke stroke{{},
                                finite_or_none(call.size).value_or(kStrokeSize),
                                finite_or_none(call.feather).value_or(kStrokeFeather),
                                finite_or_none(call.flow).value_or(kStrokeFlow),
                                finite_or_none(call.density).value_or(kStrokeDensity),
                                call.erase,
                                call.auto_mask};
        stroke.points.reserve(call.points.size());
        // Points with a coordinate that is not finite are dropped and the others keep their order.
        for (const geom::Point& p : call.points)
            if (std::isfinite(p.x) && std::isfinite(p.y)) stroke.points.push_back(p);
        return stroke_into(session, call.id, std::move(stroke));
    });
}

}  // namespace vm::engine::cmd::masks
