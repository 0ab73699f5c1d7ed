/*
 * Fills the menus for adding a component to a mask and for editing an existing one. The add menu
 * takes an op and either starts an object or text selection, switches to the brush, or runs
 * mask.addComponent. The row menu sends its edits as ComponentEdit values and reuses the add menu
 * for two of its submenus, so a new kind of component shows up in both places.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <engine/commands/masks/masks.hpp>
#include <json/value.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

struct KindEntry {
    std::string_view kind;
    std::string_view label;
};
// `kind` goes into the command and into the entry's registered name, so it is more than a label.
constexpr std::array<KindEntry, 6> kKindEntries{{{"brush", "Brush"},
                                                 {"linear", "Linear Gradient"},
                                                 {"radial", "Radial Gradient"},
                                                 {"sky", "Sky"},
                                                 {"subject", "Subject"},
                                                 {"luminanceRange", "Luminance Range"}}};
// These three arrays are read with one index and must keep the same order: position 1 is
// "subtract", "Subtract" and MaskOp::Subtract.
constexpr std::array<std::string_view, 3> kOps{"add", "subtract", "intersect"};
constexpr std::array<std::string_view, 3> kOpLabels{"Add", "Subtract", "Intersect"};
constexpr std::array<develop::MaskOp, 3> kOpValues{develop::MaskOp::Add, develop::MaskOp::Subtract,
                                                   develop::MaskOp::Intersect};

using engine::cmd::masks::ComponentAction;
using engine::cmd::masks::ComponentEdit;

// The last two fields stay empty; the Mode entries fill in `op` afterwards.
ComponentEdit component_edit(std::uint32_t mask, std::size_t index, ComponentAction action) {
    return ComponentEdit{mask, std::uint64_t{index}, action, std::nullopt, std::nullopt};
}

}  // namespace

void component_menu(shell::VelmoraApp& app, std::string_view op) {
    if (menu_entry(kit::i18n::tr("Object"), true, fmt::format("maskComp:{}:object", op)))
        start_object(app, op);
    if (menu_entry(kit::i18n::tr("Describe…"), true, fmt::format("maskComp:{}:prompt", op)))
        start_describe(app, op);
    for (const KindEntry& entry : kKindEntries) {
        // The brush has two modes, painting and erasing, and neither stands for intersecting, so
        // the entry is left out.
        if (entry.kind == "brush" && op == "intersect") continue;
        if (!menu_entry(entry.label, true, fmt::format("maskComp:{}:{}", op, entry.kind))) continue;
        // Choosing the brush adds no component here. It selects the tool, and "subtract" turns
        // erasing on while "add" turns it off.
        if (entry.kind == "brush") {
            app.state().tool = shell::Tool::brush;
            app.state().brushErase = op == "subtract";
            continue;
        }
        json::Value p = json::Value::object();
        p.set("op", std::string(op));
        p.set("kind", std::string(entry.kind));
        (void)app.run("mask.addComponent", std::move(p));
    }
}

void component_row_menu(shell::VelmoraApp& app, std::uint32_t mask, std::size_t index, std::string_view name,
                        std::size_t count) {
    // For index 2 the entries are registered under names such as "compMenu:2:invert" and
    // "compMenu:2:op:subtract".
    const std::string prefix = fmt::format("compMenu:{}:", index);
    // Sends the edit and closes the popup when the entry is chosen. The edit is built each frame,
    // but the command runs on the click alone.
    const auto entry = [&](std::string_view label_text, std::string_view key, const ComponentEdit& call) {
        if (menu_entry(label_text, true, prefix + std::string(key))) {
            (void)app.answer("mask.component", engine::cmd::masks::component(app.session(), call));
            ImGui::CloseCurrentPopup();
        }
    };
    entry("Invert", "invert", component_edit(mask, index, ComponentAction::Invert));
    entry(duplicate_entry(name), "duplicate", component_edit(mask, index, ComponentAction::Duplicate));
    // The first component gets no Mode entry. Testing the index first also keeps the submenu from
    // being opened there, since EndMenu is called just when it is open.
    if (index != 0 && submenu_entry(kit::i18n::tr("Mode"), prefix + "mode")) {
        for (std::size_t i = 0; i < kOps.size(); ++i) {
            ComponentEdit call = component_edit(mask, index, ComponentAction::Op);
            call.op = kOpValues[i];
            entry(kOpLabels[i], fmt::format("op:{}", kOps[i]), call);
        }
        ImGui::EndMenu();
    }
    // component_menu receives the op but not this row's mask or index, so the choice adds a
    // component and leaves this one as it is.
    if (submenu_entry(kit::i18n::tr("Intersect with"), prefix + "intersect")) {
        component_menu(app, "intersect");
        ImGui::EndMenu();
    }
    if (submenu_entry(kit::i18n::tr("Subtract"), prefix + "subtract")) {
        component_menu(app, "subtract");
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (menu_entry(kit::i18n::tr("Rename…"), true, prefix + "rename")) {
        // Just marks the component in the UI state; its row then draws the rename field in place
        // of the label.
        app.state().renamingComponent = shell::RenamingComponent{mask, index, std::string(name)};
        ImGui::CloseCurrentPopup();
    }
    // The flag for a sole component affects the label; the action sent is the same Delete.
    entry(delete_entry(name, count == 1), "delete", component_edit(mask, index, ComponentAction::Delete));
}

}  // namespace vm::ui::panels::masking
