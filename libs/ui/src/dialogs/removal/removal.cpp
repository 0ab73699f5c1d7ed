#include <fmt/format.h>

#include <json/value.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::dialogs {

std::string delete_question(std::uint64_t count) {
    const std::string subject =
        count == 1 ? std::string(i18n::tr("this photo")) : i18n::format("these {} photos", count);
    return i18n::format("Move {} to Recently Deleted?", subject);
}

std::string remove_question(std::string_view name, std::uint64_t count) {
    const std::string_view s = count == 1 ? "" : "s";
    return i18n::format("Remove “{}” and its {} photo{} from the library?", name, count, s);
}

}  // namespace vm::ui::dialogs

namespace vm::ui {

// "photo.delete" of the photos named when the dialog opened (of the selection when none was named).
dialog::Answer dialog::DeletePhotos::confirm(VelmoraApp& app) const {
    json::Value p = json::Value::object();
    if (!ids.empty()) {
        json::Value list = json::Value::array();
        for (const std::uint64_t id : ids) list.push_back(id);
        p.set("ids", std::move(list));
    }
    return app.run("photo.delete", std::move(p));
}

dialog::Answer dialog::RemoveFolder::confirm(VelmoraApp& app) const {
    json::Value p = json::Value::object();
    p.set("path", path);
    p.set("disk", disk);
    return app.run("library.removeFolder", std::move(p));
}

}  // namespace vm::ui
