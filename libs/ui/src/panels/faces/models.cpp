/*
 * Fetches the face-model list and reduces it to one Setup value that tells how far recognition is
 * set up. A running scan answers at once; otherwise setup_of judges the list by its fields.
 */
#include <optional>
#include <string>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/faces/models.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/panels/models/list_cache.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::faces {
namespace {

// Both conditions must hold on the same entry. Entries with missing or wrongly typed fields are
// passed over.
bool installed(const json::Value& list, const std::string& id) {
    const json::Value* entries = list.find("models");
    if (entries == nullptr || !entries->is_array()) return false;
    for (const json::Value& m : entries->as_array()) {
        const json::Value* mid = m.find("id");
        const json::Value* inst = m.find("installed");
        if (mid != nullptr && mid->is_string() && mid->as_string() == id && inst != nullptr &&
            inst->is_bool() && inst->as_bool())
            return true;
    }
    return false;
}

}  // namespace

json::Value models(shell::VelmoraApp& app) {
    return models::list(app, model_kind());
}

Setup setup_of(const json::Value& list) {
    if (!list.is_object()) return Setup::unavailable;
    const json::Value* dir = list.find("dir");
    const json::Value* runtime = list.find("runtime");
    // Without a folder for models or a runtime to run them, no choice of model can help, so this
    // test comes before the others.
    if (dir == nullptr || dir->is_null() || runtime == nullptr || !runtime->is_bool() || !runtime->as_bool())
        return Setup::unavailable;
    const json::Value* embedder = list.find("embedder");
    const bool ready = embedder != nullptr && embedder->is_string() && installed(list, embedder->as_string());
    const json::Value* enabled = list.find("enabled");
    // A missing model outranks the switch: enabled but not installed is needs_model. Without a
    // boolean "enabled", the result is never ready.
    if (enabled != nullptr && enabled->is_bool()) {
        if (!ready) return Setup::needs_model;
        return enabled->as_bool() ? Setup::ready : Setup::off;
    }
    return ready ? Setup::off : Setup::needs_model;
}

Setup setup(shell::VelmoraApp& app) {
    if (panels::faces::scan(app).active) return Setup::ready;
    return setup_of(models(app));
}

}  // namespace vm::ui::panels::faces
