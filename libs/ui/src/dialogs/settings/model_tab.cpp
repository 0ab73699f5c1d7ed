/*
 * Lays out a whole model tab from a ModelKind, which supplies the headings, the sections and the
 * optional callbacks drawn between them. The model list and the download records are fetched once
 * at the top, and each section then draws the models of its role through model_row::draw. Without
 * a model folder the tab ends early with a hint.
 */
#include <optional>
#include <string>
#include <ui/dialogs/settings/model_row.hpp>
#include <ui/dialogs/settings/model_tab.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/panels/models/list_cache.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::dialogs::settings {
namespace {

bool has_role(const json::Value& model, std::string_view role) {
    // A section with an empty role takes every model; a model without a role shows up only in such
    // a section.
    return role.empty() ||
           panels::model_info::text(model, "role") == std::optional<std::string>(std::string(role));
}

}  // namespace

void model_tab(shell::VelmoraApp& app, const kit::Tokens& t, const panels::models::ModelKind& kind) {
    namespace models = panels::models;
    const json::Value list = models::list(app, kind);
    heading(t, kind.heading);
    if (kind.pending) kind.pending(app, t);
    const json::Value* dir = list.find("dir");
    if (dir == nullptr || dir->is_null()) {
        hint(t, kind.nowhere);
        return;
    }
    if (kind.intro) kind.intro(app, t, list);
    const json::Value& rows = panels::model_info::array(list, "models");
    // Kept in a local for the whole call, because the record passed to each row is looked up in
    // it.
    const json::Value downloads = models::download_rows(app.session(), kind.downloads);
    const models::Listed listed{list, rows, downloads, panels::model_info::yes(list, "runtime")};
    for (const models::Section& section : kind.sections) {
        heading(t, section.heading);
        if (section.above) section.above(app, t, listed);
        for (const json::Value& m : rows.as_array()) {
            if (!has_role(m, section.role)) continue;
            const auto id = panels::model_info::text(m, "id");
            // A model without an id can't be matched to a download and is drawn as having none.
            model_row::draw(app, t, kind, m, id ? models::download_row(downloads, *id) : nullptr,
                            listed.runtime);
        }
        if (section.below) section.below(app, t, listed);
    }
    if (kind.after) kind.after(app, t, listed);
}

}  // namespace vm::ui::dialogs::settings
