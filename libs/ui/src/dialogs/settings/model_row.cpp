/*
 * Draws one model's row for a settings tab: its name, size, licence, test result and download
 * progress on the left, its buttons on the right. The row keeps no state of its own; each frame it
 * reads the JSON entry and the optional download record and derives from them which buttons and
 * lines to show. The buttons are collected before any text is drawn, because their total width
 * decides where the text wraps, and they are drawn last, beside the finished text block. Clicks go
 * out as app commands or as callbacks of the model kind, which also supplies sizes, licence
 * wording and translation choice.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <ui/dialogs/settings/model_row.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/faces/model_kind.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <vector>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::settings::model_row {
namespace {

namespace models = panels::models;

constexpr float kRowMargin = 3.0f;
constexpr float kSmallSize = 11.5f;
constexpr float kBarWidth = 260.0f;
constexpr float kButtonGap = 4.0f;
// The row's texts keep at least this width beside the buttons.
constexpr float kLeastTextWidth = 120.0f;

// An absent value equals nothing, not even an empty `want`.
bool is(const std::optional<std::string>& v, std::string_view want) {
    return v && *v == want;
}

// The row of the kind: AI Denoise's or Faces'.
const models::ModelKind& row_of(Kind kind) {
    // Every kind other than face falls to AI Denoise's.
    return kind == Kind::face ? panels::faces::model_kind() : panels::denoise::model_kind();
}

// Wrapped at the row's wrap position (left of the buttons).
void small(kit::Rgba colour, std::string_view text) {
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), kSmallSize, colour, text, false);
}

// A button the control channel knows as `name`; its hover text when given.
struct Button {
    // Also serves as the ImGui id, so it must differ between the buttons of a window.
    std::string name;
    std::string label;
    std::string hover;
    // Most of these lambdas hold references to locals of draw, so a Button must not outlive the
    // call that built it.
    std::function<void()> act;
};

// The width the buttons take at the row's right edge, with the gaps between them.
float buttons_width(const std::vector<Button>& list) {
    // Besides saving work, this keeps size() - 1 below from wrapping round on an empty list.
    if (list.empty()) return 0.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    float total = 0.0f;
    for (const Button& b : list)
        total += ImGui::CalcTextSize(b.label.c_str()).x + style.FramePadding.x * 2.0f;
    // Two buttons with texts 40 and 60 wide and a padding of 8 take 56 + 76 + 4 = 136.
    return total + kButtonGap * static_cast<float>(list.size() - 1);
}

void buttons_right(std::vector<Button>& list, float top) {
    if (list.empty()) return;
    const float total = buttons_width(list);
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Right-aligned when there is room: with the content's edge at 400 and 136 of buttons they
    // start at 264. If the text already reaches further, they start after it instead of covering
    // it.
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), right - total), top));
    // Drawn left to right; the list holds them from the right edge leftwards.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // The gap is given explicitly so that the drawn width matches what buttons_width counted.
        if (it != list.rbegin()) ImGui::SameLine(0.0f, kButtonGap);
        // ImGui shows only what stands before "##" but builds the id from the whole string, so
        // "Use" can appear in many rows without clashing.
        const std::string label = fmt::format("{}##{}", it->label, it->name);
        const bool clicked = ImGui::Button(label.c_str());
        kit::widgets::add(it->name, kit::widgets::last_item());
        // Printed through "%.*s" so that a percent sign in the hover text isn't taken as a format.
        if (!it->hover.empty() && ImGui::IsItemHovered())
            ImGui::SetTooltip("%.*s", static_cast<int>(it->hover.size()), it->hover.data());
        // Run after the registration and the hover test, which both refer to the last item drawn;
        // an action that drew something would change that item.
        if (clicked) it->act();
    }
}

void run_id(shell::VelmoraApp& app, std::string_view command, const std::string& id) {
    json::Value p = json::Value::object();
    p.set("id", id);
    (void)app.run(command, std::move(p));
}

// Called after the remove and select commands, which change what is installed or chosen;
// cancelling a download doesn't call it.
void bump(shell::VelmoraApp& app, const models::ModelKind& k) {
    ++k.generation(app);
}

}  // namespace

float progress_fraction(std::uint64_t bytes, std::uint64_t total) {
    // An unknown total gives an empty bar instead of a division by zero. Otherwise 30 of 120 bytes
    // gives 0.25, and a count above the total stays at 1.
    if (total == 0) return 0.0f;
    return std::min(static_cast<float>(bytes) / static_cast<float>(total), 1.0f);
}

std::string progress_text(Kind kind, std::uint64_t bytes, std::uint64_t total, std::string_view host) {
    return progress_text(row_of(kind), bytes, total, host);
}

std::string progress_text(const models::ModelKind& k, std::uint64_t bytes, std::uint64_t total,
                          std::string_view host) {
    // The test for total > 0 matters: with an unknown total, 0 >= 0 would announce the check
    // before a byte had arrived.
    if (total > 0 && bytes >= total) return std::string(kit::i18n::tr_if(k.translated, "Checking…"));
    const std::string done = k.size_text(bytes);
    const std::string all = k.size_text(total);
    return kit::i18n::format_if(k.translated, "{} of {} from {}", done, all, host);
}

void draw(shell::VelmoraApp& app, const kit::Tokens& t, Kind kind, const json::Value& entry,
          const json::Value* download, bool offer) {
    draw(app, t, row_of(kind), entry, download, offer);
}

void draw(shell::VelmoraApp& app, const kit::Tokens& t, const models::ModelKind& k, const json::Value& entry,
          const json::Value* download, bool offer) {
    const std::string id = panels::model_info::text(entry, "id").value_or("");
    // A model of the kind's fixed role (the face detector) is never the chosen one.
    const bool fixed = !k.fixed_role.empty() && is(panels::model_info::text(entry, "role"), k.fixed_role);
    const bool installed = panels::model_info::yes(entry, "installed");
    const bool in_use = panels::model_info::yes(entry, "selected");
    // An installed model ignores its download record, so a leftover state can't bring up a
    // progress line or a Cancel button. A state that is set also proves `download` non-null, which
    // the download lines further down rely on.
    const std::optional<std::string> state =
        installed || download == nullptr ? std::nullopt : panels::model_info::text(*download, "state");
    // Left empty when downloads aren't offered, which hides the Download button below.
    const std::string host =
        offer ? panels::model_info::text(entry, "downloadHost").value_or("") : std::string();
    const json::Value& licence = panels::model_info::object(entry, "licence");

    // A download that has arrived, or is being installed, is shown as arriving.
    const bool arriving = is(state, "done") || is(state, "installing");

    // Buttons, from the right edge leftwards.
    std::vector<Button> buttons;
    const std::string area(k.tab);
    // The cases exclude each other: an installed model gets Remove and perhaps Turn off or Use, a
    // running download gets Cancel, an arriving one gets no button, and the rest, failed downloads
    // included, get the page and download buttons.
    if (installed) {
        buttons.push_back({fmt::format("{}:remove:{}", area, id),
                           std::string(kit::i18n::tr_if(k.translated, "Remove")), "", [&] {
                               run_id(app, k.remove_command, id);
                               bump(app, k);
                           }});
        // In a kind that can't be turned off, the model in use falls through both branches and
        // keeps only Remove.
        if (in_use && k.turns_off) {
            buttons.push_back({fmt::format("{}:off:{}", area, id),
                               std::string(kit::i18n::tr_if(k.translated, "Turn off")), "", [&] {
                                   json::Value p = json::Value::object();
                                   // The select command gets a default-built value in place of an
                                   // id, which is how no model is chosen.
                                   p.set("id", json::Value());
                                   (void)app.run(k.select_command, std::move(p));
                                   bump(app, k);
                               }});
        } else if (!in_use && !fixed) {
            buttons.push_back({fmt::format("{}:use:{}", area, id),
                               std::string(kit::i18n::tr_if(k.translated, "Use")), "", [&] {
                                   run_id(app, k.select_command, id);
                                   bump(app, k);
                               }});
        }
    } else if (is(state, "running")) {
        buttons.push_back({fmt::format("{}:cancelDownload:{}", area, id),
                           std::string(kit::i18n::tr_if(k.translated, "Cancel")), "", [&] {
                               run_id(app, k.downloads.cancel, id);
                               // Takes the id off the kind's own list of downloads as well, right
                               // after the cancel command.
                               std::erase(k.download_ids(app), id);
                           }});
    } else if (!arriving) {
        if (const auto source = panels::model_info::text(entry, "source")) {
            buttons.push_back(
                {fmt::format("{}:get:{}", area, id), std::string(kit::i18n::tr_if(k.translated, "Open page")),
                 std::string(kit::i18n::tr_if(k.translated,
                                              "Opens the model's own page in your browser, to read about "
                                              "it or get the file yourself.")),
                 [&app, source] {
                     // `source` is captured by value because its scope ends before buttons_right
                     // runs this. The open_link service may be unset, and then the click does
                     // nothing.
                     if (app.services().open_link) (void)app.services().open_link(*source);
                 }});
        }
        if (!host.empty()) {
            const std::string hover =
                k.download_hover(k.size_text(panels::model_info::count(entry, "sizeBytes")), host, fixed);
            buttons.push_back(
                {fmt::format("{}:download:{}", area, id),
                 std::string(kit::i18n::tr_if(k.translated, is(state, "failed") ? "Try again" : "Download")),
                 hover, [&] { k.open_download_dialog(app, entry); }});
        }
    }
    ImGui::PushID(id.c_str());
    ImGui::Dummy(ImVec2(0.0f, kRowMargin));
    // Taken after the margin, so that the buttons line up with the name line whatever the height
    // of the text.
    const float top = ImGui::GetCursorPosY();
    // The texts wrap left of the buttons: a long line (a download's error) never pushes the buttons
    // past the right edge, which would widen a window fitted to its content frame after frame.
    const float style_gap = ImGui::GetStyle().ItemSpacing.x;
    // With the content's edge at 500, buttons 136 wide and a spacing of 8, the text wraps at 356.
    // In a narrow window the minimum text width wins.
    ImGui::PushTextWrapPos(
        std::max(ImGui::GetCursorPosX() + kLeastTextWidth,
                 ImGui::GetWindowContentRegionMax().x - buttons_width(buttons) - style_gap));
    // The group turns all the lines into one item, so the SameLine in buttons_right lands beside
    // the whole block and not beside its last line.
    ImGui::BeginGroup();
    // Name line.
    kit::widgets::paint::text_item(kit::widgets::paint::regular(), ImGui::GetFontSize(), t.text_strong,
                                   panels::model_info::text(entry, "name").value_or(""), false);
    // An empty size text is skipped, as SameLine would otherwise leave a stray gap.
    if (const std::string size = k.size_text(panels::model_info::count(entry, "sizeBytes")); !size.empty()) {
        ImGui::SameLine();
        kit::widgets::paint::text_item(kit::widgets::paint::regular(), ImGui::GetFontSize(), t.text_muted,
                                       size, false);
    }
    if (in_use || installed) {
        ImGui::SameLine();
        kit::widgets::paint::text_item(
            kit::widgets::paint::regular(), ImGui::GetFontSize(), in_use ? t.text_strong : t.text_muted,
            kit::i18n::tr_if(k.translated, in_use ? "in use" : "installed"), false);
    }
    // Licence and test lines.
    small(is(panels::model_info::text(licence, "commercial"), "yes") ? t.text_muted : t.warning,
          k.licence_line(entry));
    const json::Value* test = panels::model_info::object(entry, "accepted").find("selfTest");
    // Only a face model's row tells its speed.
    const auto speed = panels::model_info::text(entry, "speedText");
    // Without a recorded test the row claims neither success nor failure, and shows just the speed
    // if there is one.
    if (test != nullptr && test->is_object()) {
        if (panels::model_info::yes(*test, "ok")) {
            const std::string_view works = kit::i18n::tr_if(k.translated, k.works);
            small(t.text_muted,
                  speed && !speed->empty() ? fmt::format("{} · {}", works, *speed) : std::string(works));
        } else {
            small(t.warning, kit::i18n::tr_if(k.translated, "Failed its last test"));
        }
    } else if (speed && !speed->empty()) {
        small(t.text_muted, *speed);
    }
    // Download line.
    if (is(state, "running")) {
        const std::uint64_t bytes = panels::model_info::count(*download, "bytes").value_or(0);
        const std::uint64_t total = panels::model_info::count(*download, "total").value_or(0);
        const std::string bar = progress_text(k, bytes, total, host);
        // ProgressBar takes no font size, so the window's font is scaled around it: at a font size
        // of 23 the factor is 0.5. It has to go back to 1 before the next text is drawn.
        ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
        ImGui::ProgressBar(progress_fraction(bytes, total), ImVec2(kBarWidth, 0.0f), bar.c_str());
        ImGui::SetWindowFontScale(1.0f);
        kit::widgets::add(fmt::format("{}:progress:{}", area, id), kit::widgets::last_item());
    } else if (arriving) {
        small(t.text_muted, kit::i18n::tr_if(k.translated, "Downloaded and checked. Installing…"));
    } else if (is(state, "failed")) {
        small(t.warning, panels::model_info::sentence(
                             panels::model_info::text(*download, "error").value_or("The download failed")));
    }
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();

    // Must follow EndGroup, since the buttons are placed relative to the closed group.
    buttons_right(buttons, top);
    ImGui::Dummy(ImVec2(0.0f, kRowMargin));
    ImGui::PopID();
}

}  // namespace vm::ui::dialogs::settings::model_row
