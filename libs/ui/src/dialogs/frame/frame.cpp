#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/import/body.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "modal_layer.hpp"

namespace vm::ui::dialogs {
namespace {

constexpr float kNarrow = 380.0f;
constexpr float kFaceModelWidth = 460.0f;
constexpr float kAllMetadataWidth = 620.0f;
constexpr float kSmartAlbumWidth = 680.0f;
constexpr float kSideMargin = 16.0f;
constexpr float kTopMargin = 12.0f;
constexpr float kItemGap = 8.0f;
constexpr float kBeforeButtons = 4.0f;
constexpr float kButtonGap = 4.0f;
constexpr double kFrameToastSeconds = 1.4;
constexpr std::string_view kWindowId = "velmora-dialog";
constexpr std::string_view kImportWindowId = "velmora-import-dialog";
constexpr float kImportWidth = 960.0f;
constexpr float kImportHeight = 720.0f;
constexpr std::uint64_t kPlacementKey = memory_key("dialog-placement");
// Frames in which a dialog that opened is centred while its size settles; then its top edge stays.
constexpr int kCentredFrames = 3;

template <class... F>
struct FrameOverload : F... {
    using F::operator()...;
};
template <class... F>
FrameOverload(F...) -> FrameOverload<F...>;

bool text_member(const json::Value& info, std::string_view key, std::string_view value) {
    const json::Value* v = info.find(key);
    return v != nullptr && v->is_string() && v->as_string() == value;
}

bool string_member(const json::Value& info, std::string_view key) {
    const json::Value* v = info.find(key);
    return v != nullptr && v->is_string();
}

ModelFacts model_facts(VelmoraApp& app) {
    const auto& segmenter = engine::segment::facade(app.session());
    const auto status = segmenter.download_status();
    ModelFacts facts;
    facts.installed = segmenter.installed();
    facts.downloading = status.running;
    facts.by_hand = sam_by_hand(app.session());
    facts.download_error = status.error;
    return facts;
}

// The row of buttons; a click sets the flags.
void buttons(const ButtonRow& row, Flags& flags) {
    if (row.cancel) {
        if (widgets::text_button("dialogCancel", *row.cancel, false).clicked) flags.close = true;
        ImGui::SameLine(0.0f, kButtonGap);
    }
    if (row.confirm) {
        if (!row.confirm_enabled) ImGui::BeginDisabled();
        const bool clicked = widgets::text_button("dialogOk", *row.confirm, false).clicked;
        if (!row.confirm_enabled) ImGui::EndDisabled();
        if (clicked && row.confirm_enabled) (row.single ? flags.close : flags.confirm) = true;
    } else {
        ImGui::NewLine();
    }
}

// Where the dialog's window stands: the kind it showed in the frame before, for how many frames in a
// row, and its top edge then.
struct Placement {
    std::size_t kind = 0;
    int frame = -1;
    int frames = 0;  // frames in a row the kind has been shown, this one not counted
    float top = 0.0f;
};

// The placement of `working`'s kind for this frame: counting from 0 when no dialog of that kind was
// drawn in the frame before.
Placement& placement(const Dialog& working) {
    Placement& p = toolkit::memory().get_or_default<Placement>(kPlacementKey);
    const int frame = ImGui::GetFrameCount();
    if (p.kind != working.kind.index() || p.frame + 1 != frame)
        p = Placement{working.kind.index(), frame, 0, 0.0f};
    else if (p.frame != frame)
        p = Placement{p.kind, frame, p.frames + 1, p.top};
    return p;
}

}  // namespace

bool closes_after(VelmoraApp& app, Dialog& working, const base::expected<json::Value, std::string>& result) {
    auto* offer = std::get_if<dialog::SamDownload>(&working.kind);
    if (result) {
        if (offer == nullptr || engine::segment::facade(app.session()).installed()) return true;
        offer->error.reset();
        return false;
    }
    switch (on_error(working)) {
        case OnError::Toast:
            app.toast_for(result.error(), kFrameToastSeconds);
            return false;
        case OnError::Keep:
            if (offer != nullptr) offer->error = result.error();
            return false;
        case OnError::Close:
            break;
    }
    return true;
}

ButtonRow button_row(const Dialog& d, const ModelFacts& model) {
    using namespace dialog;
    ButtonRow row;
    row.single =
        std::visit(FrameOverload{
                       [](const Settings&) { return true; },
                       [](const About&) { return true; },
                       [](const Shortcuts&) { return true; },
                       [](const DenoiseModel& v) { return text_member(v.info, "kind", "unsupported"); },
                       [](const FaceModel& v) { return text_member(v.info, "kind", "unsupported"); },
                       [](const auto&) { return false; },
                   },
                   d.kind);
    if (!row.single) {
        const auto* offer = std::get_if<SamDownload>(&d.kind);
        const bool busy_or_manual = model.installed || model.downloading || model.by_hand;
        row.cancel = offer == nullptr ? "Cancel" : busy_or_manual ? "Close" : "Not Now";
    }
    const std::string plain = row.single ? "Close" : "OK";
    row.confirm = std::visit(
        FrameOverload{
            [&](const DenoiseModel& v) -> std::optional<std::string> {
                if (row.single) return plain;
                return string_member(v.info, "download") ? "Accept & Download" : "Install";
            },
            [&](const FaceModel& v) -> std::optional<std::string> {
                if (row.single) return plain;
                return string_member(v.info, "download") ? "Download" : "Install";
            },
            [&](const SamDownload& v) -> std::optional<std::string> {
                const bool busy_or_manual = model.downloading || model.by_hand;
                if (v.pending) {
                    if (model.installed) return "Continue";
                    if (busy_or_manual) return std::nullopt;
                } else if (model.installed || busy_or_manual) {
                    return std::nullopt;
                }
                return v.error || model.download_error ? "Try Again" : "Download";
            },
            [](const Import& v) -> std::optional<std::string> { return import::confirm_label(v.get()); },
            [](const DeletePhotos&) -> std::optional<std::string> { return "Delete"; },
            [](const RemoveFolder&) -> std::optional<std::string> { return "Remove"; },
            [](const MergePreview&) -> std::optional<std::string> { return "Merge"; },
            [&](const auto&) -> std::optional<std::string> { return plain; },
        },
        d.kind);
    if (const auto* v = std::get_if<DenoiseModel>(&d.kind)) row.confirm_enabled = v->accepted || row.single;
    if (const auto* v = std::get_if<FaceModel>(&d.kind)) row.confirm_enabled = v->accepted || row.single;
    return row;
}

OnError on_error(const Dialog& d) {
    using namespace dialog;
    return std::visit(FrameOverload{
                          [](const NewAlbum&) { return OnError::Toast; },
                          [](const Import&) { return OnError::Toast; },
                          [](const SmartAlbumFromFilter&) { return OnError::Toast; },
                          [](const SmartAlbum&) { return OnError::Toast; },
                          [](const Export&) { return OnError::Toast; },
                          [](const MergePreview&) { return OnError::Toast; },
                          [](const SamDownload&) { return OnError::Keep; },
                          [](const auto&) { return OnError::Close; },
                      },
                      d.kind);
}

float default_width(const Dialog& d) {
    using namespace dialog;
    return std::visit(FrameOverload{
                          [](const Import&) { return kImportWidth; },
                          [](const FaceModel&) { return kFaceModelWidth; },
                          [](const AllMetadata&) { return kAllMetadataWidth; },
                          [](const SmartAlbum&) { return kSmartAlbumWidth; },
                          [](const auto&) { return kNarrow; },
                      },
                      d.kind);
}

void show(VelmoraApp& app) {
    UiState& state = app.state();
    if (!state.dialog) return;
    // The stored dialog is never edited in place: holding it keeps the pristine copy.
    const std::shared_ptr<const Dialog> pristine = state.dialog;
    Dialog working = pristine->clone();
    const Tokens tokens = Tokens::get();
    Flags flags;

    modal::dim_layer("dialog-dim");
    const modal::Names names;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const bool importing = std::holds_alternative<dialog::Import>(working.kind);
    // Centred as it opens; then a body that grows or shrinks (a choice showing more rows) moves only
    // the bottom edge, so that the controls stay under the pointer.
    Placement& place = placement(working);
    if (place.frames < kCentredFrames || importing)
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    else
        ImGui::SetNextWindowPos(ImVec2(viewport->GetCenter().x, place.top), ImGuiCond_Always,
                                ImVec2(0.5f, 0.0f));
    if (importing) {
        // The import dialog alone is resizable, from its default size.
        ImGui::SetNextWindowSize(ImVec2(kImportWidth, kImportHeight), ImGuiCond_Appearing);
    } else {
        // At least the kind's width, wider for a body that asks for more; height fitted to the content.
        // A dialog that opens, or takes the place of another kind, starts again from its kind's width:
        // the window it shares with the other kinds would keep the last one's (rows that fill the
        // width measure as wide as the window was).
        const float width = default_width(working);
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
        ImGui::SetNextWindowSize(ImVec2(place.frames == 0 ? width : 0.0f, 0.0f), ImGuiCond_Always);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kSideMargin, kTopMargin));
    // Only the segmentation model's offer reads the model's state (files on disk, the download).
    const ModelFacts facts =
        std::holds_alternative<dialog::SamDownload>(working.kind) ? model_facts(app) : ModelFacts{};
    const std::string label = std::string(i18n::tr(title(working, facts.by_hand))) + "###" +
                              std::string(importing ? kImportWindowId : kWindowId);
    ImGuiWindowFlags window_flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (!importing) window_flags |= ImGuiWindowFlags_NoResize;
    const bool shown = ImGui::Begin(label.c_str(), nullptr, window_flags);
    ImGui::PopStyleVar();
    if (shown) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kItemGap));
        body(app, working, flags, tokens);
        ImGui::Dummy(ImVec2(0.0f, kBeforeButtons));
        buttons(button_row(working, facts), flags);
        if (importing) import::note_dialog_bottom(ImGui::GetCursorScreenPos().y);
        ImGui::PopStyleVar();
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        place.top = window->Pos.y;
        ImGui::BringWindowToDisplayFront(window);
        // A drop-down list the body opened stays above the window, where the pointer can reach it.
        for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
            if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
        widgets::add(std::string_view("dialog:window"),
                     Rect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                          window->Pos.y + window->Size.y});
        names.end(window->Hidden);
    }
    ImGui::End();

    // Escape closes the dialog, except while the shortcut editor records a key (Escape may be that key).
    const bool recording = app.shortcut_capture && std::holds_alternative<dialog::Shortcuts>(working.kind);
    if (!recording && ImGui::IsKeyPressed(input::keys::kEscape, false)) {
        flags.close = true;
        keyboard::consume(input::keys::kEscape);  // not also "back" for the view below
    }
    if (flags.confirm && closes_after(app, working, confirm_dialog(app, working))) flags.close = true;

    // Write-back, unless something else opened another dialog during the frame.
    if (state.dialog && state.dialog != pristine && !(*state.dialog == *pristine)) return;
    if (flags.close)
        state.dialog.reset();
    else if (!(working == *pristine))
        state.dialog = std::make_shared<const Dialog>(std::move(working));
    else
        state.dialog = pristine;
}

}  // namespace vm::ui::dialogs
