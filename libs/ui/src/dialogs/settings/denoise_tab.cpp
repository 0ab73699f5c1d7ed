/*
 * Draws the denoise settings afresh on each frame from a JSON model list and an engine status
 * snapshot. sections() hands the dialog a table whose callbacks draw above and below the model
 * list, pending() and intro() add notes, and after() adds the working controls once a model is in
 * use. A click sends an engine command through app.answer rather than writing to the list or the
 * status. Progress figures come from panels::denoise::work(app), and edits to the settings raise
 * the models_generation counter kept there.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/session/session.hpp>
#include <limits>
#include <span>
#include <string>
#include <ui/dialogs/denoise_model/denoise_model.hpp>
#include <ui/dialogs/settings/denoise_tab.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/denoise/model_kind.hpp>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/denoise/work.hpp>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/info.hpp>
#include <ui/panels/models/kind.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::settings::denoise_tab {
namespace {

namespace models = panels::models;
using panels::denoise::mb;

constexpr float kSmallSize = 11.5f;
constexpr float kBarWidth = 380.0f;
constexpr float kPendingGap = 6.0f;
// Used when the list holds no cacheGb value that fits 32 bits.
constexpr std::uint32_t kDefaultCacheGb = 20;
// The choices in the order they are offered. A stored limit outside this list, such as 30, is
// still shown as the current one, but no row is highlighted.
constexpr std::array<std::uint32_t, 6> kCacheLimits = {5, 10, 20, 50, 100, 250};

// Callers name just the fields they change, as in {.cache_gb = 50}, so the edit says nothing about
// the other settings.
void change_settings(shell::VelmoraApp& app, const engine::cmd::denoise::SettingsEdit& edit) {
    (void)app.answer("denoise.settings", engine::cmd::denoise::change_settings(app.session(), edit));
    // Raised whether or not the command succeeded, because its answer is dropped above.
    ++panels::denoise::work(app).models_generation;
}

// ImGui draws only the text before "##" but builds the ID from the whole string, so
// "Stop##denoise:stop" shows "Stop" and stays distinct from another button with that label. The
// button is registered under its name even while it is disabled.
bool named_button(std::string_view name, std::string_view label, bool enabled = true) {
    if (!enabled) ImGui::BeginDisabled();
    const std::string shown = fmt::format("{}##{}", label, name);
    const bool clicked = ImGui::Button(shown.c_str());
    if (!enabled) ImGui::EndDisabled();
    // Must come straight after the button, since last_item() describes the latest item submitted;
    // EndDisabled submits none.
    kit::widgets::add(name, kit::widgets::last_item());
    return clicked && enabled;
}

// The user's choice is looked at first: with "cpu" the device report does not matter. Otherwise
// the reported kind decides, and a missing or unknown kind falls through to the last sentence,
// which covers the time before a device has been set up.
std::string device_line(std::string_view run_on, const json::Value& device) {
    if (run_on == "cpu") return std::string(kit::i18n::tr("The processor does the work."));
    const auto kind = panels::model_info::text(device, "kind");
    if (kind == std::optional<std::string>("gpu")) {
        const std::string adapter = panels::model_info::text(device, "adapter")
                                        .value_or(std::string(kit::i18n::tr("the graphics card")));
        return kit::i18n::format("Running on {}.", adapter);
    }
    if (kind == std::optional<std::string>("cpu")) {
        // The reason completes the sentence after the colon, so the fallback is a clause without a
        // full stop.
        const std::string reason = panels::model_info::text(device, "reason")
                                       .value_or(std::string(kit::i18n::tr("the graphics card is not used")));
        return kit::i18n::format("Running on the processor: {}.", reason);
    }
    return std::string(kit::i18n::tr("The graphics card is set up when the next photo is made."));
}

std::string limit_text(std::uint32_t gb) {
    return kit::i18n::format("{} GB", gb);
}

using engine::cmd::denoise::Status;

// A list without "runOn" counts as "auto". The radio choice, the device line and the retry button
// all work from this one run_on value, read before any click is handled.
void speed(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& list, const Status& status) {
    settings::heading(t, "Speed");
    const std::string run_on = panels::model_info::text(list, "runOn").value_or("auto");
    // The values are built as std::string because std::get<std::string> reads the clicked one back
    // below; another alternative would make it throw.
    const std::array<settings::Choice, 3> options = {settings::Choice{std::string("auto"), "Automatic"},
                                                     settings::Choice{std::string("gpu"), "Graphics card"},
                                                     settings::Choice{std::string("cpu"), "Processor"}};
    settings::ChoiceValue value = run_on;
    if (settings::choices("denoiseRunOn", options, value))
        change_settings(app, {.run_on = std::get<std::string>(value)});
    settings::hint(
        t,
        "Automatic uses the graphics card where it is faster than the processor: both are timed on "
        "this computer the first time a photo is made.");
    const json::Value& device = status.device;
    settings::hint(t, device_line(run_on, device));
    // The tests run from left to right, so the button is drawn only when the graphics card may be
    // used and the device report offers a retry. The edit repeats the present run_on value:
    // sending the command is the request, not a change of setting.
    if (run_on != "cpu" && panels::model_info::yes(device, "retry") &&
        named_button("denoise:retryGpu", kit::i18n::tr("Try the graphics card again")))
        change_settings(app, {.run_on = run_on});
}

// Draws the automatic switch, then exactly one of three states (running, waiting, idle), then the
// buttons that queue or stop work.
void photos(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& list, const Status& status) {
    settings::heading(t, "Photos");
    const json::Value* auto_value = list.find("auto");
    // A missing or non-boolean "auto" counts as on; only an explicit false clears the box.
    bool automatic = auto_value == nullptr || !auto_value->is_bool() || auto_value->as_bool();
    // The check writes the new state into automatic before it returns true, so the edit below
    // sends the state after the click.
    if (settings::check("settings.denoiseAuto", automatic,
                        "Make the denoised picture of the photos I am looking at"))
        change_settings(app, {.auto_queue = automatic});
    settings::hint(
        t,
        "Only photos whose AI Denoise amount is above 0 are made. Exports always make theirs if it is "
        "missing.");
    const panels::denoise::Ui& ui = panels::denoise::work(app);
    if (ui.running) {
        // Stays empty when the status names no photo or the catalog does not have it; the progress
        // line is then drawn without a name.
        std::string name;
        if (const auto photo = panels::model_info::count(status.running, "photo"))
            if (const auto p = app.session().catalog().photo(catalog::PhotoId{*photo})) name = p->file_name;
        const std::string waiting =
            ui.queued == 0 ? std::string() : kit::i18n::format(" · {} waiting", ui.queued);
        const auto [done, total] = *ui.running;
        const std::string text =
            kit::i18n::format("Denoising {}: {} of {} tiles{}", name, done, total, waiting);
        // A total of 0 gives an empty bar instead of a division by zero. With 3 of 12 tiles the
        // bar stands at 0.25, and a done count above the total is capped at 1.
        const float fraction =
            total == 0 ? 0.0f : std::min(static_cast<float>(done) / static_cast<float>(total), 1.0f);
        // The factor turns the current font size into kSmallSize: at 23 pixels it is 11.5 / 23 =
        // 0.5. GetFontSize already includes the window's scale, so the reset to 1.0 is needed both
        // for the text that follows and for the next such calculation.
        ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
        ImGui::ProgressBar(fraction, ImVec2(kBarWidth, 0.0f), text.c_str());
        ImGui::SetWindowFontScale(1.0f);
        kit::widgets::add(std::string_view("denoise:settingsProgress"), kit::widgets::last_item());
    } else if (ui.queued > 0) {
        settings::hint(t, count(ui.queued, "photo waiting", "photos waiting"));
    } else {
        settings::hint(
            t, count(status.ready, "photo has its denoised picture.", "photos have their denoised picture."));
    }
    // Queues by scope, with no photo list built here: the engine picks the photos that have an
    // amount.
    if (named_button("denoise:queueAll", kit::i18n::tr("Denoise all photos with an Amount"))) {
        (void)app.answer("denoise.queue",
                         engine::cmd::denoise::queue_photos(
                             app.session(), {.scope = engine::cmd::denoise::Scope::WithAmount}));
    }
    // Stop shares the line with the queue button and exists only while something runs or waits.
    if (ui.running || ui.queued > 0) {
        ImGui::SameLine();
        if (named_button("denoise:stop", kit::i18n::tr("Stop")))
            (void)app.answer("denoise.cancel", engine::cmd::denoise::cancel_work(app.session(), {}));
    }
}

// Shows what the cache holds and lets the user choose its limit or clear it. The totals come from
// the status, the limit from the model list.
void cache(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& list, const Status& status) {
    settings::heading(t, "Cache");
    const std::string files = count(status.cache_files, "cached picture", "cached pictures");
    const std::string bytes = mb(status.cache_bytes);
    settings::hint(
        t, kit::i18n::format(
               "{} · {}. Kept in the library's “denoise” folder; the oldest ones that no photo uses go "
               "first when the limit is reached.",
               files, bytes));
    // The range test comes before the cast because a larger value would wrap: 4294967296 would
    // turn into 0. Such a value, like a missing one, gives kDefaultCacheGb.
    const auto stored = panels::model_info::count(list, "cacheGb");
    const std::uint32_t current = stored && *stored <= std::numeric_limits<std::uint32_t>::max()
                                      ? static_cast<std::uint32_t>(*stored)
                                      : kDefaultCacheGb;
    settings::row("Limit", t, [&] {
        // Twice the width of the largest choice's text leaves room for the combo's padding and
        // arrow. The width applies to the next item only.
        ImGui::SetNextItemWidth(ImGui::CalcTextSize(limit_text(250).c_str()).x * 2.0f);
        if (ImGui::BeginCombo("##denoise-cache-limit", limit_text(current).c_str())) {
            for (const std::uint32_t gb : kCacheLimits) {
                // Clicking the limit already in force sends no command, so it causes no needless
                // reload of the settings.
                if (ImGui::Selectable(limit_text(gb).c_str(), gb == current) && gb != current)
                    change_settings(app, {.cache_gb = gb});
            }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        if (named_button("denoise:clear", kit::i18n::tr("Clear cache")))
            (void)app.answer("denoise.clear", engine::cmd::denoise::clear_cache(app.session()));
    });
}

}  // namespace

// Only 1 takes the singular, so 0 gives "0 photos waiting". The words are translated without the
// number, which always stands first; both forms must therefore read correctly after a number.
std::string count(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", n, kit::i18n::tr(n == 1 ? singular : plural));
}

// All three sections draw from the same list and status, so their figures belong to one moment
// even if a click in an earlier section has just run a command.
void work_section(shell::VelmoraApp& app, const kit::Tokens& t, const json::Value& list,
                  const engine::cmd::denoise::Status& status) {
    speed(app, t, list, status);
    photos(app, t, list, status);
    cache(app, t, list, status);
}

namespace {

// Installing from a file, and how far an installation from a file has come.
void install_from_file(shell::VelmoraApp& app, const kit::Tokens& t, const models::Listed& listed) {
    // Both are needed: a runtime that can run the model, and a file picker on this platform.
    const bool can_pick = listed.runtime && shell::pick::available(app);
    // Picking a file installs nothing yet. The path goes to the inspect command under the key
    // "path", and its result opens the dialog that carries on from there. The callback takes the
    // app as a parameter and captures nothing, since it may run after this frame's references are
    // gone.
    if (named_button("denoise:installFile", kit::i18n::tr("Install from file…"), can_pick)) {
        (void)shell::pick::ask(
            app, "denoise.models.inspect", json::Value::object(), "path",
            shell::PickRequest::file(std::string(kit::i18n::tr("Install from file…")), "ONNX", {"onnx"}), {},
            [](shell::VelmoraApp& a, const json::Value&, const json::Value& result) {
                denoise_model::open_file_dialog(a, result);
            });
    }
    if (listed.models.as_array().empty())
        settings::hint(
            t,
            "Install your own ONNX model with denoise-model.json beside it. This build offers no model "
            "downloads.");
    // An installation from a file is reported among the downloads under one fixed id; no such row
    // means there is nothing to show.
    const json::Value* local = models::download_row(listed.downloads, engine::cmd::denoise::kLocalInstallId);
    if (local == nullptr) return;
    const auto state = panels::model_info::text(*local, "state");
    if (state == std::optional<std::string>("installing")) {
        settings::hint(t, "Checking and installing the model…");
        // How much of the file has been read: it is hashed, copied and hashed again as the copy.
        const std::uint64_t read = panels::model_info::count(*local, "bytes").value_or(0);
        const std::uint64_t reads = panels::model_info::count(*local, "total").value_or(0);
        // No bar is drawn until the total is known, which also keeps the division from meeting a
        // zero. For example 150 of 200 bytes gives 0.75 and the text "75 %".
        if (reads > 0) {
            const float fraction = std::min(static_cast<float>(read) / static_cast<float>(reads), 1.0f);
            const std::string text = fmt::format("{:.0f} %", fraction * 100.0f);
            ImGui::SetWindowFontScale(kSmallSize / ImGui::GetFontSize());
            ImGui::ProgressBar(fraction, ImVec2(kBarWidth, 0.0f), text.c_str());
            ImGui::SetWindowFontScale(1.0f);
            kit::widgets::add(std::string_view("denoise:installProgress"), kit::widgets::last_item());
        }
    } else if (state == std::optional<std::string>("failed")) {
        settings::hint(t, panels::model_info::text(*local, "error").value_or("Model installation failed"));
    }
}

// The reminder to press Use appears only when a model is installed but none is selected. With
// nothing installed there is nothing to press, so only the note about sensors is drawn.
void under_models(shell::VelmoraApp&, const kit::Tokens& t, const models::Listed& listed) {
    const auto& rows = listed.models.as_array();
    const bool any_selected = std::any_of(rows.begin(), rows.end(), [](const json::Value& m) {
        return panels::model_info::yes(m, "selected");
    });
    const bool any_installed = std::any_of(rows.begin(), rows.end(), [](const json::Value& m) {
        return panels::model_info::yes(m, "installed");
    });
    if (!rows.empty() && !any_selected && any_installed)
        settings::hint(t, "AI Denoise is off: press Use on a model.");
    settings::hint(
        t,
        "Works on raw files from cameras with a standard (Bayer) sensor. Other files keep their normal "
        "noise reduction.");
}

// Stands after the two callbacks because it takes their addresses. It is static data, so the span
// from sections() stays valid for the whole run.
constexpr models::Section kSections[] = {
    {.heading = "Models", .role = "", .above = &install_from_file, .below = &under_models},
};

}  // namespace

// The parked request's note and its cancel, above everything else.
void pending(shell::VelmoraApp& app, const kit::Tokens& t) {
    // The first test guards the dereference in the second. A parked request that is no longer
    // valid draws nothing, not even the gap at the end.
    if (!panels::denoise::work(app).parked ||
        !panels::denoise::model_setup::valid(app, *panels::denoise::work(app).parked))
        return;
    kit::widgets::paint::text_item(
        kit::widgets::paint::regular(), ImGui::GetFontSize(), t.text,
        kit::i18n::tr("After installation, AI Denoise will turn on for the requesting photo."));
    const bool cancel = ImGui::SmallButton(
        fmt::format("{}##modelSetup:cancel:denoise", kit::i18n::tr("Cancel pending action")).c_str());
    kit::widgets::add(std::string_view("modelSetup:cancel:denoise"), kit::widgets::last_item());
    // Runs after the button has been registered, so that nothing the cancel does can come between
    // the button and last_item().
    if (cancel) (void)panels::denoise::model_setup::cancel_parked(app);
    ImGui::Dummy(ImVec2(0.0f, kPendingGap));
}

void intro(shell::VelmoraApp&, const kit::Tokens& t, const json::Value& list) {
    settings::hint(
        t,
        "Cleans noise out of raw photos with an AI model, before the picture is built: the AI Denoise "
        "Amount slider under Detail sets how much of it you see. Your files are never changed and no "
        "extra files are made in your library: the cleaned picture is cached data that is made again "
        "when needed.");
    if (!panels::model_info::yes(list, "runtime")) settings::hint(t, "This build cannot run denoise models.");
}

std::span<const models::Section> sections() {
    return kSections;
}

// While AI Denoise is on: its Speed, Photos and Cache sections.
void after(shell::VelmoraApp& app, const kit::Tokens& t, const models::Listed& listed) {
    // A failed read and a status without a model both leave the sections out, so the sections can
    // count on a model being in use.
    const auto status = engine::cmd::denoise::read_status(app.session(), std::nullopt);
    if (!status || !status->model) return;
    work_section(app, t, listed.list, *status);
}

}  // namespace vm::ui::dialogs::settings::denoise_tab
