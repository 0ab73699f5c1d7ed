#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <json/value.hpp>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/panels/masking/rules.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>

#include "parts.hpp"

namespace vm::ui::masking {
namespace {

struct KindEntry {
    std::string_view kind;
    std::string_view label;
};
constexpr std::array<KindEntry, 6> kKindEntries{{{"brush", "Brush"},
                                                 {"linear", "Linear Gradient"},
                                                 {"radial", "Radial Gradient"},
                                                 {"sky", "Sky"},
                                                 {"subject", "Subject"},
                                                 {"luminanceRange", "Luminance Range"}}};
constexpr std::array<std::string_view, 3> kOps{"add", "subtract", "intersect"};
constexpr std::array<std::string_view, 3> kOpLabels{"Add", "Subtract", "Intersect"};

json::Value component_params(std::uint32_t mask, std::size_t index, std::string_view action) {
    json::Value p = json::Value::object();
    p.set("id", static_cast<std::uint64_t>(mask));
    p.set("component", static_cast<std::uint64_t>(index));
    p.set("action", std::string(action));
    return p;
}

}  // namespace

void component_menu(VelmoraApp& app, std::string_view op) {
    if (menu_entry(i18n::tr("Object"), true, fmt::format("maskComp:{}:object", op))) start_object(app, op);
    if (menu_entry(i18n::tr("Describe…"), true, fmt::format("maskComp:{}:prompt", op)))
        start_describe(app, op);
    for (const KindEntry& entry : kKindEntries) {
        if (entry.kind == "brush" && op == "intersect") continue;
        if (!menu_entry(entry.label, true, fmt::format("maskComp:{}:{}", op, entry.kind))) continue;
        if (entry.kind == "brush") {
            app.state().tool = Tool::brush;
            app.state().brushErase = op == "subtract";
            continue;
        }
        json::Value p = json::Value::object();
        p.set("op", std::string(op));
        p.set("kind", std::string(entry.kind));
        (void)app.run("mask.addComponent", std::move(p));
    }
}

void component_row_menu(VelmoraApp& app, std::uint32_t mask, std::size_t index, std::string_view name,
                        std::size_t count) {
    const Locale locale = i18n::language();
    const std::string prefix = fmt::format("compMenu:{}:", index);
    const auto entry = [&](std::string_view label_text, std::string_view key, json::Value params) {
        if (menu_entry(label_text, true, prefix + std::string(key))) {
            (void)app.run("mask.component", std::move(params));
            ImGui::CloseCurrentPopup();
        }
    };
    entry("Invert", "invert", component_params(mask, index, "invert"));
    entry(duplicate_entry(name, locale), "duplicate", component_params(mask, index, "duplicate"));
    if (index != 0 && submenu_entry(i18n::tr("Mode"), prefix + "mode")) {
        for (std::size_t i = 0; i < kOps.size(); ++i) {
            json::Value p = component_params(mask, index, "op");
            p.set("op", std::string(kOps[i]));
            entry(kOpLabels[i], fmt::format("op:{}", kOps[i]), std::move(p));
        }
        ImGui::EndMenu();
    }
    if (submenu_entry(i18n::tr("Intersect with"), prefix + "intersect")) {
        component_menu(app, "intersect");
        ImGui::EndMenu();
    }
    if (submenu_entry(i18n::tr("Subtract"), prefix + "subtract")) {
        component_menu(app, "subtract");
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (menu_entry(i18n::tr("Rename…"), true, prefix + "rename")) {
        app.state().renamingComponent = RenamingComponent{mask, index, std::string(name)};
        ImGui::CloseCurrentPopup();
    }
    entry(delete_entry(name, count == 1, locale), "delete", component_params(mask, index, "delete"));
}

}  // namespace vm::ui::masking
