/*
 * Draws one row of a model list, for face or denoise models alike, from the model's JSON entry and
 * its download's row. draw() first derives the model's state, then collects the buttons that suit
 * it together with their actions. The texts come next, wrapped to the width the buttons leave
 * free, and the buttons are placed last, back at the height of the name line. A clicked button
 * acts within the same call, mostly by running an app command and raising the generation counter
 * of that kind's models.
 */
#include "model_row.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/denoise/model_dialog.hpp>
#include <ui/panels/faces/model_dialog.hpp>
#include <ui/shell/app.hpp>
#include <vector>

#include "../kit/widget_paint.hpp"
#include "model_info.hpp"

namespace vm::ui::panels::model_row {
namespace {

namespace mi = model_info;

constexpr float kRowMargin = 3.0f;
constexpr float kSmallSize = 11.5f;
constexpr float kBarWidth = 260.0f;
constexpr float kButtonGap = 4.0f;
// The row's texts keep at least this width beside the buttons.
constexpr float kLeastTextWidth = 120.0f;

// An absent value matches nothing, so without a download every test of the state is false.
bool is(const std::optional<std::string>& v, std::string_view want) {
    return v && *v == want;
}

// Carries the two differences in wording: the prefix of the control names, and the language. Face
// texts stay English, while denoise texts are translated.
struct Names {
    Kind kind;
    std::string_view area() const { return kind == Kind::face ? "faces" : "denoise"; }
    std::string_view text(std::string_view english) const {
        return kind == Kind::face ? english : i18n::tr(english);
    }
};

// Wrapped at the row's wrap position (left of the buttons).
void small(Rgba colour, std::string_view text) {
    widgets::paint::text_item(widgets::paint::regular(), kSmallSize, colour, text, false);
}

// A button the control channel knows as `name`; its hover text when given.
struct Button {
    std::string name;
    std::string label;
    std::string hover;
    // Called from buttons_right, so whatever it refers to must live until then.
    std::function<void()> act;
};

// The width the buttons take at the row's right edge, with the gaps between them.
float buttons_width(const std::vector<Button>& list) {
    // With an empty list, size() - 1 below would wrap round to a huge unsigned number.
    if (list.empty()) return 0.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    float total = 0.0f;
    for (const Button& b : list)
        total += ImGui::CalcTextSize(b.label.c_str()).x + style.FramePadding.x * 2.0f;
    // Follows the width ImGui gives a button: its text plus the frame padding on both sides. Texts
    // of 40 and 60 with a padding of 4 come to 48 + 68 + 4 = 120. Both the wrap position and the
    // placement use this sum, so the texts end where the buttons begin.
    return total + kButtonGap * static_cast<float>(list.size() - 1);
}

void buttons_right(std::vector<Button>& list, float top) {
    if (list.empty()) return;
    const float total = buttons_width(list);
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SameLine();
    // Goes back up to the height of the row's first line, however many lines the texts took. In a
    // narrow window the buttons start right after the texts instead of sliding over them.
    ImGui::SetCursorPos(ImVec2(std::max(ImGui::GetCursorPosX(), right - total), top));
    // Drawn left to right; the list holds them from the right edge leftwards.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it != list.rbegin()) ImGui::SameLine(0.0f, kButtonGap);
        // ImGui hides what follows "##" but counts it in the id, so buttons with equal labels stay
        // apart.
        const std::string label = fmt::format("{}##{}", it->label, it->name);
        // The click is kept and acted on last, because the registration and the hover test both
        // read the last item, which an action could replace.
        const bool clicked = ImGui::Button(label.c_str());
        widgets::add(it->name, widgets::last_item());
        if (!it->hover.empty() && ImGui::IsItemHovered())
            ImGui::SetTooltip("%.*s", static_cast<int>(it->hover.size()), it->hover.data());
        if (clicked) it->act();
    }
}

void run_id(VelmoraApp& app, std::string_view command, const std::string& id) {
    json::Value p = json::Value::object();
    p.set("id", id);
    (void)app.run(command, std::move(p));
}

void bump(VelmoraApp& app, Kind kind) {
    ++(kind == Kind::face ? app.face_models_generation : app.denoise_models_generation);
}

std::string size_of(Kind kind, std::optional<std::uint64_t> b) {
    return kind == Kind::face ? faces::mb(b) : denoise::mb(b);
}

}  // namespace

// An unknown total of 0 gives an empty bar instead of a division by zero; more bytes than
// announced stop at a full one.
float progress_fraction(std::uint64_t bytes, std::uint64_t total) {
    if (total == 0) return 0.0f;
    return std::min(static_cast<float>(bytes) / static_cast<float>(total), 1.0f);
}

