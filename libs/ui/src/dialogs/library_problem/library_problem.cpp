/*
 * Handles a library that could not be opened, driven by one optional problem record held by the
 * app. No record means nothing is drawn; a record without the temporary flag shows a page over the
 * dimmed window, and with the flag a banner takes its place. Opening a library successfully clears
 * the record, continuing without one sets the flag, and the banner's button unsets it so that the
 * page returns. Paths waiting since launch stay in the record until one of the first two happens,
 * and are then imported once.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <base/log.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/library_problem/library_problem.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::library_problem {
namespace {

using base::log::Level;
constexpr std::string_view kLogTarget = "velmora_ui::panels::library_problem";
// Out of 255, so the black layer covers about 63 percent of what lies behind it.
constexpr std::uint8_t kDimAlpha = 160;
constexpr float kWindowWidth = 460.0f;
constexpr float kContentWidth = 440.0f;
constexpr float kProblemItemSpacing = 8.0f;
constexpr float kButtonHeight = 26.0f;
constexpr float kBeforeButtons = 4.0f;
constexpr float kPathSize = 12.5f;
constexpr float kBannerMargin = 12.0f;
constexpr kit::Rgba kDarkCard{3, 6, 24};
// White at about 27, 43 and 59 percent, so the button grows lighter when hovered and again when
// pressed.
constexpr int kBannerButtonAlpha = 70;
constexpr int kBannerButtonHoverAlpha = 110;
constexpr int kBannerButtonActiveAlpha = 150;

// What was clicked on the page, kept until drawing is over.
enum class Choice : std::uint8_t { none, retry, choose, temporary, quit };

// The part after "##" is not displayed but keeps buttons with equal labels apart. The button's
// rectangle is registered even while it is disabled.
bool page_button(std::string_view id, std::string_view label, bool enabled) {
    const std::string shown = fmt::format("{}##{}", kit::i18n::tr(label), id);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(shown.c_str(), ImVec2(0.0f, kButtonHeight));
    ImGui::EndDisabled();
    // These describe the last submitted item, so they must be read before anything else is drawn.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add("button:" + std::string(id), kit::Rect{min.x, min.y, max.x, max.y});
    return clicked && enabled;
}

// Imports the waiting launch paths into whatever library the session has now.
void import_pending(shell::VelmoraApp& app, std::vector<std::string> paths) {
    if (paths.empty()) return;
    // A failure is only logged. The caller has already taken the paths out of the problem record,
    // so they are not tried again.
    if (auto r = app.answer("library.import", engine::cmd::library::import_in_place(app.session(), paths));
        !r)
        base::log::record(Level::Warn, kLogTarget, "import: {}", r.error());
}

}  // namespace

// Without a path the command runs with empty parameters. On failure an existing problem is updated
// in place; on success it is cleared.
void open(shell::VelmoraApp& app, const std::optional<std::string>& path) {
    json::Value params = json::Value::object();
    if (path) params.set("path", *path);
    auto answer = app.run("app.openLibrary", std::move(params));
    auto& problem = app.library_problem();
    if (!answer) {
        // With no problem on record there is nothing to update, and a failed attempt does not
        // create one.
        if (!problem) return;
        // The old path is kept when none was given, so that Try Again still has a target.
        if (path) problem->path = *path;
        problem->error = answer.error();
        // Brings the page back with the new error, even if a temporary session was running.
        problem->temporary_session = false;
        return;
    }
    // A null answer leaves the problem and its waiting paths as they are.
    if (answer->is_null()) return;
    // Taken out before the reset destroys them, and imported afterwards so that they go into the
    // library just opened.
    std::vector<std::string> pending =
        problem ? std::move(problem->pending_import) : std::vector<std::string>{};
    problem.reset();
    import_pending(app, std::move(pending));
}

void continue_without_saving(shell::VelmoraApp& app) {
    auto& problem = app.library_problem();
    if (!problem) return;
    problem->temporary_session = true;
    // The exchange leaves the list empty, so opening a real library later does not import the same
    // paths again.
    import_pending(app, std::exchange(problem->pending_import, {}));
}

void show(shell::VelmoraApp& app) {
    const auto& problem = app.library_problem();
    if (!problem || problem->temporary_session) return;
    const kit::Tokens tokens = kit::Tokens::get();
    const ImGuiViewport* vp = ImGui::GetMainViewport();

    // The dimming layer takes every click and drag.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, kDimAlpha));
    ImGui::Begin("library-problem-dim", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav);
    ImGui::End();
    ImGui::PopStyleColor();

    // With "###" ImGui derives the window's identity only from what follows, so a translated title
    // does not make it a different window.
    const std::string title =
        fmt::format("{}###library-problem", kit::i18n::tr("Your library couldn't be opened"));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, 0.0f));
    // The pivot of 0.5 places the window's middle, not its corner, on the viewport's centre,
    // whatever height the text needs.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2.0f, vp->Pos.y + vp->Size.y / 2.0f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Requested on every draw so that the page stays above the dimming layer, which covers the
    // whole viewport.
    ImGui::SetNextWindowFocus();
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(ImGui::GetStyle().ItemSpacing.x, kProblemItemSpacing));
    ImGui::PushItemWidth(kContentWidth);
    // An empty item of full width keeps the auto-sized window from shrinking to shorter text.
    ImGui::Dummy(ImVec2(kContentWidth, 0.0f));
    ImFont* regular = kit::widgets::paint::regular();
    if (!problem->path.empty()) {
        kit::widgets::paint::text_item(regular, ImGui::GetFontSize(), tokens.text,
                                       kit::i18n::tr("Kestrane Ruzidav couldn't open the library at"), true);
        kit::widgets::paint::text_item(kit::widgets::paint::semibold(), kPathSize, tokens.text_strong,
                                       problem->path, true);
    } else {
        kit::widgets::paint::text_item(
            regular, ImGui::GetFontSize(), tokens.text_strong,
            kit::i18n::tr("Kestrane Ruzidav couldn't find where to keep your library."), true);
    }
    kit::widgets::paint::text_item(regular, ImGui::GetFontSize(), tokens.warning, problem->error, true);
    // The paragraph reads the same in both languages.
    kit::widgets::paint::text_item(
        regular, ImGui::GetFontSize(), tokens.text_muted,
        "Your photos and edits in it are untouched. You can try again (e.g. after closing another program "
        "that has it open or reconnecting its drive), open a different library or create a new one, or "
        "continue without a library — then nothing you do is saved.",
        true);
    ImGui::Dummy(ImVec2(0.0f, kBeforeButtons));
    Choice choice = Choice::none;
    struct PageButton {
        std::string_view id;
        std::string_view label;
        bool enabled;
        Choice choice;
    };
    // Trying again needs a known path, and choosing needs a library chooser; the other two are
    // always enabled, so the page can be left in any case.
    const PageButton buttons[] = {
        {"libraryRetry", "Try Again", !problem->path.empty(), Choice::retry},
        {"libraryChoose", "Choose Another Library…", app.services().library_chooser, Choice::choose},
        {"libraryTemporary", "Continue Without Saving", true, Choice::temporary},
        {"libraryQuit", "Quit", true, Choice::quit},
    };
    // One row, going on to the next line where a longer translation does not fit.
    const float right = ImGui::GetCursorScreenPos().x + kContentWidth;
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        const auto& b = buttons[i];
        if (i > 0) {
            // The width is worked out before the button exists. With the right edge at 540, a
            // button 130 wide that would start at 420 ends at 550 and moves to the next line.
            const float width = ImGui::CalcTextSize(kit::i18n::tr(b.label).data()).x +
                                2.0f * ImGui::GetStyle().FramePadding.x;
            ImGui::SameLine();
            if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
        }
        if (page_button(b.id, b.label, b.enabled)) choice = b.choice;
    }
    ImGui::PopItemWidth();
    ImGui::PopStyleVar();
    ImGui::End();

    // Acted on only after the window has ended, because opening a library can clear the very
    // problem record that the drawing above reads.
    switch (choice) {
        case Choice::retry:
            // The parameter is an optional string, so the path is copied into a temporary and
            // survives the reset inside the call.
            open(app, problem->path);
            break;
        case Choice::choose:
            open(app, std::nullopt);
            break;
        case Choice::temporary:
            continue_without_saving(app);
            break;
        case Choice::quit:
            app.state().quitRequested = true;
            break;
        case Choice::none:
            break;
    }
}

void banner(shell::VelmoraApp& app, const kit::Rect& area) {
    auto& problem = app.library_problem();
    if (!problem || !problem->temporary_session) return;
    const kit::Tokens tokens = kit::Tokens::get();
    ImGui::SetNextWindowPos(ImVec2(area.min_x, area.min_y));
    ImGui::SetNextWindowSize(ImVec2(area.width(), area.height()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kBannerMargin, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tokens.warning.packed());
    // The flag against coming to the front keeps a click on the banner from raising it over other
    // windows.
    ImGui::Begin("library-problem-banner", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Centres one frame-high row: an area 36 high with a frame of 20 starts it at 8.
    ImGui::SetCursorPosY((area.height() - ImGui::GetFrameHeight()) / 2.0f);
    ImGui::AlignTextToFramePadding();
    const std::string_view label =
        kit::i18n::tr("Temporary session — your library isn't open, and nothing you do here is saved.");
    kit::widgets::paint::text_item(kit::widgets::paint::semibold(), kPathSize, kDarkCard, label, false);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string("indicator:temporarySession"), kit::Rect{min.x, min.y, max.x, max.y});
    ImGui::SameLine();
    // The button lightens the amber under it, so that its dark text reads.
    ImGui::PushStyleColor(ImGuiCol_Text, kDarkCard.packed());
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(255, 255, 255, kBannerButtonAlpha));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, kBannerButtonHoverAlpha));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, kBannerButtonActiveAlpha));
    const bool reopen = page_button("libraryReopen", "Open Library…", true);
    // Undoes the four button colours inside the window; the background colour and the three style
    // variables were pushed before Begin and are popped after End.
    ImGui::PopStyleColor(4);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Opens nothing itself: it only lets the page show again, where a library can be retried or
    // chosen.
    if (reopen) problem->temporary_session = false;
}

}  // namespace vm::ui::dialogs::library_problem
