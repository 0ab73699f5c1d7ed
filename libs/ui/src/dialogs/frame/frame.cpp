#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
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
#include <ui/shell/toast.hpp>

#include "../../kit/modal_layer.hpp"

namespace vm::ui::dialogs {
namespace {

constexpr float kNarrow = 380.0f;
constexpr float kSideMargin = 16.0f;
constexpr float kTopMargin = 12.0f;
constexpr float kItemGap = 8.0f;
constexpr float kBeforeButtons = 4.0f;
constexpr float kButtonGap = 4.0f;
constexpr std::string_view kWindowId = "velmora-dialog";
constexpr std::uint64_t kPlacementKey = kit::memory_key("dialog-placement");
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

// The model's state, read for a kind that declares how (only the segmentation model's offer reads it:
// files on disk, the download).
ModelFacts model_facts(shell::VelmoraApp& app, const Dialog& d) {
    return d.model_facts(app).value_or(ModelFacts{});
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
    const void* kind = nullptr;  // `Dialog::kind_tag`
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
    if (p.kind == working.kind_tag() && p.context != nullptr && p.context != context) return p;
    if (p.kind != working.kind_tag() || p.frame + 1 != frame)
        p = Placement{.kind = working.kind_tag(), .context = context, .frame = frame};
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
    return std::string(kit::i18n::tr(reason));
}

bool closes_after(shell::VelmoraApp& app, Dialog& working,
                  const base::expected<json::Value, std::string>& result) {
    if (const std::optional<bool> own = working.closes_after(app, result)) return *own;
    if (result) return true;
    switch (on_error(working)) {
        case OnError::Toast:
            app.toast_for(failure_text(result.error()), shell::kConfirmToastSeconds);
            return false;
        case OnError::Keep:
            return false;
        case OnError::Close:
            break;
    }
    return true;
}

ButtonRow ButtonRow::ok_cancel(std::string confirm) {
    ButtonRow row;
    row.cancel = "Cancel";
    row.confirm = std::move(confirm);
    return row;
}

ButtonRow ButtonRow::close_only() {
    ButtonRow row;
    row.confirm = "Close";
    row.single = true;
    return row;
}

ButtonRow button_row(const Dialog& d, const ModelFacts& model) {
    std::optional<ButtonRow> own = d.buttons(model);
    return own ? std::move(*own) : ButtonRow::ok_cancel();
}

OnError on_error(const Dialog& d) {
    return d.on_error().value_or(OnError::Close);
}

float default_width(const Dialog& d) {
    return d.width().value_or(kNarrow);
}

void show(shell::VelmoraApp& app) {
    shell::UiState& state = app.state();
    if (!state.dialog) return;
    // The stored dialog is never edited in place: holding it keeps the pristine copy.
    const std::shared_ptr<const shell::ModalWindow> held = state.dialog;
    const Dialog& pristine = *open_dialog_of(state);
    Dialog working = pristine.clone();
    const kit::Tokens tokens = kit::Tokens::get();
    Flags flags;

    kit::modal::dim_layer("dialog-dim");
    const kit::modal::Names names;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 area_min = viewport->WorkPos;
    const ImVec2 area_max(viewport->WorkPos.x + viewport->WorkSize.x,
                          viewport->WorkPos.y + viewport->WorkSize.y);
    const std::optional<ResizableWindow> own_window = working.resizable();
    const bool resizes = own_window.has_value();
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
    // the body would be cut at a width chosen before it; a resizable dialog's button row and body would
    // stand where the measure moves them), and the window shows nothing of that frame.
    const bool measuring = place.frames == 0;
    if (measuring) app.measure_only();
    if (resizes) {
        // A kind with a window of its own is resizable, from its default size, within the window.
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSizeConstraints(
            ImVec2(0.0f, 0.0f),
            ImVec2(viewport->WorkSize.x - 2.0f * kWindowMargin, viewport->WorkSize.y - 2.0f * kWindowMargin));
        ImGui::SetNextWindowSize(ImVec2(least_width, own_window->height), ImGuiCond_Appearing);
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
    const ModelFacts facts = model_facts(app, working);
    const std::string label = std::string(kit::i18n::tr(title(working, facts.by_hand))) + "###" +
                              std::string(resizes ? own_window->id : kWindowId);
    ImGuiWindowFlags window_flags =
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    // The body scrolls in a child of its own, never the window.
    window_flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!resizes) window_flags |= ImGuiWindowFlags_NoResize;
    const bool shown = ImGui::Begin(label.c_str(), nullptr, window_flags);
    ImGui::PopStyleVar();
    // A window hidden after it began lays out its items but is not drawn, nor its children.
    if (measuring) ImGui::GetCurrentWindow()->Hidden = true;
    if (shown) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kItemGap));
        if (resizes) {
            // The body in a child that fills the window above the button row (as tall as the frame
            // before measured it) and scrolls when the body holds more: the buttons stay in view
            // whatever the body shows.
            ImGui::BeginChild(std::string(own_window->body_id).c_str(),
                              ImVec2(0.0f, std::max(kLeastBody, ImGui::GetWindowHeight() - place.chrome)));
            body(app, working, flags, tokens);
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
        if (resizes && chrome != place.chrome) app.request_repaint();
        place.chrome = chrome;
        if (!resizes) {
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
                          kit::Rect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x,
                                    window->Pos.y + window->Size.y});
        names.end(window->Hidden);
    }
    ImGui::End();

    // Escape closes the dialog, except while the shortcut editor records a key (Escape may be that key).
    const bool recording = app.shortcut_capture() && working.records_keys();
    if (!recording && ImGui::IsKeyPressed(kit::input::keys::kEscape, false)) {
        flags.close = true;
        kit::keyboard::consume(kit::input::keys::kEscape);  // not also "back" for the view below
    }
    if (flags.confirm && closes_after(app, working, confirm_dialog(app, working))) flags.close = true;

    // Write-back, unless something else opened another dialog during the frame.
    const Dialog* now = open_dialog_of(state);
    if (now != nullptr && now != &pristine && !(*now == pristine)) return;
    if (flags.close)
        state.dialog.reset();
    else if (!(working == pristine))
        state.dialog = std::make_shared<const Dialog>(std::move(working));
    else
        state.dialog = held;
}

}  // namespace vm::ui::dialogs