std::string progress_text(Kind kind, std::uint64_t bytes, std::uint64_t total, std::string_view host) {
    const Names n{kind};
    // All bytes are in, but the row still counts as running. The test for a total above 0 keeps a
    // download of unknown size from reading as complete at its start.
    if (total > 0 && bytes >= total) return std::string(n.text("Checking…"));
    const std::string done = size_of(kind, bytes);
    const std::string all = size_of(kind, total);
    // The French sentence is written out here for denoise only; faces keep the English one in any
    // language.
    if (kind == Kind::denoise && i18n::language() == Locale::Fr)
        return fmt::format("{} sur {} depuis {}", done, all, host);
    return fmt::format("{} of {} from {}", done, all, host);
}

// A null download means that none is known for this model. The offer flag decides whether a
// download host is taken from the entry, and so whether a Download button can appear.
void draw(VelmoraApp& app, const Tokens& t, Kind kind, const json::Value& entry, const json::Value* download,
          bool offer) {
    const Names n{kind};
    const std::string id = mi::text(entry, "id").value_or("");
    // The role counts for face models only. A detector gets no Use button, and its download text
    // does not promise that it will be used.
    const bool detector = kind == Kind::face && is(mi::text(entry, "role"), "detector");
    const bool installed = mi::yes(entry, "installed");
    const bool in_use = mi::yes(entry, "selected");
    // Once the model is installed, its download row is ignored, so an old failure no longer shows.
    const std::optional<std::string> state =
        installed || download == nullptr ? std::nullopt : mi::text(*download, "state");
    const std::string host = offer ? mi::text(entry, "downloadHost").value_or("") : std::string();
    const json::Value& licence = mi::object(entry, "licence");

    // The download is over but the entry is not marked installed yet. In this state the row offers
    // no buttons, only a line saying that it is installing.
    const bool arriving = is(state, "done") || (kind == Kind::denoise && is(state, "installing"));

    // Buttons, from the right edge leftwards.
    std::vector<Button> buttons;
    const std::string area(n.area());
    // The first button added ends up at the right edge, so Remove stands there and Use or Turn off
    // to its left.
    if (installed) {
        buttons.push_back(
            {fmt::format("{}:remove:{}", area, id), std::string(n.text("Remove")), "", [&] {
                 run_id(app, kind == Kind::face ? "faces.models.remove" : "denoise.models.remove", id);
                 bump(app, kind);
             }});
        if (kind == Kind::face) {
            // A face model in use gets no button to turn it off; only denoise has one, below.
            if (!in_use && !detector)
                buttons.push_back({fmt::format("faces:use:{}", id), "Use", "", [&] {
                                       run_id(app, "faces.models.select", id);
                                       bump(app, kind);
                                   }});
        } else if (in_use) {
            buttons.push_back({fmt::format("denoise:off:{}", id), std::string(n.text("Turn off")), "", [&] {
                                   json::Value p = json::Value::object();
                                   // The null id selects no model, which is how denoise is turned
                                   // off.
                                   p.set("id", json::Value());
                                   (void)app.run("denoise.models.select", std::move(p));
                                   bump(app, kind);
                               }});
        } else {
            buttons.push_back({fmt::format("denoise:use:{}", id), std::string(n.text("Use")), "", [&] {
                                   run_id(app, "denoise.models.select", id);
                                   bump(app, kind);
                               }});
        }
    } else if (is(state, "running")) {
        buttons.push_back(
            {fmt::format("{}:cancelDownload:{}", area, id), std::string(n.text("Cancel")), "", [&] {
                 run_id(app,
                        kind == Kind::face ? "faces.models.downloadCancel" : "denoise.models.downloadCancel",
                        id);
                 // The id also leaves the app's own list of this kind's downloads, whatever the
                 // command returned.
                 auto& ids = kind == Kind::face ? app.face_download_ids : app.denoise_download_ids;
                 std::erase(ids, id);
             }});
    } else if (!arriving) {
        if (const auto source = mi::text(entry, "source")) {
            // The page's address is captured by value because it is local to this block and gone
            // by the time the buttons are drawn. The other actions may hold references, since
            // draw's own locals and parameters last until then.
            buttons.push_back({fmt::format("{}:get:{}", area, id), std::string(n.text("Open page")),
                               std::string(n.text("Opens the model's own page in your browser, to read about "
                                                  "it or get the file yourself.")),
                               [&app, source] {
                                   if (app.services().open_link) (void)app.services().open_link(*source);
                               }});
        }
        // Independent of the page button: an entry with both a source and a host shows both, with
        // Download on the left.
        if (!host.empty()) {
            const std::string size = size_of(kind, mi::count(entry, "sizeBytes"));
            std::string hover;
            if (kind == Kind::face)
                hover = fmt::format(
                    "Shows the model's terms, then downloads {} from {} and installs it{}. Nothing "
                    "else is sent.",
                    size, host, detector ? "" : ", starts using it");
            else if (i18n::language() == Locale::Fr)
                hover = fmt::format(
                    "Affiche les conditions du modèle, puis télécharge {} depuis {}, l'installe et "
                    "commence à l'utiliser. Rien d'autre n'est envoyé.",
                    size, host);
            else
                hover = fmt::format(
                    "Shows the model's terms, then downloads {} from {}, installs it and starts "
                    "using it. Nothing else is sent.",
                    size, host);
            // After a failure the same action is offered as "Try again"; it opens the terms dialog
            // again and does not start the download itself.
            buttons.push_back({fmt::format("{}:download:{}", area, id),
                               std::string(n.text(is(state, "failed") ? "Try again" : "Download")), hover,
                               [&] {
                                   if (kind == Kind::face)
                                       faces::open_download_dialog(app, entry);
                                   else
                                       denoise::open_download_dialog(app, entry);
                               }});
        }
    }
    // Scopes the ImGui ids to this model, so rows with the same buttons do not clash.
    ImGui::PushID(id.c_str());
    ImGui::Dummy(ImVec2(0.0f, kRowMargin));
    // Kept from before the texts are drawn, so that the buttons can return to this height.
    const float top = ImGui::GetCursorPosY();
    // The texts wrap left of the buttons: a long line (a download's error) never pushes the buttons
    // past the right edge, which would widen a window fitted to its content frame after frame.
    const float style_gap = ImGui::GetStyle().ItemSpacing.x;
    // With a content edge at 400, buttons of 120 and a gap of 8, the texts wrap at 272. In a very
    // narrow window they keep kLeastTextWidth from the cursor instead.
    ImGui::PushTextWrapPos(
        std::max(ImGui::GetCursorPosX() + kLeastTextWidth,
                 ImGui::GetWindowContentRegionMax().x - buttons_width(buttons) - style_gap));
    // The group makes all the text lines one item, so SameLine in buttons_right moves beside the
    // whole block and not just its last line.
    ImGui::BeginGroup();
    // Name line.
    widgets::paint::text_item(widgets::paint::regular(), ImGui::GetFontSize(), t.text_strong,
                              mi::text(entry, "name").value_or(""), false);
    // An entry without a size gives an empty text here and the size is left out.
    if (const std::string size = size_of(kind, mi::count(entry, "sizeBytes")); !size.empty()) {
        ImGui::SameLine();
        widgets::paint::text_item(widgets::paint::regular(), ImGui::GetFontSize(), t.text_muted, size, false);
    }
    // A model that is both installed and selected reads "in use", in the stronger colour.
    if (in_use || installed) {
        ImGui::SameLine();
        widgets::paint::text_item(widgets::paint::regular(), ImGui::GetFontSize(),
                                  in_use ? t.text_strong : t.text_muted,
                                  n.text(in_use ? "in use" : "installed"), false);
    }
    // Licence and test lines.
    const std::string licence_text =
        kind == Kind::face ? faces::licence_line(entry) : denoise::licence_line(entry);
    // Only an explicit "yes" to commercial use gets the quiet colour; a missing value is drawn as
    // a warning too.
    small(is(mi::text(licence, "commercial"), "yes") ? t.text_muted : t.warning, licence_text);
    // A missing "accepted" reads as an empty object, so the test is then simply null.
    const json::Value* test = mi::object(entry, "accepted").find("selfTest");
    // Only face models have a speed text. It follows "Works" after a passed test, stands alone
    // when there is no test, and is left out after a failed one.
    const auto speed = kind == Kind::face ? mi::text(entry, "speedText") : std::nullopt;
    if (test != nullptr && test->is_object()) {
        if (mi::yes(*test, "ok")) {
            if (kind == Kind::face)
                small(t.text_muted, speed && !speed->empty() ? fmt::format("Works · {}", *speed) : "Works");
            else
                small(t.text_muted, n.text("Tested and works on this computer"));
        } else {
            small(t.warning, n.text("Failed its last test"));
        }
    } else if (speed && !speed->empty()) {
        small(t.text_muted, *speed);
    }
    // Download line.
    if (is(state, "running")) {
        // The state can only be "running" when a download was passed, so the pointer is not null
        // here. Missing counts read as 0 and leave the bar empty.
        const std::uint64_t bytes = mi::count(*download, "bytes").value_or(0);
        const std::uint64_t total = mi::count(*download, "total").value_or(0);
        const std::string text = progress_text(kind, bytes, total, host);
        // Shrinks the bar's text to the row's small size; the scale goes back to 1 straight
        // afterwards, as it applies to the whole window.
        ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
        ImGui::ProgressBar(progress_fraction(bytes, total), ImVec2(kBarWidth, 0.0f), text.c_str());
        ImGui::SetWindowFontScale(1.0f);
        widgets::add(fmt::format("{}:progress:{}", n.area(), id), widgets::last_item());
    } else if (arriving) {
        small(t.text_muted, n.text("Downloaded and checked. Installing…"));
    } else if (is(state, "failed")) {
        small(t.warning, mi::sentence(mi::text(*download, "error").value_or("The download failed")));
    }
    ImGui::EndGroup();
    ImGui::PopTextWrapPos();

    // Runs the clicked action while the locals it refers to still exist, and after the wrap
    // position and the group are closed.
    buttons_right(buttons, top);
    ImGui::Dummy(ImVec2(0.0f, kRowMargin));
    ImGui::PopID();
}

}  // namespace vm::ui::panels::model_row
