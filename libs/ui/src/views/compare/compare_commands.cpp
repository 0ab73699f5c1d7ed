// "view.survey", "view.compare", "compare.swap" and "compare.makeSelect": the Survey and Compare views
// entered and worked from the menus, keys and the control channel.
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/availability.hpp>
#include <ui/views/compare/compare.hpp>
#include <ui/views/compare/compare_commands.hpp>

namespace vm::ui::views::compare {
namespace {

using shell::commands::app_enabled;
using shell::commands::app_handler;
using shell::commands::comparing;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::two_photos;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// A row's handler that runs the view's step `F`: its answer, or its refusal as the command's.
template <views::compare::Answer (*F)(shell::VelmoraApp&)>
UiAnswer compare_step(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    auto answer = F(app);
    if (!answer) return Failed{std::move(answer.error())};
    return Done{std::move(*answer)};
}

UiAnswer view_survey(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    app.state().view = shell::ViewMode::survey;
    json::Value v = json::Value::object();
    v.set("photos", views::compare::survey_photos(app).size());
    return Done{std::move(v)};
}

constexpr UiCommandRow kCompareRows[] = {
    {.id = "view.compare",
     .label = "Compare",
     .shortcut = "Shift+C",
     .menu = "View",
     .run = app_handler<&compare_step<&views::compare::enter_compare>>,
     .enabled = app_enabled<&two_photos>},
    {.id = "view.survey",
     .label = "Survey",
     .shortcut = "N",
     .menu = "View",
     .run = app_handler<&view_survey>},
    {.id = "compare.swap",
     .label = "Swap Compare Photos",
     .menu = "View",
     .run = app_handler<&compare_step<&views::compare::swap>>,
     .enabled = app_enabled<&comparing>},
    {.id = "compare.makeSelect",
     .label = "Make Candidate the Select",
     .menu = "View",
     .run = app_handler<&compare_step<&views::compare::make_select>>,
     .enabled = app_enabled<&comparing>},
};

}  // namespace

shell::commands::Area compare_area() {
    return {.rows = kCompareRows};
}

}  // namespace vm::ui::views::compare
