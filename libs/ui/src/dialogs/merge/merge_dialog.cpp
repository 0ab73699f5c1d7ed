/*
 * Builds the settings of a merge dialog for one command and turns them into the JSON parameters
 * from which a merge run is planned.
 */
#include <json/value.hpp>
#include <ui/dialogs/merge/merge_dialog.hpp>

namespace vm::ui::dialogs::merge {

MergeDialog MergeDialog::for_command(std::string_view command) {
    MergeDialog d;
    // Copies the text, so the dialog does not depend on the caller's buffer.
    d.command = std::string(command);
    return d;
}

json::Value MergeDialog::serialize() const {
    json::Value v = json::Value::object();
    v.set("command", command);
    v.set("align", align);
    v.set("deghost", deghost);
    v.set("showOverlay", show_overlay);
    v.set("autoSettings", auto_settings);
    v.set("stack", stack);
    v.set("projection", projection);
    v.set("boundaryWarp", boundary_warp);
    v.set("autoCrop", auto_crop);
    v.set("fillEdges", fill_edges);
    v.set("bracket", bracket);
    return v;
}

}  // namespace vm::ui::dialogs::merge
