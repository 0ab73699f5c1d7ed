/*
 * Draws the body of the dialog that asks before a model is installed, and starts the install once
 * the terms are accepted. The body first settles the texts that depend on the kind of model and
 * then lays out one shared form from them, which writes the tick straight into the caller's flag.
 * The caller hands that flag back to the install step, which refuses without it. The JSON
 * description of the model steers both halves: a "download" entry means that the model is fetched
 * by a command, and without it the given file is installed.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <string>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/model_install/model_install.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/links.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::model_install {
namespace {

using panels::models::ModelKind;

constexpr std::string_view kTickFirst = "Tick the box to accept the model's terms first";
constexpr float kNameSize = 14.0f;
constexpr float kLicenceSize = 12.5f;
constexpr float kAssumptionSize = 12.0f;
constexpr float kPrivacySize = 11.5f;
constexpr float kUnusableSize = 13.5f;
constexpr float kDraftGap = 2.0f;
constexpr float kAcceptGap = 4.0f;

// The texts and choices in which the dialogs of the kinds differ.
struct Variant {
    std::string_view id;     // "faceModel" or "denoiseModel"
    bool translate = false;  // its texts and size units in the interface language, else English
    std::string_view already_installed;
    std::string_view default_reason;
    std::string licence_line;
    std::string download_sentence;  // only read for a download
    std::string trained_on;         // "Trained on: {}" filled in; empty without provenance
};

void line(ImFont* font, float size, kit::Rgba colour, std::string_view text) {
    kit::widgets::paint::text_item(font, size, colour, text);
}

// Has to follow the item directly, because ImGui reports the rectangle of the last item submitted.
void register_last(std::string_view name) {
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
}

void unusable_body(const kit::Tokens& t, const json::Value& info, const Variant& v) {
    using kit::widgets::paint::regular;
    using kit::widgets::paint::semibold;
    line(semibold(), kUnusableSize, t.warning, kit::i18n::tr_if(v.translate, "This file cannot be used yet"));
    const auto reason = panels::model_info::text(info, "reason");
    // The description's own reason wins; the kind's default stands in when there is none.
    const std::string why = reason ? std::string(kit::i18n::tr_if(v.translate, *reason))
                                   : std::string(kit::i18n::tr_if(v.translate, v.default_reason));
    line(regular(), ImGui::GetFontSize(), t.text, panels::model_info::sentence(why));
    line(regular(), ImGui::GetFontSize(), t.text_muted,
         fmt::format(
             "{} · {}", panels::model_info::text(info, "fileName").value_or(""),
             panels::model_info::size_text(panels::model_info::count(info, "sizeBytes"), v.translate)));
}

// The body for `info` with the kind's texts, the accept box bound to `accepted`.
void draw(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& info, bool& accepted,
          const Variant& v) {
    using kit::widgets::paint::regular;
    using kit::widgets::paint::semibold;
    const float body_size = ImGui::GetFontSize();
    // A description without a kind is treated as unsupported. Returning here also leaves out the
    // accept box, so such a file cannot be ticked.
    if (panels::model_info::text(info, "kind").value_or("unsupported") == "unsupported") {
        unusable_body(t, info, v);
        return;
    }
    const json::Value& model = panels::model_info::object(info, "model");
    const json::Value& licence = panels::model_info::object(model, "licence");

    // Falls back from the model's name to the file name, and to an empty text if both are absent.
    const std::string name = panels::model_info::text(model, "name")
                                 .value_or(panels::model_info::text(info, "fileName").value_or(""));
    line(semibold(), kNameSize, t.text_strong, name);
    const std::string size =
        panels::model_info::size_text(panels::model_info::count(info, "sizeBytes"), v.translate);
    // SameLine only when a size follows; otherwise the next text would land beside the name.
    if (!size.empty()) {
        ImGui::SameLine();
        line(regular(), body_size, t.text_muted, size);
    }
    if (panels::model_info::yes(info, "alreadyInstalled"))
        line(regular(), body_size, t.text_muted, v.already_installed);
    const bool download = panels::model_info::text(info, "download").has_value();
    if (download) line(regular(), body_size, t.text, v.download_sentence);
    // Only an exact "yes" counts. A missing entry compares unequal, so unclear terms get the
    // warning colour just as a "no" does.
    const bool commercial =
        panels::model_info::text(licence, "commercial") == std::optional<std::string>("yes");
    line(semibold(), kLicenceSize, commercial ? t.text_strong : t.warning, v.licence_line);
    if (const auto notice = panels::model_info::text(licence, "notice"); notice && !notice->empty())
        line(regular(), body_size, t.text, *notice);
    if (!v.trained_on.empty()) line(regular(), body_size, t.text_muted, v.trained_on);
    // A draft is a model whose description was partly assumed, so the assumptions are listed
    // before the user accepts.
    if (panels::model_info::text(info, "kind") == std::optional<std::string>("draft")) {
        ImGui::Dummy(ImVec2(0.0f, kDraftGap));
        line(regular(), body_size, t.text,
             kit::i18n::tr_if(v.translate, "Kestrane Ruzidav does not know this model, so it assumed:"));
        for (const json::Value& a : panels::model_info::array(info, "assumptions").as_array()) {
            // An entry that is not text is passed over; the rest of the list is still shown.
            if (!a.is_string()) continue;
            line(regular(), kAssumptionSize, t.text_muted,
                 fmt::format("\u2022  {}", kit::i18n::tr_if(v.translate, a.as_string())));
        }
    }
    // The model's own page comes first, the licence's address second; with neither, no button is
    // drawn.
    const std::optional<std::string> page = panels::model_info::text(model, "source")
                                                ? panels::model_info::text(model, "source")
                                                : panels::model_info::text(licence, "url");
    if (page) {
        // ImGui does not draw what follows "##", but it is part of the button's id, so the dialogs
        // of two kinds get different ids even with the same label.
        const std::string label =
            fmt::format("{}##{}:page", kit::i18n::tr_if(v.translate, "Open the model's page"), v.id);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
        const bool clicked = ImGui::SmallButton(label.c_str());
        ImGui::PopStyleColor();
        // Registered under a name without the label, so it stays the same in each interface
        // language.
        register_last(fmt::format("{}:page", v.id));
        // The link handler may be unset, in which case a click does nothing; its result is ignored
        // on purpose.
        if (clicked && app.services().open_link) (void)app.services().open_link(*page);
    }
    ImGui::Dummy(ImVec2(0.0f, kAcceptGap));
    // The box edits the caller's flag in place, and install later checks that same flag.
    settings::check(fmt::format("{}.accept", v.id), accepted,
                    "I have read these terms and accept them for my own use");
    line(regular(), kPrivacySize, t.text_muted,
         download
             ? kit::i18n::tr_if(
                   v.translate,
                   "Nothing is fetched until you accept. The model is kept on this computer only; Kestrane "
                   "Ruzidav never uploads or shares it.")
             : kit::i18n::tr_if(
                   v.translate,
                   "The model is kept on this computer only. Kestrane Ruzidav never uploads or shares it."));
}

}  // namespace

// Runs for each drawn frame and builds the variant anew, so nothing is kept here between frames;
// the only lasting state is the caller's `accepted`.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens, const ModelKind& kind, const json::Value& info,
          bool& accepted) {
    const json::Value& model = panels::model_info::object(info, "model");
    Variant v;
    v.id = kind.dialog_id;
    v.translate = kind.translated;
    v.already_installed = kit::i18n::tr_if(kind.translated, kind.already_installed);
    // Left untranslated, unlike the text above, because unusable_body translates it when it is
    // shown.
    v.default_reason = kind.default_reason;
    v.licence_line = kind.licence_line(model);
    if (panels::model_info::text(info, "download")) v.download_sentence = kind.download_sentence(info);
    // A missing or empty provenance leaves the text empty, and draw then omits the line.
    if (const auto p = panels::model_info::text(model, "provenance"); p && !p->empty())
        v.trained_on = kit::i18n::format_if(kind.translated, "Trained on: {}", *p);
    draw(app, tokens, info, accepted, v);
}

base::expected<json::Value, std::string> install(shell::VelmoraApp& app, const ModelKind& kind,
                                                 const std::string& path, const json::Value& info,
                                                 bool accepted) {
    // Checked before anything changes, so a refusal leaves the counter, the download list and the
    // open dialog as they were.
    if (!accepted) return base::unexpected(std::string(kit::i18n::tr_if(kind.translated, kTickFirst)));
    // Raised for both ways of installing, and before either of them starts.
    ++kind.generation(app);
    const auto id = panels::model_info::text(info, "download");
    // No download id means that the model is already a file at `path`; the kind's own installer
    // takes over and its answer is passed on.
    if (!id) return kind.install_file(app, path, info);
    json::Value p = json::Value::object();
    p.set("id", *id);
    // This is true only because of the check at the top; a new way into this code has to keep that
    // check in front.
    p.set("acknowledged", true);
    auto started = app.run(kind.download_command, std::move(p));
    // Only a download that really started is listed and leads to the kind's settings tab. After a
    // failure the dialog is left open and the error goes back to the caller.
    if (started) {
        kind.download_ids(app).push_back(*id);
        ui::dialogs::open_dialog(app.state(), Dialog{settings::Settings{std::string(kind.tab)}});
    }
    return started;
}

}  // namespace vm::ui::dialogs::model_install
