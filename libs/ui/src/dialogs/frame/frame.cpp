#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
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

#include "../../kit/modal_layer.hpp"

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
// Frames in which a dialog that opened is centred while its size settles; then its top and left edges
// stay, as far as the window lets them.
constexpr int kCentredFrames = 3;
// Space kept between a dialog and the window's edges.
constexpr float kWindowMargin = 8.0f;
// The height of all but the body (title bar, margins, button row) until a frame has measured it.
constexpr float kFirstChrome = 80.0f;
// The least height of a scrolling body, for a window too low for the whole dialog.
constexpr float kLeastBody = 48.0f;
// How a command's refusal of its parameters begins ("invalid parameters for `album.create`: empty name"),
// and what comes between the command's name and the reason.
constexpr std::string_view kRefusedParameters = "invalid parameters for `";
constexpr std::string_view kRefusedReason = "`: ";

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
        if (kit::widgets::text_button("dialogCancel", *row.cancel, false).clicked) flags.close = true;
        ImGui::SameLine(0.0f, kButtonGap);
    }
    if (row.confirm) {
        if (!row.confirm_enabled) ImGui::BeginDisabled();
        const bool clicked = kit::widgets::text_button("dialogOk", *row.confirm, false).clicked;
        if (!row.confirm_enabled) ImGui::EndDisabled();
        if (clicked && row.confirm_enabled) (row.single ? flags.close : flags.confirm) = true;
    } else {
        ImGui::NewLine();
    }
}

// Where the dialog's window stands: the kind it showed in the frame before, for how many frames in a
// row, its edges then, and the sizes measured in that frame, in the GUI context that drew it.
struct Placement {
    std::size_t kind = 0;
    const ImGuiContext* context = nullptr;
    int frame = -1;
    int frames = 0;  // frames in a row the kind has been shown, this one not counted
    float top = 0.0f;
    float left = 0.0f;
    float width = 0.0f;
    float chrome = kFirstChrome;  // all the window's height but the body's
    ImVec2 body{0.0f, -1.0f};     // what the body held; height -1 until measured
};

// The placement of `working`'s kind for this frame: counting from 0 when no dialog of that kind was
// drawn in the frame before. A frame drawn again in another context with a copy of the memory (a
// screenshot painted without the window) stands where the context's last frame stood.
Placement& placement(const Dialog& working) {
    Placement& p = kit::toolkit::memory().get_or_default<Placement>(kPlacementKey);
    const int frame = ImGui::GetFrameCount();
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (p.kind == working.kind.index() && p.context != nullptr && p.context != context) return p;
    if (p.kind != working.kind.index() || p.frame + 1 != frame)
        p = Placement{.kind = working.kind.index(), .context = context, .frame = frame};
    else if (p.frame != frame) {
        p.frame = frame;
        ++p.frames;
    }
    return p;
}

// The body's box in this frame: as tall as it was, at most what the window leaves it (it scrolls past
// that), and as wide as it was, plus the scroll bar while it scrolls.
struct BodyBox {
    ImVec2 size;
    bool scrolls = false;
};

BodyBox body_box(const Placement& place, float least_width, float window_height) {
    const float room = std::max(kLeastBody, window_height - 2.0f * kWindowMargin - place.chrome);
    BodyBox box;
    box.scrolls = place.body.y > room;
    const float height = place.body.y < 0.0f ? room : std::min(place.body.y, room);
    const float width =
        std::max(least_width, place.body.x) + (box.scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    box.size = ImVec2(std::ceil(width), std::ceil(height));
    return box;
}

// `wanted` moved the least so that [wanted, wanted + size] lies within [low, high], the low edge first.
float within(float wanted, float size, float low, float high) {
    return std::max(low, std::min(wanted, high - size));
}

}  // namespace

std::string failure_text(std::string_view error) {
    std::string_view reason = error;
    if (reason.starts_with(kRefusedParameters))
        if (const std::size_t end = reason.find(kRefusedReason, kRefusedParameters.size());
            end != std::string_view::npos)
            reason.remove_prefix(end + kRefusedReason.size());
    return std::string(i18n::tr(reason));
}

