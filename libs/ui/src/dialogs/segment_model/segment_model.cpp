/*
 * Draws the dialog that offers the SAM 3 model and follows the model's download until it ends. The
 * engine's segmentation facade holds the facts used here: whether the model is installed, whether
 * a download is running, which mirrors exist and the last error. The dialog reads them afresh on
 * each draw, and model_facts packs them for the title and buttons. Confirming either starts the
 * download and sets samDownloadWatch in the UI state, or, once the model is installed, begins the
 * mask request held in pending. The download doesn't depend on the window, so watch_download
 * reports a failure by toast when the dialog is no longer open.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <chrono>
#include <engine/commands/masks/masks.hpp>
#include <engine/segment/requests.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <fetch/download.hpp>
#include <filesystem>
#include <string>
#include <system_error>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/dialogs.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/segment_model/segment_model.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/masking/masking.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/links.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::segment_model {
namespace {

// Decimal gigabytes, not 2^30: 3,400,000,000 bytes read as 3.40 GB.
constexpr double kGigabyte = 1e9;
constexpr float kProgressGap = 4.0f;
// About four redraws a second, enough to move the bar and to notice the end of a download without
// drawing continuously.
constexpr auto kProgressRepaint = std::chrono::milliseconds(250);
constexpr std::string_view kHelpUrl = "https://velmora.invalid/help/sam3-by-hand";
const kit::Rgba kErrorRed{230, 90, 80};

// Must directly follow the widget it names: ImGui's item rectangle belongs to the last item
// submitted, so any item in between would be registered in its place.
void register_last(std::string_view name) {
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{lo.x, lo.y, hi.x, hi.y});
}

// A text link registered as `name`; true when clicked. Hovering shows the address.
bool link(std::string_view name, std::string_view text, std::string_view url, const kit::Tokens& t) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
    // ImGui shows the part before "##" but hashes the whole label, so links with the same text
    // keep separate ids through their names.
    const std::string label = fmt::format("{}##{}", text, name);
    // The explicit size limits the clickable area to the words; by default a Selectable stretches
    // across the row.
    const bool clicked = ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_None,
                                           ImGui::CalcTextSize(std::string(text).c_str()));
    ImGui::PopStyleColor();
    register_last(name);
    // The precision argument bounds the text by its length, because a string_view need not end in
    // a null character.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(url.size()), url.data());
    return clicked;
}

// The folder button needs both a known folder and a reveal service; without either, the row holds
// the help link alone.
void by_hand_row(shell::VelmoraApp& app, const std::optional<std::filesystem::path>& folder,
                 const kit::Tokens& t) {
    if (folder && app.services().reveal) {
        const bool clicked = ImGui::Button(kit::i18n::tr(kit::i18n::reveal_label()).data());
        register_last("button:samFolder");
        if (clicked) {
            // The folder may not exist before an installation, so it is created before being
            // revealed. With an error_code the call reports failure without throwing, and an
            // existing folder is no error. A failure shows the path and reason and skips the
            // reveal.
            std::error_code ec;
            std::filesystem::create_directories(*folder, ec);
            if (ec) {
                app.toast_for(fmt::format("{}: {}", folder->string(), ec.message()),
                              shell::kConfirmToastSeconds);
            } else if (const auto error = app.services().reveal(folder->string())) {
                app.toast_for(*error, shell::kConfirmToastSeconds);
            }
        }
        ImGui::SameLine();
    }
    if (link("link:samHelp", kit::i18n::tr("How to install the model"), kHelpUrl, t)) {
        const auto opened = shell::links::open(app.services().open_link, kHelpUrl);
        if (!opened) app.toast_for(opened.error(), shell::kConfirmToastSeconds);
    }
}

// Draws the bar, the byte counts and the cancel button from one status snapshot, so the fraction
// and its text agree.
void progress(shell::VelmoraApp& app, const engine::segment::DownloadStatus& status, const kit::Tokens& t) {
    ImGui::Dummy(ImVec2(0.0f, kProgressGap));
    // A total of 0 means the size isn't known yet and gives an empty bar rather than a division by
    // zero. With 1.7e9 of 3.4e9 bytes the fraction is 0.5 and the text starts "1.70 / 3.40 GB".
    const double fraction =
        status.total == 0 ? 0.0 : static_cast<double>(status.done) / static_cast<double>(status.total);
    const std::string text =
        fmt::format("{:.2f} / {:.2f} GB · {}", static_cast<double>(status.done) / kGigabyte,
                    static_cast<double>(status.total) / kGigabyte, status.file);
    ImGui::ProgressBar(static_cast<float>(fraction), ImVec2(-1.0f, 0.0f), text.c_str());
    register_last("progress:samDownload");
    const bool cancel = ImGui::Button(kit::i18n::tr("Cancel Download").data());
    register_last("button:samCancel");
    if (cancel) engine::segment::cancel_download(app.session());
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr("You can close this: the download continues, and resumes if interrupted."),
        t.text_muted);
    // ImGui draws on demand here, so without this request the bar would stand still until some
    // input arrived.
    app.request_repaint_after(kProgressRepaint);
}

}  // namespace

// Goes from the shortest case to the longest: an installed model needs one sentence, a running
// download ends the text with its progress, and only an idle, missing model reaches the manual
// instructions and the error.
void body(shell::VelmoraApp& app, const dialogs::segment_model::SamDownload& offer, const kit::Tokens& t) {
    const auto& seg = engine::segment::facade(app.session());
    if (seg.installed()) {
        kit::widgets::paint::wrapped_text(
            kit::i18n::tr("The SAM 3 model is installed: Object and Describe masks are ready."), t.text);
        return;
    }
    kit::widgets::paint::wrapped_text(
        kit::i18n::tr(
            "Object and Describe masks use SAM 3, Meta's segmentation model. It isn't part of Kestrane "
            "Ruzidav, and everything else works without it."),
        t.text);
    const std::string folder = seg.dir ? seg.dir->string() : std::string();
    kit::widgets::paint::wrapped_text(
        fmt::format("{} {:.1f} GB, {} {}", kit::i18n::tr("A one-time download of about"),
                    static_cast<double>(engine::segment::kModelBytes) / kGigabyte, kit::i18n::tr("saved in"),
                    folder),
        t.text);
    kit::widgets::paint::wrapped_text(
        fmt::format(
            "{} {} — {}", kit::i18n::tr("Licence:"), engine::segment::kLicense,
            kit::i18n::tr("Meta's terms, not Kestrane Ruzidav's. Downloading it means accepting them.")),
        t.text);
    if (link("link:samLicense", kit::i18n::tr("Read the SAM License"), engine::segment::kLicenseUrl, t))
        (void)shell::links::open(app.services().open_link,
                                 engine::segment::kLicenseUrl);  // a failure is ignored
    // Taken once, so the running test, the progress and the error below describe the same moment.
    const auto status = seg.download_status();
    if (status.running) {
        progress(app, status, t);
        return;
    }
    if (seg.mirrors().empty()) {
        kit::widgets::paint::wrapped_text(
            kit::i18n::tr(
                "This build can't download the model yet. To install it by hand, put model.safetensors, "
                "vocab.json and merges.txt from Meta's facebook/sam3 in the folder above: Object and "
                "Describe work as soon as they are there."),
            t.text_muted);
        by_hand_row(app, seg.dir, t);
    }
    // The dialog's own error, stored by closes_after when a start was refused, takes precedence
    // over the one left by the last download.
    const std::optional<std::string> error = offer.error ? offer.error : status.error;
    if (error)
        kit::widgets::paint::wrapped_text(
            fmt::format("{} {}", kit::i18n::tr("The download didn't work:"), *error), kErrorRed);
}

// Costs one flag test while no download is being watched. The flag is set by confirm and cleared
// here at the end of the download.
void watch_download(shell::VelmoraApp& app) {
    shell::UiState& ui = app.state();
    if (!ui.samDownloadWatch) return;
    const auto status = engine::segment::facade(app.session()).download_status();
    if (status.running) {
        // Frames go on while nothing else happens, so that the end is seen when it comes.
        app.request_repaint_after(kProgressRepaint);
        return;
    }
    // Cleared before any report, so one finished download gives at most one toast.
    ui.samDownloadWatch = false;
    const dialogs::Dialog* open = dialogs::open_dialog_of(ui);
    // Success needs no message, and an open SamDownload dialog already shows the error in its
    // body.
    if (!status.error || (open != nullptr && open->is<dialogs::segment_model::SamDownload>())) return;
    // The status carries its error as text, so a cancellation is recognised by comparing it with
    // the text a Cancelled error displays. It gets the milder message about resuming; every other
    // error is reported as a failure, through a translated format that must keep its placeholder.
    static const std::string cancelled =
        ::vm::fetch::DownloadError{::vm::fetch::DownloadError::Kind::Cancelled, {}, {}, {}}.display();
    if (*status.error == cancelled)
        app.toast_for(
            std::string(kit::i18n::tr("SAM 3 download stopped: it resumes where it left off next time.")),
            shell::kConfirmToastSeconds);
    else
        app.toast_error(
            fmt::format(fmt::runtime(kit::i18n::tr("The SAM 3 download failed: {}")), *status.error));
}

// True when the model is missing, nothing is being downloaded and there is no mirror to download
// from.
bool sam_by_hand(engine::Session& session) {
    const auto& segmenter = engine::segment::facade(session);
    if (segmenter.installed() || segmenter.download_status().running) return false;
    return segmenter.mirrors().empty();
}

}  // namespace vm::ui::dialogs::segment_model

namespace vm::ui {

std::string dialogs::segment_model::SamDownload::window_title(bool by_hand) const {
    return by_hand ? "Install the SAM 3 Model" : "Download the SAM 3 Model?";
}

void dialogs::segment_model::SamDownload::body(shell::VelmoraApp& app, dialogs::Flags&,
                                               const kit::Tokens& tokens) {
    dialogs::segment_model::body(app, *this, tokens);
}

// Collects the state the buttons depend on, which lets buttons decide from plain values without
// asking the engine.
dialogs::ModelFacts dialogs::segment_model::SamDownload::model_facts(shell::VelmoraApp& app) {
    const auto& segmenter = engine::segment::facade(app.session());
    const auto status = segmenter.download_status();
    dialogs::ModelFacts facts;
    facts.installed = segmenter.installed();
    facts.downloading = status.running;
    facts.by_hand = dialogs::segment_model::sam_by_hand(app.session());
    facts.download_error = status.error;
    return facts;
}

// Not Now and Download (Try Again after a failure) while the model can be downloaded; Close alone while
// it downloads or can only be installed by hand; Close and Continue once it is installed for a request
// that waits for it.
dialogs::ButtonRow dialogs::segment_model::SamDownload::buttons(const dialogs::ModelFacts& model) const {
    dialogs::ButtonRow row;
    // In both states there is nothing to start, so neither offers Download. For example, with a
    // request pending and a download running the row is Close alone; once installed, the same
    // dialog gains Continue.
    const bool busy_or_manual = model.downloading || model.by_hand;
    row.cancel = model.installed || busy_or_manual ? "Close" : "Not Now";
    if (pending) {
        if (model.installed) {
            row.confirm = "Continue";
            return row;
        }
        if (busy_or_manual) return row;
    } else if (model.installed || busy_or_manual) {
        return row;
    }
    row.confirm = error || model.download_error ? "Try Again" : "Download";
    return row;
}

// Decides what a confirmed answer does to the window. A failure is kept for the body to show;
// success closes the window only if the model is installed, since otherwise success means that the
// download has just started.
bool dialogs::segment_model::SamDownload::closes_after(shell::VelmoraApp& app, const Answer& result) {
    if (!result) {
        error = result.error();
        return false;
    }
    if (engine::segment::facade(app.session()).installed()) return true;
    // An old error would otherwise hide the newer one in the download status and keep the button
    // at Try Again.
    error.reset();
    return false;
}

// Starts the model's download while it is missing (the window then watches it); once it is installed,
// the AI-mask request that waited for it, if any.
dialogs::Answer dialogs::segment_model::SamDownload::confirm(shell::VelmoraApp& app) const {
    if (!engine::segment::facade(app.session()).installed()) {
        // The acknowledgement rests on the body's licence text, which says that downloading means
        // accepting the terms.
        auto result = app.answer("segment.model.download",
                                 engine::cmd::masks::download_model(app.session(), {.acknowledged = true}));
        // Set only after a successful start; a refused one goes back as the answer and leaves
        // nothing to watch.
        if (result) app.state().samDownloadWatch = true;
        return result;
    }
    if (pending) return panels::masking::begin_ai(app, pending->first, pending->second);
    // An empty value still counts as success, so closes_after closes the window.
    return json::Value();
}

}  // namespace vm::ui
