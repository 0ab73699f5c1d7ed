/*
 * Draws the settings tab of one model kind from the answer of its list command, which `list` keeps
 * in a cache slot the kind points to. The tab stops after a hint when the answer names no folder.
 * Otherwise it walks the kind's sections and draws the models whose role matches each one, with
 * the kind's optional callbacks drawn around them.
 */
#include <optional>
#include <string>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/panels/models/row.hpp>
#include <ui/panels/models/tab.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::models {
namespace {

namespace mi = model_info;

// An empty role accepts every model; otherwise a model without a "role" text matches no section.
bool has_role(const json::Value& model, std::string_view role) {
    return role.empty() || mi::text(model, "role") == std::optional<std::string>(std::string(role));
}

}  // namespace

json::Value list(VelmoraApp& app, const ModelKind& kind) {
    const double now = app.frame_time();
    const std::uint64_t generation = app.*kind.generation;
    std::optional<ListCache>& cached = kind.list_cache(app);
    if (cached && cached->generation == generation && now - cached->time < kModelListSeconds)
        return cached->list;
    auto listed = app.run(kind.list_command, json::Value::object());
    // A failure is stored as null; `settings_tab` then finds no "dir" and shows the hint.
    json::Value out = listed ? std::move(*listed) : json::Value();
    cached = ListCache{generation, now, out};
    return out;
}

void settings_tab(VelmoraApp& app, const Tokens& t, const ModelKind& kind) {
    const json::Value list = models::list(app, kind);
    settings::heading(t, kind.heading);
    // Drawn before the folder check, so it appears even when there is no folder.
    if (kind.pending) kind.pending(app, t);
    const json::Value* dir = list.find("dir");
    if (dir == nullptr || dir->is_null()) {
        settings::hint(t, kind.nowhere);
        return;
    }
    if (kind.intro) kind.intro(app, t, list);
    // `rows` is bound by reference and `listed` is built from it, so `list` has to live until the
    // last callback has run.
    const json::Value& rows = mi::array(list, "models");
    const json::Value downloads = download_rows(app.session(), kind.downloads);
    const Listed listed{list, rows, downloads, mi::yes(list, "runtime")};
    for (const Section& section : kind.sections) {
        settings::heading(t, section.heading);
        if (section.above) section.above(app, t, listed);
        for (const json::Value& m : rows.as_array()) {
            if (!has_role(m, section.role)) continue;
            const auto id = mi::text(m, "id");
            // A model without an id is still drawn, just with no download attached.
            model_row::draw(app, t, kind, m, id ? download_row(downloads, *id) : nullptr, listed.runtime);
        }
        if (section.below) section.below(app, t, listed);
    }
    if (kind.after) kind.after(app, t, listed);
}

}  // namespace vm::ui::panels::models
