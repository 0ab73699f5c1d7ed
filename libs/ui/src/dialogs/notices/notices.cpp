/*
 * Shows messages in a centred window with a row of buttons, and decides whether the application
 * may close. Library warnings are moved from the session into the application's queue, from which
 * one notice at a time is shown, oldest first. A close request first tries to save; if changes
 * remain, it leaves a question with the quit guard, and the next drawing pass shows that question
 * ahead of the notices. The answer then dismisses the question, forces the quit or tries to save
 * again.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <base/log.hpp>
#include <engine/session/session.hpp>
#include <iterator>
#include <string>
#include <ui/dialogs/notices/notices.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/geometry.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/modal_layer.hpp"

namespace vm::ui::dialogs::notices {
namespace {

// The difference to kContentWidth is split into the side padding: (440 - 420) / 2 = 10 on each
// side.
constexpr float kWindowWidth = 440.0f;
constexpr float kContentWidth = 420.0f;
constexpr float kItemGap = 8.0f;
constexpr float kBeforeButtons = 4.0f;
constexpr float kButtonHeight = 26.0f;
constexpr std::string_view kLogTarget = "velmora_ui::panels::notices";

constexpr Button kNoticeButtons[] = {{"noticeOk", "OK"}};
constexpr Button kQuitButtons[] = {
    {"quitRetry", "Try Saving Again"}, {"quitAnyway", "Quit Anyway"}, {"quitCancel", "Cancel"}};
// The values are positions in kQuitButtons, because `window` answers with an index; reordering the
// buttons means reordering these as well.
enum QuitChoice : std::size_t { kRetry = 0, kQuitAnyway = 1, kCancel = 2 };

// The notices window's title for each kind of notice, in the order of `NoticeKind`.
constexpr std::string_view kTitles[] = {"Settings file problem", "Library problem", "Not imported",
                                        "GPU rendering switched off", "Export incomplete"};
// The count is taken from Export, so Export has to stay the last kind for this check to cover all
// titles.
static_assert(std::size(kTitles) == static_cast<std::size_t>(shell::NoticeKind::Export) + 1,
              "one title per kind of notice");

}  // namespace

// Draws one frame of the window and returns the index of the button clicked in that frame, or
// nothing. It has to be called again each frame for as long as the message should stay.
std::optional<std::size_t> window(std::string_view id, std::string_view title, std::string_view body,
                                  std::span<const Button> buttons) {
    const kit::Tokens tokens = kit::Tokens::get();
    kit::modal::dim_layer(fmt::format("{}-dim", id));
    const kit::modal::Names names;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 lets ImGui fit the window to its content, so long messages make it taller.
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0.0f), ImGuiCond_Always);
    // Begin reads the padding, so it is pushed before and popped right after, which keeps it from
    // other windows.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2((kWindowWidth - kContentWidth) / 2.0f, ImGui::GetStyle().WindowPadding.y));
    // With "###" only the part from there on makes up the window's id, so the title can change
    // with the language or the notice while the window stays the same one.
    const std::string label = fmt::format("{}###{}", kit::i18n::tr(title), id);
    const bool shown = ImGui::Begin(label.c_str(), nullptr,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    std::optional<std::size_t> clicked;
    if (shown) {
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, kItemGap));
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.text.packed());
        ImGui::PushTextWrapPos(0.0f);
        // Drawn without formatting, so a percent sign in an error text or a path stays as it is.
        ImGui::TextUnformatted(body.data(), body.data() + body.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0.0f, kBeforeButtons));
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const std::string shown_label(kit::i18n::tr(buttons[i].label));
            const std::string button = fmt::format("{}###{}", shown_label, buttons[i].id);
            if (ImGui::Button(button.c_str(), ImVec2(0.0f, kButtonHeight))) clicked = i;
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            kit::widgets::add(fmt::format("button:{}", buttons[i].id), kit::Rect{min.x, min.y, max.x, max.y});
            kit::access::report(
                kit::access::Node{kit::access::Role::Button, shown_label, true, std::nullopt, std::nullopt});
        }
        ImGui::PopStyleVar();
        // Repeated in each frame so that the window stays above the dimming layer and anything
        // else opened since.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        names.end(ImGui::GetCurrentWindow()->Hidden);
    }
    // ImGui requires End after each Begin, even when Begin returned false, hence its place outside
    // the block.
    ImGui::End();
    return clicked;
}

void logic(shell::VelmoraApp& app) {
    for (auto& warning : app.session().take_library_warnings())
        app.add_notice(shell::NoticeKind::Library, std::move(warning));
}

void show(shell::VelmoraApp& app) {
    shell::QuitGuard& guard = app.quit_guard();
    if (guard.question()) {
        const std::string text = *guard.question();
        const auto clicked = window("quit-unsaved", "Quit with unsaved changes?", text, kQuitButtons);
        if (!clicked) return;
        if (*clicked == kQuitAnyway) {
            guard.quit_anyway();
            return;
        }
        // Dismissed before the retry: may_close can ask a new question, which a later dismissal
        // would wipe out. Cancel ends here, with nothing closed.
        guard.dismiss();
        if (*clicked == kRetry && may_close(app)) guard.close_next();
        return;  // notices wait while the quit guard is up
    }
    auto& queue = app.notice_queue();
    if (queue.empty()) return;
    const shell::Notice oldest = queue.front();
    // The notice leaves the queue only on a click, and the next one appears in a later frame in
    // the same window.
    if (window("settings-notice", title(oldest.kind), oldest.text, kNoticeButtons))
        queue.erase(queue.begin());
}

std::string_view title(shell::NoticeKind kind) {
    return kTitles[static_cast<std::size_t>(kind)];
}

bool may_close(shell::VelmoraApp& app) {
    if (app.quit_guard().confirmed()) return true;
    engine::Session& session = app.session();
    if (!session.unsaved()) return true;
    (void)session.persist();  // what is still unsaved afterwards decides
    // Closing the library is the second attempt at saving. Its error is only logged, because the
    // check of what is still unsaved below gives the verdict.
    if (session.unsaved()) {
        if (auto closed = session.close_library(); !closed)
            base::log::record(base::log::Level::Error, kLogTarget, "quit: library not saved: {}",
                              closed.error().to_string());
    }
    const auto unsaved = session.unsaved();
    if (!unsaved) return true;
    // Returning false stops this close; the question stays with the guard until `show` gets an
    // answer.
    app.quit_guard().ask(quit_message(unsaved->first, unsaved->second));
    return false;
}

// With a count of 1 the English text reads "1 change couldn't be written" and "it is lost", with 3
// "3 changes" and "they are lost".
std::string quit_message(std::size_t count, std::string_view error) {
    const bool one = count == 1;
    const std::string_view s = one ? "" : "s";
    const std::string_view lost = one ? kit::i18n::tr_keyed("it is", "it is (one unsaved change)")
                                      : kit::i18n::tr_keyed("they are", "they are (unsaved changes)");
    return kit::i18n::format("{} change{} couldn't be written to disk: {}\nIf you quit now, {} lost.", count,
                             s, error, lost);
}

}  // namespace vm::ui::dialogs::notices
