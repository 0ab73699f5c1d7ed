#include <imgui.h>

#include <string>
#include <string_view>
#include <ui/dialogs/about/about.hpp>
#include <ui/dialogs/capture_time/capture_time.hpp>
#include <ui/dialogs/checklist/checklist.hpp>
#include <ui/dialogs/cull/cull.hpp>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/export/export.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/body.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/dialogs/label_names/label_names.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/dialogs/removal/removal.hpp>
#include <ui/dialogs/rename/rename.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::dialogs {
namespace {

template <class... F>
struct BodyOverload : F... {
    using F::operator()...;
};
template <class... F>
BodyOverload(F...) -> BodyOverload<F...>;

// A label wrapping at the window's content width, in `colour`.
void wrapped_body(std::string_view text, Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// The one name field of the album and prompt dialogs: it keeps the keyboard, and Enter confirms.
void name_body(std::string& text, std::string_view hint, Flags& flags) {
    const TextField f = text_field("dialogName", text, hint, true);
    if (f.deactivated && f.enter) flags.confirm = true;
}

void delete_body(const dialog::DeletePhotos& d, const Tokens& t) {
    wrapped_body(delete_question(d.count), t.text);
    wrapped_body(i18n::tr("They can be restored from Recently Deleted until it is emptied."), t.text_muted);
}

void remove_body(const dialog::RemoveFolder& d, const Tokens& t) {
    wrapped_body(remove_question(d.name, d.photos), t.text);
    wrapped_body(d.path, t.text_muted);
    wrapped_body(i18n::tr(d.disk ? "All the photos imported from this disk are included."
                                 : "That includes the photos in the folders inside it."),
                 t.text_muted);
    wrapped_body(i18n::tr("They move to Recently Deleted and can be restored; no file on disk is touched."),
                 t.text_muted);
}

}  // namespace

void body(VelmoraApp& app, Dialog& working, Flags& flags, const Tokens& tokens) {
    using namespace dialog;
    std::visit(BodyOverload{
                   [&](NewAlbum& d) { name_body(d.name, "Name", flags); },
                   [&](RenameAlbum& d) { name_body(d.name, "Name", flags); },
                   [&](Prompt& d) { name_body(d.value, d.label, flags); },
                   [&](RenamePhotos& d) { rename_body(app, d, tokens); },
                   [&](CaptureTime& d) { capture_time_body(app, d, tokens); },
                   [&](LabelNames& d) { label_names_body(app, d, tokens); },
                   [&](RenameKeyword& d) { rename_keyword_body(app, d, flags, tokens); },
                   [&](MergeKeywords& d) { merge_keywords_body(app, d, flags, tokens); },
                   [&](AutoStack& d) { auto_stack_body(app, d, tokens); },
                   [&](Cull& d) { cull_body(app, d, tokens); },
                   [&](const SystemInfo& d) { system_info_body(d, tokens); },
                   [&](AllMetadata& d) { all_metadata_body(d, tokens); },
                   [&](const DeletePhotos& d) { delete_body(d, tokens); },
                   [&](const RemoveFolder& d) { remove_body(d, tokens); },
                   [&](Import& d) { import::body(app, d.get()); },
                   [&](Settings& d) { settings::body(app, d.tab); },
                   [&](const Shortcuts&) { shortcut_editor::body(app, tokens); },
                   [&](const About&) { about::body(app, tokens); },
                   [&](const WhatsNew&) { whats_new::body(tokens); },
                   [&](SmartAlbum& d) { smart_album::body(app, d); },
                   [&](SmartAlbumFromFilter& d) { smart_album::from_filter_body(app, d, flags.confirm); },
                   [&](Export& d) { export_body(app, d, tokens); },
                   [&](MergePreview& d) { merge::body(app, d); },
                   [&](CreatePreset& d) { create_preset_body(d); },
                   [&](CopySettings& d) { copy_settings_body(d); },
                   [&](PasteSettings& d) { paste_settings_body(app, d); },
                   [&](const SamDownload& d) { segment_model::body(app, d, tokens); },
                   [&](FaceModel& d) { face_model::body(app, tokens, d); },
                   [&](DenoiseModel& d) { denoise_model::body(app, tokens, d.info, d.accepted); },
                   // The other kinds' bodies are drawn by their own views.
                   [](const auto&) {},
               },
               working.kind);
}

}  // namespace vm::ui::dialogs
