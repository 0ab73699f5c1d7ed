// Copying, pasting and syncing settings, Auto Sync, Quick Develop and Match Total Exposures.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <charconv>
#include <cmath>
#include <develop/controls.hpp>
#include <engine/commands/develop/develop.hpp>

#include "../../session/settings_results.hpp"
#include "develop_handlers.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::develop {

namespace {

// Carries develop settings from one photo to others, steps a control on several photos and evens
// out exposures. Pasting and syncing reduce the source to a JSON patch of chosen groups, and
// paste_onto lays it over each target. Quick Develop and exposure matching compute a new value per
// photo instead. These routes gather ops and commit them as one batch, and their answer counts the
// ops made, not the photos targeted. The clipboard, the previous photo and the Auto Sync flag are
// session state, reached partly through EditState.
constexpr double kFullStrength = 1.0;
constexpr double kExposureMin = -5.0;
constexpr double kExposureMax = 5.0;

// The whole text has to be a number once trimmed, so "12x" and an empty text give nothing.
// std::from_chars ignores the locale but does read "inf" and "nan", so callers must expect values
// that are not finite.
std::optional<double> decimal(std::string_view text) {
    text = base::trim_ascii(text);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The exposure time in seconds of a shutter text ("1/250", "0.5", "2s").
std::optional<double> shutter_seconds(std::string_view text) {
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        auto a = decimal(text.substr(0, slash));
        auto b = decimal(text.substr(slash + 1));
        if (!a || !b) return std::nullopt;
        // "1/250" gives 0.004. A zero denominator is not caught here; exposure_value rejects the
        // infinity it produces.
        return *a / *b;
    }
    // Trimmed first so that a final "s" is really the last character. For "2 s" a blank remains
    // after the "s" is cut, and decimal trims it.
    text = base::trim_ascii(text);
    while (text.ends_with('s')) text.remove_suffix(1);
    return decimal(text);
}

json::Value changed_reply(std::size_t changed) {
    json::Value out = json::Value::object();
    out.set("changed", static_cast<std::uint64_t>(changed));
    return out;
}

// Puts `patch` on every target the catalog holds, as one batch and one undo step.
Expected<std::size_t> paste_onto(Session& s, const std::vector<catalog::PhotoId>& targets,
                                 const json::Value& patch, std::string_view label) {
    std::vector<catalog::Op> ops;
    SettingsResults pasted;
    for (auto id : targets) {
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        // The patch overlays each photo's own settings. The lambda may depend only on `before` and
        // the shared patch, as `pasted` is used for all targets and sees nothing else of the
        // photo.
        const auto& next = pasted.of(photo->develop, [&](const dev::DevelopSettings& before) {
            return dev::presets::apply_partial(before, patch, kFullStrength);
        });
        if (auto op = s.develop_op(id, next, label)) ops.push_back(std::move(*op));
    }
    // Counted before the ops are moved into the batch.
    const std::size_t n = ops.size();
    if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    return n;
}

}  // namespace

std::optional<double> exposure_value(const catalog::Photo& photo) {
    const auto t = shutter_seconds(photo.meta.shutter);
    if (!t || !photo.meta.aperture || !photo.meta.iso) return std::nullopt;
    const double n = *photo.meta.aperture;
    // Written as negated comparisons so that a NaN fails as well. Zero values are refused because
    // they would break the division or the logarithm.
    if (!(*t > 0.0) || !(n > 0.0) || *photo.meta.iso == 0) return std::nullopt;
    // One unit is one stop, and more light or sensitivity gives a higher value. A shutter of "1/4"
    // at ISO 400 and aperture 10 gives log2(0.25 * 400 / 100) = 0; "1/2" gives 1.
    const double ev = std::log2(*t * static_cast<double>(*photo.meta.iso) / (n * n));
    // A shutter of "1/0" (or a text reading as infinity) is no exposure data: an infinite value would
    // make every matched Exposure NaN.
    if (!std::isfinite(ev)) return std::nullopt;
    return ev;
}

CommandResult copy(Session& s, const json::Value& params) {
    auto photo = active_photo(s, "develop.copy");
    if (!photo) return base::unexpected(photo.error());
    EditState{s}.copy_settings(settings_of(**photo), groups_param(params));
    json::Value out = json::Value::object();
    // Read back from the session after the copy, so the answer also names the groups when the call
    // listed none.
    out.set("groups", dev::to_json(std::span<const dev::SettingsGroup>(s.copy_groups())));
    return out;
}

CommandResult paste_previous(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.pastePrevious";
    constexpr std::string_view label = "Paste from Previous";
    std::shared_ptr<const catalog::Photo> source;
    // With no previous photo `source` stays null and gets the same error as one that is gone or
    // deleted.
    if (EditState{s}.last_active()) source = s.catalog().photo(*EditState{s}.last_active());
    if (!source || source->deleted) return base::unexpected(bad(name, "no previous photo"));
    // Falls back to the session's copy groups, whereas sync falls back to the fixed defaults.
    const auto groups = groups_param(params).value_or(s.copy_groups());
    const json::Value patch = dev::presets::extract_groups(settings_of(*source), groups);
    auto targets = s.targets(params);
    // The source may be among the targets and would only be given its own settings.
    std::erase(targets, source->id);
    auto n = paste_onto(s, targets, patch, label);
    if (!n) return base::unexpected(n.error());
    json::Value out = changed_reply(*n);
    out.set("from", source->id.value);
    return out;
}

