/*
 * Builds the sort menu as a flat list of rows and draws it with ImGui. sort_rows turns a sort into
 * captions, separators and entries without drawing anything, and gives each entry the command and
 * parameters it stands for. sort_menu draws those rows, registers where each entry landed and runs
 * at most one chosen command once the last row is done. The list is rebuilt on every call, so
 * marks and disabled rows follow the session's current sort.
 */
#include <imgui.h>

#include <array>
#include <engine/session/session.hpp>
#include <optional>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/bottombar/bottombar.hpp>

namespace vm::ui::views::bottombar {
namespace {

using catalog::GroupBy;
using catalog::SortKey;

// The word goes into the command's parameters and the row's name. It must equal what catalog::word
// returns for the same value, or the entry is never marked as selected.
struct Choice {
    std::string_view label;
    std::string_view word;
};
constexpr std::array<Choice, 7> kKeys{{{"Capture Date", "captureDate"},
                                       {"Import Date", "importDate"},
                                       {"Modified Date", "editDate"},
                                       {"File Name", "fileName"},
                                       {"Rating", "rating"},
                                       {"File Size", "fileSize"},
                                       {"Random", "random"}}};
constexpr std::array<Choice, 5> kGroups{
    {{"Automatic", "auto"}, {"Day", "day"}, {"Month", "month"}, {"Year", "year"}, {"None", "none"}}};

// Wraps one value as an object: "key" and "rating" give {"key": "rating"}, so an entry sends just
// the setting it changes.
json::Value one(std::string_view key, json::Value v) {
    json::Value p = json::Value::object();
    p.set(std::string(key), std::move(v));
    return p;
}

SortRow entry(std::string_view label, std::string name, std::string_view command, json::Value params,
              bool selected, bool enabled = true) {
    return SortRow{SortRow::Kind::Entry, label,    std::move(name), command,
                   std::move(params),    selected, enabled};
}

SortRow caption(std::string_view label) {
    return SortRow{SortRow::Kind::Caption, label, {}, {}, {}, false, true};
}

SortRow separator() {
    return SortRow{SortRow::Kind::Separator, {}, {}, {}, {}, false, true};
}

}  // namespace

std::vector<SortRow> sort_rows(const catalog::Sort& sort) {
    // A random order has no direction: both direction entries are then unmarked and disabled, and
    // Reshuffle is added, which makes 19 rows instead of 18.
    const bool random = sort.key == SortKey::Random;
    std::vector<SortRow> rows;
    rows.push_back(caption("Sort by"));
    for (const auto& k : kKeys)
        rows.push_back(entry(k.label, "sort:" + std::string(k.word), "library.sort", one("key", k.word),
                             catalog::word(sort.key) == k.word));
    if (random)
        rows.push_back(entry("Reshuffle", "sort:reshuffle", "library.shuffle", json::Value::object(), false));
    rows.push_back(separator());
    rows.push_back(entry("Ascending", "sort:ascending", "library.sort", one("ascending", true),
                         !random && sort.ascending, !random));
    rows.push_back(entry("Descending", "sort:descending", "library.sort", one("ascending", false),
                         !random && !sort.ascending, !random));
    rows.push_back(separator());
    rows.push_back(caption("Group by date"));
    const std::string_view group = catalog::word(sort.group);
    for (const auto& g : kGroups)
        rows.push_back(entry(g.label, "sort:group-" + std::string(g.word), "library.sort",
                             one("group", g.word), group == g.word));
    return rows;
}

void sort_menu(shell::VelmoraApp& app) {
    std::optional<SortRow> chosen;
    for (auto& row : sort_rows(app.session().sort())) {
        const std::string_view label = kit::i18n::tr(row.label);
        switch (row.kind) {
            case SortRow::Kind::Caption:
                ImGui::TextUnformatted(label.data(), label.data() + label.size());
                break;
            case SortRow::Kind::Separator:
                ImGui::Separator();
                break;
            case SortRow::Kind::Entry: {
                ImGui::BeginDisabled(!row.enabled);
                // Selectable needs a terminated string, which a string_view does not promise, so
                // the label is copied.
                const bool clicked = ImGui::Selectable(std::string(label).c_str(), row.selected);
                ImGui::EndDisabled();
                // EndDisabled adds no item, so the last item is still the Selectable and this is
                // its rectangle.
                const ImVec2 a = ImGui::GetItemRectMin();
                const ImVec2 b = ImGui::GetItemRectMax();
                kit::widgets::add(row.name, kit::Rect{a.x, a.y, b.x, b.y});
                // Moved out only after the row's name has been registered; nothing reads this row
                // again.
                if (clicked && row.enabled) chosen = std::move(row);
                break;
            }
        }
    }
    // Runs after the loop, so the sort cannot change while rows are still being drawn.
    if (chosen) (void)app.run(chosen->command, std::move(chosen->params));  // failures are reported by run
}

}  // namespace vm::ui::views::bottombar
