#include <develop/presets.hpp>
#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/shell/state.hpp>

namespace vm::ui {
namespace {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

namespace dialog {

Import::Import(import::ImportDialog dialog)
    : dialog_(std::make_unique<import::ImportDialog>(std::move(dialog))) {}
Import::Import(const Import& other) : dialog_(std::make_unique<import::ImportDialog>(*other.dialog_)) {}
Import::Import(Import&&) noexcept = default;
Import& Import::operator=(const Import& other) {
    if (this != &other) dialog_ = std::make_unique<import::ImportDialog>(*other.dialog_);
    return *this;
}
Import& Import::operator=(Import&&) noexcept = default;
Import::~Import() = default;

bool operator==(const Import& a, const Import& b) {
    return *a.dialog_ == *b.dialog_;
}

}  // namespace dialog

Dialog Dialog::create_preset() {
    dialog::CreatePreset preset;
    preset.group = "User Presets";
    for (const develop::SettingsGroup group : develop::default_copy_groups())
        preset.groups.emplace_back(develop::group_name(group));
    return Dialog{std::move(preset)};
}

void open_dialog(UiState& state, Dialog dialog) {
    state.dialog = std::make_shared<const Dialog>(std::move(dialog));
}

std::string title(const Dialog& d, bool sam_by_hand) {
    using namespace dialog;
    return std::visit(
        Overload{
            [](const NewAlbum& v) -> std::string { return v.folder ? "Create Folder" : "Create Album"; },
            [](const RenameAlbum&) -> std::string { return "Rename Album"; },
            [](const Prompt& v) -> std::string { return v.title; },
            [](const CaptureTime&) -> std::string { return "Edit Capture Time"; },
            [](const Import&) -> std::string { return "Import Photos"; },
            [](const LabelNames&) -> std::string { return "Edit Color Label Names"; },
            [](const RenamePhotos&) -> std::string { return "Rename Photos"; },
            [](const RenameKeyword&) -> std::string { return "Rename Keyword"; },
            [](const MergeKeywords&) -> std::string { return "Merge Keywords"; },
            [](const AutoStack&) -> std::string { return "Auto-Stack by Capture Time"; },
            [](const SmartAlbumFromFilter&) -> std::string { return "Create Smart Album"; },
            [](const WhatsNew&) -> std::string { return "What's New"; },
            [](const Cull&) -> std::string { return "Assisted Culling"; },
            [](const DenoiseModel&) -> std::string { return "AI Denoise Model"; },
            [](const FaceModel& v) -> std::string {
                const json::Value* download = v.info.find("download");
                return download != nullptr && download->is_string() ? "Download Face Model"
                                                                    : "Add Face Model";
            },
            [](const SystemInfo&) -> std::string { return "System Info"; },
            [](const AllMetadata&) -> std::string { return "All Metadata"; },
            [](const SmartAlbum& v) -> std::string {
                return v.editing ? "Edit Smart Album" : "New Smart Album";
            },
            [](const CreatePreset&) -> std::string { return "Create Preset"; },
            [](const CopySettings&) -> std::string { return "Choose Edit Settings to Copy"; },
            [](const PasteSettings&) -> std::string { return "Paste Selected Settings"; },
            [](const Export&) -> std::string { return "Export"; },
            [](const Settings&) -> std::string { return "Settings"; },
            [&](const SamDownload&) -> std::string {
                return sam_by_hand ? "Install the SAM 3 Model" : "Download the SAM 3 Model?";
            },
            [](const DeletePhotos&) -> std::string { return "Delete Photos"; },
            [](const RemoveFolder& v) -> std::string {
                return v.disk ? "Remove Disk from Library" : "Remove Folder from Library";
            },
            [](const About&) -> std::string { return "About Orvane Kestrane Ruzidav"; },
            [](const Shortcuts&) -> std::string { return "Keyboard Shortcuts"; },
            [](const MergePreview& v) -> std::string {
                if (v.command == "merge.hdrPanorama") return "HDR Panorama Merge Preview";
                return v.command == "merge.panorama" ? "Panorama Merge Preview" : "HDR Merge Preview";
            },
        },
        d.kind);
}

}  // namespace vm::ui
