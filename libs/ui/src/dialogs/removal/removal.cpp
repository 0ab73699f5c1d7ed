/*
 * Asks for confirmation before photos are deleted or a folder or disk is removed from the library.
 * Each dialog's body builds its question from the fields set when it was opened, and its confirm
 * passes the stored targets to an engine command and turns the result into the dialog's answer.
 * The two question builders are free functions that depend on nothing but their arguments.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <catalog/ids.hpp>
#include <engine/commands/library/library.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::removal {

// A count of 1 gives "Move this photo to Recently Deleted?", a count of 3 "Move these 3 photos to
// Recently Deleted?". The subject is put together first and then placed in the sentence.
std::string delete_question(std::uint64_t count) {
    const std::string subject =
        count == 1 ? std::string(kit::i18n::tr("this photo")) : kit::i18n::format("these {} photos", count);
    return kit::i18n::format("Move {} to Recently Deleted?", subject);
}

std::string remove_question(std::string_view name, std::uint64_t count) {
    // The ending is empty for exactly one photo, so 1 reads "its 1 photo", while 0 and 2 read "its
    // 0 photos" and "its 2 photos".
    const std::string_view s = count == 1 ? "" : "s";
    return kit::i18n::format("Remove “{}” and its {} photo{} from the library?", name, count, s);
}

}  // namespace vm::ui::dialogs::removal

namespace vm::ui {

std::string dialogs::removal::DeletePhotos::window_title() const {
    return "Delete Photos";
}

void dialogs::removal::DeletePhotos::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens& t) {
    // The number shown is the dialog's own `count`, not the size of `ids`, because `ids` may be
    // empty when the selection is meant.
    kit::widgets::paint::wrapped_text(dialogs::removal::delete_question(count), t.text);
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr("They can be restored from Recently Deleted until it is emptied."), t.text_muted);
}

std::string dialogs::removal::RemoveFolder::window_title() const {
    return disk ? "Remove Disk from Library" : "Remove Folder from Library";
}

void dialogs::removal::RemoveFolder::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens& t) {
    kit::widgets::paint::wrapped_text(dialogs::removal::remove_question(name, photos), t.text);
    kit::widgets::paint::wrapped_text(path, t.text_muted);
    // `disk` chooses the wording here and in the title, and confirm hands the same flag to the
    // engine, so text and action agree.
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr(disk ? "All the photos imported from this disk are included."
                           : "That includes the photos in the folders inside it."),
        t.text_muted);
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr("They move to Recently Deleted and can be restored; no file on disk is touched."),
        t.text_muted);
}

dialogs::ButtonRow dialogs::removal::DeletePhotos::buttons() const {
    return dialogs::ButtonRow::ok_cancel("Delete");
}

dialogs::ButtonRow dialogs::removal::RemoveFolder::buttons() const {
    return dialogs::ButtonRow::ok_cancel("Remove");
}

// "photo.delete" of the photos named when the dialog opened (of the selection when none was named).
dialogs::Answer dialogs::removal::DeletePhotos::confirm(shell::VelmoraApp& app) const {
    engine::cmd::library::PhotoDelete call;
    // An empty list leaves `call.ids` unset, which is how the selection is asked for. The optional
    // has to be filled by emplace() before the loop can push into it.
    if (!ids.empty()) {
        call.ids.emplace();
        for (const std::uint64_t id : ids) call.ids->push_back(catalog::PhotoId{id});
    }
    return app.answer("photo.delete", engine::cmd::library::delete_photos(app.session(), call));
}

dialogs::Answer dialogs::removal::RemoveFolder::confirm(shell::VelmoraApp& app) const {
    // The path sent is the same string that the body showed to the user.
    return app.answer("library.removeFolder",
                      engine::cmd::library::remove_folder(app.session(), {.path = path, .disk = disk}));
}

}  // namespace vm::ui
