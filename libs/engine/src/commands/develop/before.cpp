// The before/after commands: pinning the before side and moving settings between the sides.

#include <fmt/format.h>

#include <engine/commands/develop/before.hpp>
#include <engine/session/session.hpp>

#include "session/edit_state.hpp"

namespace vm::engine::cmd::before {

namespace {

constexpr std::string_view kSetBefore = "beforeAfter.setBefore";

// The returned pointer shares ownership of the photo record. Handlers keep it in a local for their
// whole run, because the plain reference they take from it is valid only that long.
Expected<std::shared_ptr<const catalog::Photo>> active_record(const Session& s, std::string_view command) {
    auto id = s.active();
    if (!id || !s.catalog().photo(*id)) return base::unexpected(bad(command, "no active photo"));
    auto p = s.catalog().photo(*id);
    if (!p) return base::unexpected(bad(command, "no photo"));
    return p;
}

CommandResult set_before(Session& s, const json::Value& params) {
    auto photo = active_record(s, kSetBefore);
    if (!photo) return base::unexpected(photo.error());
    const catalog::Photo& p = **photo;
    // Without a `source` the photo's present settings are pinned.
    const std::string source = str_param(params, "source").value_or("current");
    catalog::SettingsHandle pinned;
    if (source == "current") {
        pinned = p.develop;
    } else if (source == "history") {
        const json::Value* index = params.find("index");
        // The index must be an unsigned integer, so -1, 1.5 and "2" get the same error as a
        // missing index.
        if (!index || index->kind() != json::Kind::U64)
            return base::unexpected(bad(kSetBefore, "history needs `index`"));
        // Indexes count from 0: with three steps, 0 to 2 are accepted and 3 gives "no history step
        // 3". The check is made on the full unsigned value, before it is narrowed to size_t.
        if (index->as_u64() >= p.history.size())
            return base::unexpected(bad(kSetBefore, fmt::format("no history step {}", index->as_u64())));
        pinned = p.history[static_cast<std::size_t>(index->as_u64())].settings;
    } else if (source == "version") {
        auto name = str_param(params, "name");
        if (!name) return base::unexpected(bad(kSetBefore, "version needs `name`"));
        // Should two versions share a name, the first in the list is taken.
        auto it = std::find_if(p.versions.begin(), p.versions.end(),
                               [&](const catalog::Version& v) { return v.name == *name; });
        if (it == p.versions.end())
            return base::unexpected(bad(kSetBefore, fmt::format("no version `{}`", *name)));
        pinned = it->settings;
    } else if (source == "import" || source == "original") {
        // The import state is stored as the absence of a pin, so both names remove the entry and
        // return before the pinning below.
        EditState{s}.unpin_before(p.id);
        return state(s);
    } else {
        return base::unexpected(
            bad(kSetBefore, fmt::format("unknown source `{}` (import, current, history, version)", source)));
    }
    // A missing handle is replaced by default settings. A null pin would be reported as custom by
    // state(), yet before_to_after would read it as the import defaults.
    EditState{s}.pin_before(p.id, pinned ? pinned : catalog::make_settings({}));
    return state(s);
}

// Both directions of use share this path: the before settings are written to the photo, and a swap
// then also pins the old after settings. A plain copy leaves the pin alone, so both sides have
// equal settings afterwards.
CommandResult before_to_after(Session& s, bool swap) {
    const std::string_view name = swap ? "beforeAfter.swap" : "beforeAfter.copyBeforeToAfter";
    auto photo = active_record(s, name);
    if (!photo) return base::unexpected(photo.error());
    const catalog::Photo& p = **photo;
    // Held before the write so that a swap still has the old settings to pin.
    const catalog::SettingsHandle after = p.develop;
    auto pinned = EditState{s}.custom_before().find(p.id);
    // The settings are copied out of the pin, since they are moved into the write below while the
    // pin itself must stay whole. A photo without a pin uses its import defaults.
    vm::develop::DevelopSettings before = pinned != EditState{s}.custom_before().end() && pinned->second
                                              ? *pinned->second
                                              : p.import_defaults();
    const std::string_view label = swap ? "Swap Before and After" : "Copy Before to After";
    // A failed write returns here, before the pin is changed, so the two sides stay as they were.
    if (auto r = s.set_develop(p.id, std::move(before), label); !r) return base::unexpected(r.error());
    // With A pinned and B on the photo, the photo now has A and B becomes the pin; a second swap
    // brings both back. A photo that had no pin has one from here on, and state() then reports it
    // as custom.
    if (swap) EditState{s}.pin_before(p.id, after ? after : catalog::make_settings({}));
    return state(s);
}

// Builds the parameters and goes through set_before, so an error raised there carries the name
// beforeAfter.setBefore.
CommandResult copy_after_to_before(Session& s, const json::Value&) {
    json::Value params = json::Value::object();
    params.set("source", "current");
    return set_before(s, params);
}

// Naming the import source removes the pin. An active photo is still required, because set_before
// looks it up first.
CommandResult reset_before(Session& s, const json::Value&) {
    json::Value params = json::Value::object();
    params.set("source", "import");
    return set_before(s, params);
}

CommandResult copy_before_to_after(Session& s, const json::Value&) {
    return before_to_after(s, false);
}

CommandResult swap_sides(Session& s, const json::Value&) {
    return before_to_after(s, true);
}

}  // namespace

json::Value state(const Session& s) {
    const auto id = s.active();
    // Only the presence of a pin is tested, not its contents. With no active photo the answer is
    // "import".
    const bool custom = id && EditState{s}.custom_before().contains(*id);
    json::Value out = json::Value::object();
    out.set("before", custom ? "custom" : "import");
    return out;
}

// Only beforeAfter.setBefore reads parameters; the other four handlers ignore whatever is passed
// to them.
std::vector<CommandSpec> specs() {
    // Every record is journalled and needs an active photo.
    return {
        {.name = "beforeAfter.setBefore",
         .title = "Set Before",
         .params = "{source: import|current|history|version, index? (history step), name? (version)} — what "
                   "the before side shows (this session)",
         .available = &has_active,
         .run = &set_before},
        {.name = "beforeAfter.copyAfterToBefore",
         .title = "Copy After's Settings to Before",
         .menu = {"View", "Before/After Settings"},
         .params = "{}",
         .available = &has_active,
         .run = &copy_after_to_before},
        {.name = "beforeAfter.copyBeforeToAfter",
         .title = "Copy Before's Settings to After",
         .menu = {"View", "Before/After Settings"},
         .params = "{}",
         .available = &has_active,
         .run = &copy_before_to_after},
        {.name = "beforeAfter.swap",
         .title = "Swap Before and After Settings",
         .menu = {"View", "Before/After Settings"},
         .params = "{}",
         .available = &has_active,
         .run = &swap_sides},
        {.name = "beforeAfter.resetBefore",
         .title = "Reset Before to Import State",
         .menu = {"View", "Before/After Settings"},
         .params = "{}",
         .available = &has_active,
         .run = &reset_before},
    };
}

}  // namespace vm::engine::cmd::before
