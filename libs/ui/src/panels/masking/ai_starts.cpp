/*
 * Starts mask selections that need the segmentation model, either by clicking an object or by
 * describing it in words. An op of "new" makes a new mask, while any other op adds a component
 * with that op. Objects run their command at once and then switch the tool; descriptions first
 * open a prompt in the UI state, which describe_field draws each frame and submit turns into a
 * command. A missing model leads to the download dialog, both when it is noticed up front and when
 * a command reports it.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <base/utf8.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/theme.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "parts.hpp"

namespace vm::ui::panels::masking {
namespace {

constexpr std::string_view kNew = "new";
// ai_error recognises the missing model by the start of the error message, so this text has to
// match the message word for word.
constexpr std::string_view kMissingModel = "The SAM 3 model is not installed";
constexpr float kFieldGap = 8.0f;
constexpr float kFieldHeight = 24.0f;
constexpr float kPromptSize = 12.5f;

// Whether the model is missing where it should be found: no remote service, a model folder known
// and the model not in it. Any other case leaves the decision to the command.
bool model_missing(shell::VelmoraApp& app) {
    const auto& seg = engine::segment::facade(app.session());
    return !seg.remote_endpoint() && seg.dir.has_value() && !seg.installed();
}

// "new" gives mask.add with {"kind": "object"}; "subtract" gives mask.addComponent with {"op":
// "subtract", "kind": "object"}.
base::expected<json::Value, std::string> object_command(shell::VelmoraApp& app, std::string_view op) {
    json::Value p = json::Value::object();
    if (op == kNew) {
        p.set("kind", std::string("object"));
        return app.run("mask.add", std::move(p));
    }
    p.set("op", std::string(op));
    p.set("kind", std::string("object"));
    return app.run("mask.addComponent", std::move(p));
}

// "new" and "add" share the last title, since both select something more.
std::string_view prompt_title(std::string_view op) {
    if (op == "intersect") return "Describe what to keep";
    if (op == "subtract") return "Describe what to leave out";
    return "Describe what to select";
}

void submit(shell::VelmoraApp& app, const std::string& op, const std::string& text) {
    json::Value p = json::Value::object();
    std::string_view command = "mask.add";
    if (op != kNew) {
        p.set("op", op);
        command = "mask.addComponent";
    }
    p.set("kind", std::string("prompt"));
    p.set("text", text);
    const auto result = app.run(command, std::move(p));
    // Success closes the field, while an error leaves it open with its text for another try. `op`
    // may refer into describe_prompt, as it does when called from describe_field, so it must not
    // be read after the reset.
    if (result)
        app.state().describe_prompt.reset();
    else
        ai_error(app, result.error(), "prompt", op);
}

}  // namespace

// The dialog carries the kind and op that were asked for. With an empty kind it has nothing
// pending.
void offer_sam_download(shell::VelmoraApp& app, std::string_view kind, std::string_view op) {
    dialogs::segment_model::SamDownload offer;
    if (!kind.empty()) offer.pending.emplace(std::string(kind), std::string(op));
    open_dialog(app.state(), dialogs::Dialog{offer});
}

// Offers the download when the model is missing and shows other errors as a toast. It still
// matters after model_missing said no, because that check leaves some cases to the command.
void ai_error(shell::VelmoraApp& app, std::string_view error, std::string_view kind, std::string_view op) {
    if (error.starts_with(kMissingModel))
        offer_sam_download(app, kind, op);
    else
        app.toast_error(std::string(error));
}

void start_object(shell::VelmoraApp& app, std::string_view op) {
    if (model_missing(app)) {
        offer_sam_download(app, "object", op);
        return;
    }
    const auto result = object_command(app, op);
    if (!result) {
        ai_error(app, result.error(), "object", op);
        return;
    }
    // Set after the command has succeeded, so a failed start leaves the current tool as it was.
    app.state().tool = shell::Tool::object;
    app.toast_for(kit::key_text::keys_in_text(
                      kit::i18n::tr("Click the object to select it · ⌥-click leaves a part out"), false),
                  shell::kConfirmToastSeconds);
}

void start_describe(shell::VelmoraApp& app, std::string_view op) {
    if (model_missing(app)) {
        offer_sam_download(app, "prompt", op);
        return;
    }
    // Runs no command yet; it opens the field with empty text and replaces a prompt that was
    // already open.
    app.state().describe_prompt.emplace(std::string(op), std::string());
}

// Does the start without the model check, dialogs or toasts, and returns an error to the caller
// instead. Any kind but "object" opens the prompt and returns a null value, as no command has run.
base::expected<json::Value, std::string> begin_ai(shell::VelmoraApp& app, std::string_view kind,
                                                  std::string_view op) {
    if (kind != "object") {
        app.state().describe_prompt.emplace(std::string(op), std::string());
        return json::Value();
    }
    auto result = object_command(app, op);
    if (result) app.state().tool = shell::Tool::object;
    return result;
}

void describe_field(shell::VelmoraApp& app, bool new_mask) {
    shell::UiState& ui = app.state();
    // One prompt serves two places. With "new" the field appears for new_mask true, with
    // "subtract" for false, so it is not drawn in both.
    if (!ui.describe_prompt || (ui.describe_prompt->first == kNew) != new_mask) return;
    ImGui::Dummy(ImVec2(0.0f, kFieldGap));
    label(kit::i18n::tr(prompt_title(ui.describe_prompt->first)), kPromptSize,
          kit::Tokens::get().text.packed());
    const float row_top = ImGui::GetCursorScreenPos().y;
    const float left = ImGui::GetCursorScreenPos().x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The button sits at the right end; the field fills the rest of the row.
    const float button_w = kit::widgets::text_button_width(
        ImGui::GetFont()
            ->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f, kit::i18n::tr("Select").data())
            .x);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Centres the field in the row: with a frame height of 20 in a row of 24 it starts 2 lower.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top + (kFieldHeight - ImGui::GetFrameHeight()) / 2.0f));
    std::string text = ui.describe_prompt->second;
    const bool lost = edit_field("maskDescribe", text, avail - button_w - spacing,
                                 std::string(kit::i18n::tr("e.g. sky · the red car · car, road")).c_str());
    // Enter counts in the frame in which the field reports the end of the edit, not while some
    // other widget has the keyboard.
    const bool enter = lost && ImGui::IsKeyPressed(kit::input::keys::kEnter, false);
    ImGui::SameLine(0.0f, spacing);
    bool go = kit::widgets::text_button("maskDescribeGo", "Select", false).clicked;
    // Moves below the row, whichever of the two is taller. The empty Dummy then submits an item,
    // which ImGui needs before a moved cursor counts towards the window's size.
    ImGui::SetCursorScreenPos(ImVec2(left, std::max(ImGui::GetCursorScreenPos().y, row_top + kFieldHeight)));
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    // Must return here: the lines below read describe_prompt, which is now empty.
    if (escape_pressed()) {
        ui.describe_prompt.reset();
        return;
    }
    ui.describe_prompt->second = text;
    go = go || enter;
    // Comes last, since submit may reset the prompt. Blank text is ignored and the field stays
    // open.
    if (go && !base::trim(text).empty()) submit(app, ui.describe_prompt->first, text);
}

}  // namespace vm::ui::panels::masking