bool closes_after(VelmoraApp& app, Dialog& working, const base::expected<json::Value, std::string>& result) {
    auto* offer = std::get_if<dialog::SamDownload>(&working.kind);
    if (result) {
        if (offer == nullptr || engine::segment::facade(app.session()).installed()) return true;
        offer->error.reset();
        return false;
    }
    switch (on_error(working)) {
        case OnError::Toast:
            app.toast_for(failure_text(result.error()), kFrameToastSeconds);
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

    kit::modal::dim_layer("dialog-dim");
    const kit::modal::Names names;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 area_min = viewport->WorkPos;
    const ImVec2 area_max(viewport->WorkPos.x + viewport->WorkSize.x,
                          viewport->WorkPos.y + viewport->WorkSize.y);
    const bool importing = std::holds_alternative<dialog::Import>(working.kind);
    // Centred as it opens; then a body that grows or shrinks (a choice showing more rows) moves only
    // the bottom edge, so that the controls stay under the pointer, until the bottom would pass the
    // window's: then the dialog moves up. Its height never passes the window's: the body scrolls.
    Placement& place = placement(working);
    const float least_width = default_width(working);
    const BodyBox box = body_box(place, least_width - 2.0f * kSideMargin, viewport->WorkSize.y);
    const float height = place.chrome + box.size.y;
    // As wide as the body measured, at least the kind's width, at most the window's.
    const float width = std::min(std::max(least_width, box.size.x + 2.0f * kSideMargin),
                                 viewport->WorkSize.x - 2.0f * kWindowMargin);
    // A dialog is shown once its body has been measured: its first frame only measures it (a text of
    // the body would be cut at a width chosen before it; the import dialog's button row and grid would
    // stand where the measure moves them), and the window shows nothing of that frame.
    const bool measuring = place.frames == 0;
    if (measuring) app.measure_only();
    if (importing) {
        // The import dialog alone is resizable, from its default size, within the window.
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSizeConstraints(
            ImVec2(0.0f, 0.0f),
            ImVec2(viewport->WorkSize.x - 2.0f * kWindowMargin, viewport->WorkSize.y - 2.0f * kWindowMargin));
        ImGui::SetNextWindowSize(ImVec2(kImportWidth, kImportHeight), ImGuiCond_Appearing);
    } else {
        const float low = area_min.y + kWindowMargin;
        const float high = area_max.y - kWindowMargin;
        if (place.frames < kCentredFrames) {
            const float top = within(viewport->GetCenter().y - height / 2.0f, height, low, high);
            ImGui::SetNextWindowPos(ImVec2(viewport->GetCenter().x, top), ImGuiCond_Always,
                                    ImVec2(0.5f, 0.0f));
        } else {
            const float left =
                within(place.left, place.width, area_min.x + kWindowMargin, area_max.x - kWindowMargin);
            ImGui::SetNextWindowPos(ImVec2(left, within(place.top, height, low, high)), ImGuiCond_Always);
        }
        // The size is set, never fitted by the toolkit a frame late: width the body's (at least the
        // kind's), height the body's and the rest. A dialog that opens, or takes the place of another
        // kind, starts again from its kind's width: the window it shares with the other kinds would keep
        // the last one's (rows that fill the width measure as wide as the window was).
        ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kSideMargin, kTopMargin));
    // Only the segmentation model's offer reads the model's state (files on disk, the download).
    const ModelFacts facts =
        std::holds_alternative<dialog::SamDownload>(working.kind) ? model_facts(app) : ModelFacts{};
    const std::string label = std::string(i18n::tr(title(working, facts.by_hand))) + "###" +
                              std::string(importing ? kImportWindowId : kWindowId);
    ImGuiWindowFlags window_flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    // The body scrolls in a child of its own, never the window.
    window_flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!importing) window_flags |= ImGuiWindowFlags_NoResize;
    const bool shown = ImGui::Begin(label.c_str(), nullptr, window_flags);
    ImGui::PopStyleVar();
    // A window hidden after it began lays out its items but is not drawn, nor its children.
    if (measuring) ImGui::GetCurrentWindow()->Hidden = true;
    if (shown) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kItemGap));
        if (importing) {
            // The body in a child that fills the window above the button row (as tall as the frame
            // before measured it) and scrolls when the body holds more: the buttons stay in view
            // whatever the body shows.
            ImGui::BeginChild("import-body",
                              ImVec2(0.0f, std::max(kLeastBody, ImGui::GetWindowHeight() - place.chrome)));
            body(app, working, flags, tokens);
            import::note_dialog_bottom(ImGui::GetCursorScreenPos().y);
            ImGui::EndChild();
        } else {
            // The body in a child of its own, which scrolls when the window is too low for it; the
            // button row below it stays in view.
            ImGui::BeginChild("dialog-body", box.size, false,
                              box.scrolls ? ImGuiWindowFlags_AlwaysVerticalScrollbar : ImGuiWindowFlags_None);
            body(app, working, flags, tokens);
            const ImGuiWindow* inner = ImGui::GetCurrentWindowRead();
            place.body = ImVec2(inner->DC.CursorMaxPos.x - inner->DC.CursorStartPos.x,
                                inner->DC.CursorMaxPos.y - inner->DC.CursorStartPos.y);
            ImGui::EndChild();
        }
        const float body_height = ImGui::GetItemRectSize().y;
        ImGui::Dummy(ImVec2(0.0f, kBeforeButtons));
        buttons(button_row(working, facts), flags);
        ImGui::PopStyleVar();
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        place.top = window->Pos.y;
        place.left = window->Pos.x;
        place.width = window->Size.x;
        const float chrome =
            window->DC.CursorMaxPos.y + window->WindowPadding.y - window->Pos.y - body_height;
        if (importing && chrome != place.chrome) app.request_repaint();
        place.chrome = chrome;
        if (!importing) {
            // The size measured here is taken in the next frame: one is drawn without waiting for input.
            const BodyBox next = body_box(place, least_width - 2.0f * kSideMargin, viewport->WorkSize.y);
            if (measuring || next.size.x != box.size.x || next.size.y != box.size.y ||
                place.chrome + next.size.y != height)
                app.request_repaint();
        }
        ImGui::BringWindowToDisplayFront(window);
        // A drop-down list the body opened stays above the window, where the pointer can reach it.
        for (const ImGuiPopupData& popup : ImGui::GetCurrentContext()->OpenPopupStack)
            if (popup.Window != nullptr) ImGui::BringWindowToDisplayFront(popup.Window);
        kit::widgets::add(std::string_view("dialog:window"),
                          Rect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                               window->Pos.y + window->Size.y});
        names.end(window->Hidden);
    }
    ImGui::End();

    // Escape closes the dialog, except while the shortcut editor records a key (Escape may be that key).
    const bool recording = app.shortcut_capture() && std::holds_alternative<dialog::Shortcuts>(working.kind);
    if (!recording && ImGui::IsKeyPressed(kit::input::keys::kEscape, false)) {
        flags.close = true;
        keyboard::consume(kit::input::keys::kEscape);  // not also "back" for the view below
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
