/*
 * Lists the years, months and days of the catalog's photos as a foldable tree that sets the date
 * filter. dates_section takes the groups from the app's caches and goes below a year or month only
 * when date_row answers that it is open. Folds are kept in the toolkit memory, while the selected
 * row is read from the session's filter.
 */
#include <imgui.h>

#include <catalog/date_groups.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/kit/labels.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/left/rows.hpp>
#include <ui/views/left/sidebar.hpp>

#include "sections.hpp"

namespace vm::ui::views::left {
namespace {

// Year ("YYYY") and month ("YYYY-MM") keys have children; day keys are longer.
constexpr std::size_t kLongestParentKey = 9;

// One date row; answers whether its children are to be drawn.
bool date_row(shell::VelmoraApp& app, const std::string& key, const std::string& label, float indent,
              std::uint64_t count) {
    kit::Memory& memory = kit::toolkit::memory();
    const std::uint64_t open_key = pair_key("date-open", key);
    const bool* remembered = memory.find<bool>(open_key);
    // A date with no stored fold starts closed.
    bool open = remembered && *remembered;
    const auto& filter_date = app.session().filter().date;
    // Only an exact match is selected: a filter of "2024-03" marks that month, not its year or its
    // days.
    const bool selected = filter_date && *filter_date == key;
    const std::string row_key = "date:" + key;
    const RowSpec spec{row_key, kit::Icon::Clock, indent, label, std::nullopt, count, selected};
    // A row out of view still answers with its fold, so that children which may be in view are
    // reached.
    if (row_left_out(app.state().showCounts, spec)) return open;
    const kit::Rect rect = next_row_rect();
    // "2024" has 4 characters and "2024-03" has 7, so both get a triangle; "2024-03-05" has 10 and
    // gets none.
    const bool parent = key.size() <= kLongestParentKey;
    kit::Response tri;
    if (parent) {
        tri = triangle_hit(rect, static_cast<std::uint32_t>(pair_key("date-tri", key)), "dateToggle:" + key,
                           indent);
        if (tri.clicked) {
            open = !open;
            memory.insert<bool>(open_key, open);
        }
    }
    const kit::Response row = row_sensed(app.state().showCounts, spec);
    if (parent) triangle_paint(rect, tri, open, indent);
    if (row.clicked) {
        json::Value p = json::Value::object();
        // A click on the selected row takes the date filter off; on another row it goes to all
        // photos first and then sets the date.
        if (selected) {
            p.set("date", nullptr);
        } else {
            browse_all_photos(app, true);
            p.set("date", key);
        }
        run(app, "library.filter", std::move(p));
    }
    return open;
}

}  // namespace

void dates_section(shell::VelmoraApp& app) {
    const auto groups = app.caches().date_groups(app.session().catalog());
    for (const auto& year : *groups) {
        if (!date_row(app, year.year, kit::i18n::date_group_label(year.year, true), 0.0f, year.count))
            continue;
        for (const auto& [month, month_count] : year.months) {
            if (!date_row(app, month, kit::i18n::date_group_label(month, true), kTreeStep, month_count))
                continue;
            // A year keeps its days in one list, so each month picks its own by prefix: "2024-03"
            // takes "2024-03-05" but not "2024-04-01". The length test drops an entry equal to the
            // month's key.
            for (const auto& [day, day_count] : year.days)
                if (day.starts_with(month) && day.size() > month.size())
                    date_row(app, day, kit::i18n::date_group_label(day, true), 2 * kTreeStep, day_count);
        }
    }
}

}  // namespace vm::ui::views::left
