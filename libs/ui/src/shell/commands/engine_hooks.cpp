/*
 * Pairs hooks with rows of the command table by command name, then finds them again by row
 * address. all_hooks gathers the shell's own hooks and those of the registered areas, join_hooks
 * lays them out in a vector parallel to the table, and engine_hook turns a row pointer into an
 * index into that vector. The join runs once, on the first lookup, and its result is kept for the
 * life of the process, so an area registered after that lookup has no effect on it.
 */
#include <algorithm>
#include <base/log.hpp>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <functional>
#include <iterator>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/command_table.hpp>
#include <ui/shell/commands/engine_hooks.hpp>
#include <ui/shell/registry.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "command_families.hpp"

namespace vm::ui::shell::commands {
namespace {

// "photo.label": the label set, named as the library names it, or its clearing.
void label_done(VelmoraApp& app, const json::Value& params, const json::Value&) {
    const json::Value* label = params.find("label");
    // A missing label, one that is not text and one that does not parse all end as nullopt, and so
    // are announced as a clearing.
    const auto parsed = label != nullptr && label->is_string()
                            ? catalog::parse_color_label(label->as_string())
                            : std::nullopt;
    if (!parsed) {
        app.toast_for(std::string(kit::i18n::tr("Color label cleared")), kConfirmToastSeconds);
        return;
    }
    const std::string shown = kit::i18n::color_label(app.session().catalog(), *parsed);
    app.toast_for(kit::i18n::format("{} Label", shown), kConfirmToastSeconds);
    // Has to follow toast_for, since it changes the toast then on show. The kind is the label's
    // value plus one: value 0 gives kind 1.
    app.state().toast->kind = static_cast<std::uint8_t>(static_cast<unsigned>(*parsed) + 1);
}

// The shell's own parts in engine commands.
constexpr AreaHook kShellHooks[] = {
    {.command = "photo.label", .hook = {.after = &label_done}},
};

const std::vector<EngineHook>& joined() {
    // A function-local static: the lambda runs on the first call only, and the language makes
    // concurrent first calls wait for it.
    static const std::vector<EngineHook> hooks = [] {
        auto made = join_hooks(command_table(), all_hooks());
        if (made) return std::move(*made);
        // A hook the table cannot join is the program's own fault; the table's test names it.
        base::log::record(base::log::Level::Error, "velmora_ui", "command hooks: {}", made.error());
        std::abort();
    }();
    return hooks;
}

}  // namespace

// The result has one entry per table row, at the same index; a row without a hook keeps a default
// EngineHook. For rows a, b, c and one hook for b, that is {empty, hook, empty}. The first bad
// hook ends the join with an error and no partial result.
base::expected<std::vector<EngineHook>, std::string> join_hooks(std::span<const engine::CommandSpec> table,
                                                                std::span<const AreaHook> given) {
    std::vector<EngineHook> hooks(table.size());
    std::vector<bool> taken(table.size(), false);
    for (const AreaHook& area_hook : given) {
        const auto row = std::find_if(table.begin(), table.end(), [&](const engine::CommandSpec& spec) {
            return spec.name == area_hook.command;
        });
        // A row that has a host is refused just like an unknown name.
        if (row == table.end() || row->host != nullptr)
            return base::unexpected("a hook joins " + std::string(area_hook.command) +
                                    ", which is no engine command");
        const auto at = static_cast<std::size_t>(row - table.begin());
        if (taken[at]) return base::unexpected("two hooks join " + std::string(area_hook.command));
        taken[at] = true;
        hooks[at] = area_hook.hook;
    }
    return hooks;
}

std::vector<AreaHook> all_hooks() {
    std::vector<AreaHook> all(std::begin(kShellHooks), std::end(kShellHooks));
    for (const Registry::CommandArea area : registry().command_areas)
        for (const AreaHook& given : area().hooks) all.push_back(given);
    return all;
}

// Looks up by address, not by name: the pointer must be to an element of the command table itself,
// as a copy of a row gets an empty hook. The row at table.data() + 4 gets hooks[4].
EngineHook engine_hook(const engine::CommandSpec* spec) noexcept {
    if (spec == nullptr) return {};
    const std::vector<EngineHook>& hooks = joined();
    const std::span<const engine::CommandSpec> table = command_table();
    // Engine rows keep their places in every table the host's rows extend.
    const std::less<const engine::CommandSpec*> before;
    // std::less orders pointers into unrelated arrays too, which a plain < does not promise. The
    // subtraction below is defined only inside one array, so this test must come first.
    if (before(spec, table.data()) || !before(spec, table.data() + table.size())) return {};
    const auto at = static_cast<std::size_t>(spec - table.data());
    // The vector has the length the table had at the join; a row beyond it has no hook.
    if (at >= hooks.size()) return {};
    return hooks[at];
}

}  // namespace vm::ui::shell::commands