CommandResult paste(Session& s, const json::Value& params) {
    // An empty clipboard becomes an empty patch, not an error.
    json::Value patch = s.settings_clipboard().value_or(json::Value::object());
    // extract_groups needs full settings, so the clipboard is first laid over the defaults. A
    // setting it lacks then holds a default value, which is why the listed groups pass through
    // copied_of before they are extracted.
    if (auto listed = groups_param(params))
        patch = dev::presets::extract_groups(dev::presets::apply_partial({}, patch, kFullStrength),
                                             EditState{s}.copied_of(*listed));
    auto n = paste_onto(s, s.targets(params), patch, "Paste Settings");
    if (!n) return base::unexpected(n.error());
    return changed_reply(*n);
}

CommandResult sync(Session& s, const json::Value& params) {
    auto photo = active_photo(s, "develop.sync");
    if (!photo) return base::unexpected(photo.error());
    const auto groups = groups_param(params).value_or(std::vector<dev::SettingsGroup>(
        dev::default_copy_groups().begin(), dev::default_copy_groups().end()));
    const json::Value patch = dev::presets::extract_groups(settings_of(**photo), groups);
    // The targets come from the selection; `params` has a say only in the groups. The active photo
    // is the source and is taken out.
    std::vector<catalog::PhotoId> targets = s.selected_targets();
    std::erase(targets, (*photo)->id);
    auto n = paste_onto(s, targets, patch, "Sync Settings");
    if (!n) return base::unexpected(n.error());
    return changed_reply(*n);
}

CommandResult auto_sync(Session& s, const json::Value& params) {
    // Without a JSON boolean the mode flips, and the answer reports the state read back
    // afterwards.
    EditState{s}.set_auto_sync(bool_param(params, "on").value_or(!s.auto_sync()));
    json::Value out = json::Value::object();
    out.set("on", s.auto_sync());
    return out;
}

CommandResult quick_adjust(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.quickAdjust";
    auto key = str_param(params, "control");
    if (!key) return base::unexpected(bad(name, "missing control"));
    const dev::ControlSpec* row = dev::controls::find(*key);
    if (!row) return base::unexpected(bad(name, fmt::format("unknown control `{}`", *key)));
    auto delta = f64_req(params, "delta", name);
    if (!delta) return base::unexpected(delta.error());
    const std::string label = fmt::format("Quick Develop: {}", row->label);
    // Takes its settings by value, changes that copy and returns it. A control at 10 with a delta
    // of 5 is set to 15; one without a value starts from its default. No range is applied in this
    // lambda.
    const auto step = [&](dev::DevelopSettings next) {
        const double start = dev::controls::get(next, *key).value_or(row->default_value);
        dev::controls::set(next, *key, start + *delta);
        return next;
    };
    std::vector<catalog::Op> ops;
    SettingsResults stepped;  // the white balance steps from each photo's own as-shot values instead
    for (auto id : s.targets(params)) {
        auto photo = s.catalog().photo(id);
        if (!photo) continue;
        // White balance can't go through `stepped`: its result depends on the photo itself, not
        // just on its settings.
        if (!is_wb_key(*key)) {
            if (auto op = s.develop_op(id, stepped.of(photo->develop, step), label))
                ops.push_back(std::move(*op));
            continue;
        }
        dev::DevelopSettings next = settings_of(*photo);
        // Both values are filled in even though one is stepped, so the other slider stays at its
        // as-shot value. With an as-shot temperature of 5200, a delta of 300 gives 5500.
        if (next.wb.mode == dev::WbMode::AsShot) std::tie(next.wb.temp, next.wb.tint) = as_shot(s, id);
        next = step(std::move(next));
        // Set after the as-shot test above, which needs the old mode. Custom marks the stepped
        // values as the ones in use.
        next.wb.mode = dev::WbMode::Custom;
        if (auto op = s.develop_op(id, std::move(next), label)) ops.push_back(std::move(*op));
    }
    const std::size_t n = ops.size();
    // Unlike paste_onto, commits nothing when no photo yields an op.
    if (n > 0)
        if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    return changed_reply(n);
}

CommandResult match_exposure(Session& s, const json::Value& params) {
    constexpr std::string_view name = "develop.matchExposure";
    constexpr std::string_view label = "Match Total Exposures";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    const auto own = exposure_value(**photo);
    if (!own) return base::unexpected(bad(name, "the active photo has no shutter / aperture / ISO"));
    // The brightness to match is what the camera recorded plus the Exposure setting: a value of 1
    // with Exposure 0.5 gives 1.5.
    const double total = *own + settings_of(**photo).light.exposure;
    auto targets = s.targets(params);
    std::erase(targets, (*photo)->id);
    std::vector<catalog::Op> ops;
    json::Array skipped;
    for (auto id : targets) {
        auto p = s.catalog().photo(id);
        const auto ev = p ? exposure_value(*p) : std::nullopt;
        // Covers a photo the catalog does not hold as well as one without usable exposure data.
        // Its id goes into the answer and the others are still matched.
        if (!ev) {
            skipped.emplace_back(id.value);
            continue;
        }
        dev::DevelopSettings next = settings_of(*p);
        // Replaces the target's Exposure instead of adding to it. For a total of 1.5, a photo at 3
        // gets -1.5, while one at -6 would need 7.5 and is held at 5, so it is matched only in
        // part.
        next.light.exposure = std::clamp(total - *ev, kExposureMin, kExposureMax);
        if (auto op = s.develop_op(id, std::move(next), label)) ops.push_back(std::move(*op));
    }
    const std::size_t n = ops.size();
    if (n > 0)
        if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    json::Value out = changed_reply(n);
    out.set("skipped", std::move(skipped));
    return out;
}

}  // namespace vm::engine::cmd::develop
