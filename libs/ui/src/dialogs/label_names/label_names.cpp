/*
 * Edits the custom names of the colour labels and can store them as a named set. The command fills
 * the dialog from the catalog, the body changes only the dialog's own copy, and confirming writes
 * the names to the session. Labels are matched purely by index across the dialog's names, the
 * colour rows and the catalog's label lists, so these must share one order.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <base/utf8.hpp>
#include <catalog/ids.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/session/session.hpp>
#include <string_view>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/label_names/label_names.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::label_names {
namespace {

constexpr std::size_t kLabels = catalog::kLabelWords.size();
constexpr float kDotRadius = 6.0f;
constexpr float kDotCell = 14.0f;
constexpr float kGap = 4.0f;

struct LabelRow {
    std::string_view name;  // English
    kit::Rgba colour;
};
// Row i supplies the colour and default name for catalog label word i, so the order must follow
// the catalog. A sixth label word would still compile here, but leave its row with an empty name.
constexpr std::array<LabelRow, kLabels> kRows{{
    {"Red", kit::Rgba{0xde, 0x48, 0x48}},
    {"Yellow", kit::Rgba{0xe8, 0xc4, 0x3a}},
    {"Green", kit::Rgba{0x58, 0xb0, 0x5c}},
    {"Blue", kit::Rgba{0x48, 0x82, 0xde}},
    {"Purple", kit::Rgba{0x9e, 0x64, 0xd2}},
}};

// The position is read before Dummy moves the cursor. A radius of 6 in a cell of 14 leaves 1 pixel
// free on each side.
void dot(kit::Rgba colour) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kDotCell, kDotCell));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + kDotCell / 2.0f, at.y + kDotCell / 2.0f),
                                                kDotRadius, colour.packed());
}

}  // namespace

// The result has one entry per label whatever the set holds: missing or non-string items stay
// empty and surplus ones are dropped. For example, ["Keep", null, "Print"] gives "Keep", "",
// "Print" and empty names for the rest.
std::vector<std::string> set_names(const json::Value& set) {
    std::vector<std::string> names(kLabels);
    const json::Value* list = set.find("names");
    if (list == nullptr || !list->is_array()) return names;
    for (std::size_t i = 0; i < kLabels && i < list->as_array().size(); ++i) {
        const json::Value& v = list->as_array()[i];
        if (v.is_string()) names[i] = v.as_string();
    }
    return names;
}

void label_names_body(shell::VelmoraApp& app, dialogs::label_names::LabelNames& d, const kit::Tokens& t) {
    // Guarantees that the loop below can index a name for each label.
    d.names.resize(kLabels);
    // Asked again on every draw, so a newly saved set appears without reopening. If the command
    // fails, the list is null and the field shows no buttons. The list points into this answer,
    // which must outlive the lambda.
    const auto sets = app.session().execute("label.sets", json::Value::object());
    const json::Value* list = sets ? sets->find("sets") : nullptr;
    field("Set", [&] {
        if (list == nullptr || !list->is_array()) return;
        // Tracks the first button actually drawn rather than the first index, since sets without a
        // usable name are skipped and must not start the row with SameLine.
        bool first = true;
        for (const auto& set : list->as_array()) {
            const json::Value* name = set.find("name");
            if (name == nullptr || !name->is_string()) continue;
            if (!first) ImGui::SameLine(0.0f, kGap);
            first = false;
            // The "labelSet-" names are shown as they are, untranslated.
            if (kit::widgets::text_button("labelSet-" + name->as_string(), name->as_string(), false).clicked)
                d.names = set_names(set);
        }
    });
    // Comes after the set buttons, so names taken from a clicked set already stand in these fields
    // in the same frame.
    for (std::size_t i = 0; i < kLabels; ++i) {
        field(kRows[i].name, [&] {
            dot(kRows[i].colour);
            ImGui::SameLine(0.0f, kGap);
            (void)text_field(fmt::format("labelName-{}", catalog::kLabelWords[i]), d.names[i], kRows[i].name,
                             false, false);
        });
    }
    field("Save as set", [&] { (void)text_field("labelSetName", d.set_name, "Optional name", false); });
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::TextWrapped(
        "%s", std::string(kit::i18n::tr("Names appear in the label menu, the filter bar and the Info "
                                        "panel, and are written to XMP. Empty = the colour's name."))
                  .c_str());
    ImGui::PopStyleColor();
}

}  // namespace vm::ui::dialogs::label_names

namespace vm::ui::dialogs::label_names {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

UiAnswer dialog_label_names(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    const engine::Session& session = app.session();
    dialogs::label_names::LabelNames d;
    // A label without a custom name starts as an empty field. The cast relies on the enum values
    // running from 0 in the order of the label words.
    for (std::size_t i = 0; i < catalog::kLabelWords.size(); ++i)
        d.names.push_back(
            session.catalog().custom_label_name(static_cast<catalog::ColorLabel>(i)).value_or(std::string()));
    open_dialog(app.state(), dialogs::Dialog{std::move(d)});
    return Done{};
}

constexpr UiCommandRow kLabelNamesRows[] = {
    {.id = "dialog.labelNames", .label = "Edit Color Label Names…", .run = app_handler<&dialog_label_names>},
};

}  // namespace

shell::commands::Area label_names_area() {
    return {.rows = kLabelNamesRows};
}

}  // namespace vm::ui::dialogs::label_names

namespace vm::ui {

std::string dialogs::label_names::LabelNames::window_title() const {
    return "Edit Color Label Names";
}

void dialogs::label_names::LabelNames::body(shell::VelmoraApp& app, dialogs::Flags&,
                                            const kit::Tokens& tokens) {
    dialogs::label_names::label_names_body(app, *this, tokens);
}

// "label.setNames" with each label's trimmed name (null when blank); then, when a set name is given,
// "label.saveSet" under that name.
dialogs::Answer dialogs::label_names::LabelNames::confirm(shell::VelmoraApp& app) const {
    engine::cmd::manage::LabelNamesEdit edit;
    for (std::size_t i = 0; i < catalog::kAllLabels.size(); ++i) {
        // The index check covers a dialog with fewer names than labels; the labels left over count
        // as blank.
        const std::string name = i < names.size() ? std::string(base::trim(names[i])) : std::string();
        edit.names.emplace_back(catalog::kAllLabels[i], name.empty() ? std::nullopt : std::optional(name));
    }
    // The names are applied first because saving a set passes on only the set's name, not the
    // typed names.
    auto result = app.answer("label.setNames", engine::cmd::manage::set_label_names(app.session(), edit));
    const std::string saved_as(base::trim(set_name));
    // When setting the names fails, that error is returned and no set is saved. After a success
    // with a set name, the caller gets the answer of the save instead.
    if (!result || saved_as.empty()) return result;
    return app.answer("label.saveSet",
                      engine::cmd::manage::save_label_set(app.session(), {.name = saved_as}));
}

}  // namespace vm::ui
