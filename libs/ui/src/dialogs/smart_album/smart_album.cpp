/*
 * Holds two dialogs that create smart albums, one from rules edited in place and one from the
 * filter in view; the first also edits an existing album. A command fills the dialog's fields from
 * its parameters, the body changes them on each frame and shows how many photos match at the
 * moment, and confirm passes them to the engine. New albums from both dialogs go through
 * created_in, while an edit runs as a rename followed by a change of rules.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <base/utf8.hpp>
#include <catalog/rules.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/rules_editor/rules_editor.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/commands/params.hpp>
#include <ui/shell/menus/menus.hpp>
#include <ui/views/chips/chips.hpp>

namespace vm::ui::dialogs::smart_album {
namespace {

constexpr float kNameGap = 6.0f;
constexpr float kRulesHeight = 360.0f;
constexpr float kStatusGap = 4.0f;

const char* plural(std::uint64_t n) {
    return n == 1 ? "" : "s";
}

void coloured(const std::string& text, kit::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

std::string match_line(std::uint64_t count) {
    return kit::i18n::format("{} photo{} match · updates automatically as photos change", count,
                             plural(count));
}

std::string now_line(std::uint64_t count) {
    return kit::i18n::format("{} photo{} now · updates automatically as photos change", count, plural(count));
}

// The first problem in the rules takes the place of the count, so incomplete rules are never
// counted.
std::string status_line(shell::VelmoraApp& app, const dialogs::smart_album::SmartAlbum& d) {
    const auto problems = d.rules.problems();
    if (!problems.empty()) return problems.front();
    const auto& catalog = app.session().catalog();
    catalog::Filter filter;
    filter.rule_set = d.rules;
    // An album being edited may be bound to a library folder, which the dialog does not show. It
    // is copied into the filter so that the count covers the album's own photos; a new album has
    // no such limit.
    if (d.editing)
        if (const catalog::Album* album = catalog.album(*d.editing); album && album->smart)
            filter.library_folder = album->smart->library_folder;
    // Runs on every frame, so the count is asked from the app's caches and not from the catalog
    // directly.
    return match_line(app.caches().match_count(catalog, filter, app.session().now()));
}

void body(shell::VelmoraApp& app, dialogs::smart_album::SmartAlbum& d) {
    const kit::Tokens t = kit::Tokens::get();
    // A negative width makes the field reach to the right edge, here less one pixel.
    ImGui::SetNextItemWidth(-1.0f);
    const std::string hint(kit::i18n::tr("Name"));
    ImGui::InputTextWithHint("##smartName", hint.c_str(), &d.name);
    // The rectangle is that of the item drawn last, so this has to come directly after the input
    // field.
    kit::widgets::add(std::string("field:smartName"),
                      kit::Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                                ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y});
    ImGui::Dummy(ImVec2(0.0f, kNameGap));
    ImGui::BeginChild("smart-rules", ImVec2(0.0f, kRulesHeight), false);
    // Changes the dialog's rules in place, so the status line below already describes the edited
    // rules in the same frame.
    dialogs::rules_editor::edit(d.rules, "rules", 0);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0.0f, kStatusGap));
    coloured(status_line(app, d), t.text_muted);
}

// Only ever sets confirm to true, so a confirmation already requested elsewhere is kept.
void from_filter_body(shell::VelmoraApp& app, dialogs::smart_album::SmartAlbumFromFilter& d, bool& confirm) {
    const kit::Tokens t = kit::Tokens::get();
    // The name takes the keyboard back only once it has lost it: a field that took it in every frame kept it
    // in the frame of a press on OK or Cancel, and the click did nothing.
    const dialogs::TextField field = dialogs::text_field("smartFromFilterName", d.name, "Name", true);
    // Enter in the name field confirms the dialog; leaving the field in another way, such as by a
    // click, does not.
    if (field.deactivated && field.enter) confirm = true;
    engine::Session& session = app.session();
    // The filter is read from the session on every frame and not kept in the dialog, so the label
    // and the count follow the current view.
    const catalog::Filter filter = session.view_rules();
    const std::uint64_t count = app.caches().match_count(session.catalog(), filter, session.now());
    const std::string rules = views::chips::filter_label(filter, session.catalog());
    coloured(kit::i18n::format("Matches: {}", rules), t.text);
    coloured(now_line(count), t.text_muted);
}

}  // namespace vm::ui::dialogs::smart_album

namespace vm::ui::dialogs::smart_album {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::id_param;
using shell::commands::text_param;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

constexpr std::string_view kNewRuleField = "rating";
constexpr std::string_view kNewRuleOp = "gte";
constexpr std::uint64_t kNewRuleRating = 3;

// Prepares either an edit or a new album. An "id" that the catalog knows opens that album with its
// name and rules; with no id, or one that is not found, the dialog starts as a new album with the
// name and parent from the parameters.
dialogs::smart_album::SmartAlbum smart_album(shell::VelmoraApp& app, const json::Value& params) {
    dialogs::smart_album::SmartAlbum d;
    if (const auto id = id_param(params, "id")) {
        if (const catalog::Album* album = app.session().catalog().album(catalog::AlbumId(*id))) {
            d.editing = album->id;
            d.name = album->name;
            // An album without a rule set leaves the dialog's rules as they were default built,
            // without the starter rule used for new albums.
            if (album->smart && album->smart->rule_set) d.rules = *album->smart->rule_set;
            return d;
        }
    }
    d.name = text_param(params, "name").value_or(std::string());
    d.parent = shell::menus::parent_param(params);
    // A fresh rule: rating ≥ 3, built in place.
    d.rules.rules.resize(1);
    // The emplace makes the rule a field comparison and returns a reference into the vector's
    // element. The vector must already have its size, since a later resize could leave the
    // reference dangling.
    auto& rule = d.rules.rules.front().form.emplace<catalog::Rule::Field>();
    rule.field = kNewRuleField;
    rule.op = kNewRuleOp;
    rule.value = json::Value(kNewRuleRating);
    return d;
}

// Takes just the parent and the name from the parameters; the filter itself is read while the
// dialog is open.
UiAnswer dialog_new_smart_album(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    open_dialog(app.state(),
                dialogs::Dialog{dialogs::smart_album::SmartAlbumFromFilter{
                    shell::menus::parent_param(params), text_param(params, "name").value_or(std::string())}});
    return Done{};
}

// Serves both new and edited albums: an "id" among the parameters is what turns it into an edit.
UiAnswer dialog_smart_album(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    open_dialog(app.state(), dialogs::Dialog{smart_album(app, params)});
    return Done{};
}

constexpr UiCommandRow kSmartAlbumRows[] = {
    {.id = "dialog.newSmartAlbum",
     .label = "New Smart Album from Filter…",
     .shortcut = "Cmd+Alt+N",
     .menu = "File",
     .run = app_handler<&dialog_new_smart_album>},
    {.id = "dialog.smartAlbum",
     .label = "New Smart Album…",
     .menu = "File",
     .run = app_handler<&dialog_smart_album>,
     .id_keys = engine::kOwnIdKeys},
};

}  // namespace

shell::commands::Area smart_album_area() {
    return {.rows = kSmartAlbumRows};
}

}  // namespace vm::ui::dialogs::smart_album

namespace vm::ui {
namespace {

constexpr std::string_view kSmartAlbumName = "Smart Album";

// Creates the smart album; on success the new album is the one the sidebar reveals.
dialogs::Answer created_in(shell::VelmoraApp& app, const engine::cmd::library::SmartAlbumCreate& call) {
    return dialogs::revealing(
        app, app.answer("album.createSmart", engine::cmd::library::create_smart_album(app.session(), call)));
}

}  // namespace

std::string dialogs::smart_album::SmartAlbum::window_title() const {
    return editing ? "Edit Smart Album" : "New Smart Album";
}

void dialogs::smart_album::SmartAlbum::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens&) {
    dialogs::smart_album::body(app, *this);
}

std::string dialogs::smart_album::SmartAlbumFromFilter::window_title() const {
    return "Create Smart Album";
}

void dialogs::smart_album::SmartAlbumFromFilter::body(shell::VelmoraApp& app, dialogs::Flags& flags,
                                                      const kit::Tokens&) {
    // The flag is passed by reference, which is how Enter in the name field reaches the dialog
    // frame.
    dialogs::smart_album::from_filter_body(app, *this, flags.confirm);
}

// Creates the album in its parent, or renames the album edited (when its name changed) and replaces its
// rules; a blank name is "Smart Album".
dialogs::Answer dialogs::smart_album::SmartAlbum::confirm(shell::VelmoraApp& app) const {
    // For example, "  Trip " becomes "Trip", and a name of spaces alone becomes "Smart Album".
    const std::string trimmed(base::trim(name));
    const std::string shown = trimmed.empty() ? std::string(kSmartAlbumName) : trimmed;
    if (!editing) {
        return created_in(app, {.name = shown, .rules = rules, .parent = parent});
    }
    const catalog::Album* album = app.session().catalog().album(*editing);
    // The rename is skipped when the name is the same, and also when the album is no longer in the
    // catalog; in that case the answer to the rule change alone tells how it went.
    if (album != nullptr && album->name != shown) {
        auto renamed = app.answer("album.rename", engine::cmd::library::rename_album(
                                                      app.session(), {.id = *editing, .name = shown}));
        // The rename goes first, and its failure ends the confirmation before the rules are
        // touched.
        if (!renamed) return renamed;
    }
    return app.answer("album.setRules", engine::cmd::library::replace_smart_rules(
                                            app.session(), {.id = *editing, .rules = rules}));
}

// Hands over a name and a parent but no rules, unlike SmartAlbum::confirm, because this dialog
// holds none of its own.
dialogs::Answer dialogs::smart_album::SmartAlbumFromFilter::confirm(shell::VelmoraApp& app) const {
    return created_in(
        app, {.name = base::trim(name).empty() ? std::string(kSmartAlbumName) : name, .parent = parent});
}

}  // namespace vm::ui
