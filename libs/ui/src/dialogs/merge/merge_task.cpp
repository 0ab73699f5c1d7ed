// The merge tasks: the engine's merge runs started and polled, the preview kept in step with the
// open dialog, the full-size merge handed to the application's job driver, which finishes it, and the
// progress and outcome toasts.

#include <base/log.hpp>
#include <chrono>
#include <cmath>
#include <engine/jobs/driver.hpp>
#include <engine/merge/merge_cache.hpp>
#include <engine/merge/merge_run.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/merge/merge_dialog.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/texture_layer.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/toast.hpp>
#include <utility>

namespace vm::ui::dialogs::merge {
namespace {

constexpr std::string_view kTarget = "velmora_ui::merge";
constexpr std::string_view kTextureName = "merge-preview";
constexpr std::string_view kCancelled = "cancelled";
// The refusals in open and start_last spell this number out, so a change here has to reach their
// texts too.
constexpr std::size_t kMinPhotos = 2;
// Longer than kFinalRepaint, so the next poll brings a new progress toast before the time of this
// one is up.
constexpr double kProgressSeconds = 0.5;
constexpr float kPercent = 100.0f;
constexpr unsigned kMaxChannel = 255;
// Half of 255, so the integer division rounds to nearest: colour 201 at alpha 128 gives (25728 +
// 127) / 255 = 101, where plain division would give 100.
constexpr unsigned kRound = 127;
constexpr std::size_t kChannels = 4;
constexpr std::chrono::milliseconds kPreviewRepaint{50};
constexpr std::chrono::milliseconds kFinalRepaint{100};
constexpr std::size_t kStoppingWorkers = 1;

MergeState& state_of(shell::VelmoraApp& app) {
    return long_ops(app).merge;
}

// Null both when no dialog is open and when the open one is of another kind; callers treat the two
// alike.
const MergeDialog* open_dialog_settings(const shell::VelmoraApp& app) {
    const Dialog* dialog = open_dialog_of(app.state());
    if (!dialog) return nullptr;
    return dialog->get_if<MergeDialog>();
}

// Stops the preview task and keeps it among the stopping ones until its worker answers.
void drop_preview_task(MergeState& m) {
    if (!m.preview_task) return;
    m.preview_task->stop();
    m.stopping.push_back(std::move(*m.preview_task));
    // A moved-from optional still holds a value, so without the reset the task would go on
    // counting as the running preview.
    m.preview_task.reset();
}

// Forgets the stopped previews whose workers have answered (their answers are dropped unread).
void reap_stopping(shell::VelmoraApp& app, MergeState& m) {
    // Stepping is what finds out whether a worker has answered; a result and an error both count
    // as an answer and end the wait.
    std::erase_if(m.stopping, [&](MergeTask& t) { return t.run.step(app.session()).has_value(); });
}

void release_texture(shell::VelmoraApp& app, MergeState& m) {
    // The texture has to be freed while the preview still holds its id; 0 means that none was
    // created.
    if (m.preview && m.preview->texture != 0)
        if (kit::TextureLayer* layer = app.renderer().texture_layer()) layer->free(m.preview->texture);
    m.preview.reset();
    m.preview_pixels.reset();
}

// The preview image as premultiplied pixels for the texture and the software painter.
std::shared_ptr<const kit::softpaint::Image> to_pixels(const raster::Image<raster::Rgba8>& image) {
    kit::softpaint::Image out;
    out.width = static_cast<std::uint32_t>(image.width);
    out.height = static_cast<std::uint32_t>(image.height);
    out.rgba = image.as_bytes();
    // The bound needs all four bytes of a pixel, so an incomplete one at the end is never touched.
    for (std::size_t i = 0; i + kChannels - 1 < out.rgba.size(); i += kChannels) {
        const unsigned a = out.rgba[i + 3];
        // Opaque pixels would come out unchanged, since (c * 255 + 127) / 255 is c again.
        if (a == kMaxChannel) continue;
        for (std::size_t c = 0; c < 3; ++c)
            out.rgba[i + c] = static_cast<std::uint8_t>((out.rgba[i + c] * a + kRound) / kMaxChannel);
    }
    return std::make_shared<const kit::softpaint::Image>(std::move(out));
}

void show_preview(shell::VelmoraApp& app, MergeState& m, const MergeTask& task,
                  engine::merge::MergeOutput output) {
    if (!output.preview) return;
    auto pixels = to_pixels(*output.preview);
    std::uint64_t texture = 0;
    // The old texture goes before the new one is created under the same name.
    release_texture(app, m);
    if (kit::TextureLayer* layer = app.renderer().texture_layer())
        texture = layer->create(kTextureName, *pixels);
    m.preview_pixels = pixels;
    // The settings come from the task, not from the open dialog, which may have moved on;
    // keep_in_step compares against them to see whether the preview is still current. Without a
    // texture layer the id stays 0 and the preview is recorded all the same.
    m.preview = MergePreview{texture, task.settings, pixels->width, pixels->height, std::move(output.info)};
}

void collect_preview(shell::VelmoraApp& app, MergeState& m) {
    if (!m.preview_task) return;
    auto got = m.preview_task->run.step(app.session());
    // No answer yet. Polling needs frames, so a repaint is asked for; otherwise the result could
    // wait until something else redraws the window.
    if (!got) {
        app.request_repaint_after(kPreviewRepaint);
        return;
    }
    MergeTask task = std::move(*m.preview_task);
    m.preview_task.reset();
    if (!*got) {
        // A cancelled run says nothing about its settings, so they are not marked as failed and
        // can be tried again.
        if (got->error() == kCancelled) return;
        m.preview_error = std::move(got->error());
        // Remembering the settings keeps keep_in_step from starting the same failing preview on
        // each poll.
        m.failed_settings = task.settings;
        return;
    }
    show_preview(app, m, task, std::move(**got));
}

void finished(shell::VelmoraApp& app, MergeState& m, const FinalMerge& task, engine::jobs::Answer done) {
    const std::string_view kind = kind_word(task.settings.command);
    // Only a success replaces last_merge; after a failure the previous merge's answer stays
    // readable.
    if (done) {
        m.last_merge = std::move(*done);
        app.toast_for(kit::i18n::format("{} merge added", kind), shell::kConfirmToastSeconds);
        return;
    }
    base::log::record(base::log::Level::Warn, kTarget, "{} merge failed: {}", kind, done.error());
    app.toast_for(kit::i18n::format("{} merge failed: {}", kind, done.error()), shell::kConfirmToastSeconds);
}

void collect_final(shell::VelmoraApp& app, MergeState& m) {
    if (!m.final_task) return;
    // The ending is asked for first: a missing job counts as an error only when no ending was
    // waiting either.
    auto got = app.jobs().take_ending<engine::merge::MergeIntoLibrary>();
    if (!got) {
        const auto* merging = app.jobs().job<engine::merge::MergeIntoLibrary>();
        if (merging == nullptr) {
            // Nothing else ends the driver's merge of the interface; a task without it is dropped.
            base::log::record(base::log::Level::Error, kTarget, "merge: the run ended without its ending");
            m.final_task.reset();
            return;
        }
        const engine::jobs::Progress now = merging->progress();
        // The fraction runs on a scale where 1 is done: 0.426 is shown as 43%.
        const auto percent = static_cast<long>(std::lround(now.fraction * kPercent));
        app.toast_for(kit::i18n::format("Merging… {} {}%", now.stage, percent), kProgressSeconds);
        app.request_repaint_after(kFinalRepaint);
        return;
    }
    // The task is taken out before the outcome is reported, so a new full-size merge can be
    // started from then on.
    FinalMerge task = std::move(*m.final_task);
    m.final_task.reset();
    finished(app, m, task, std::move(*got));
}

// Step A of the poll: a preview task for the settings on show, unless one runs or is shown for them or
// they failed before.
void keep_in_step(shell::VelmoraApp& app, MergeState& m) {
    const MergeDialog* open = open_dialog_settings(app);
    if (open == nullptr) {
        // With the dialog closed, the worker and the cached stages are let go, while a preview
        // already collected stays until the next open replaces it.
        drop_preview_task(m);
        m.preview_cache.reset();
        return;
    }
    const MergeDialog shown = *open;
    // A running task outranks the shown preview. With A on show and B being computed, a return to
    // A differs from B, so B is stopped and A is computed anew.
    const MergeDialog* reference = m.preview_task ? &m.preview_task->settings
                                   : m.preview    ? &m.preview->settings
                                                  : nullptr;
    if (reference != nullptr && *reference == shown) return;
    if (m.failed_settings && *m.failed_settings == shown) return;
    // The outdated preview is stopped even if its successor has to wait below, so that its worker
    // can end sooner.
    drop_preview_task(m);
    // Beside the new preview at most one stopped worker runs on; the next waits for the others to end.
    if (m.stopping.size() > kStoppingWorkers) {
        app.request_repaint_after(kPreviewRepaint);
        return;
    }
    auto task = spawn(app, shown, m.photos, true);
    if (!task) {
        m.preview_error = std::move(task.error());
        // A preview that cannot even start is remembered like one that failed while running, so it
        // is not tried again on the next poll.
        m.failed_settings = shown;
        return;
    }
    m.preview_error.reset();
    m.preview_task = std::move(*task);
}

}  // namespace

// Any command other than the two panorama ones reads as "HDR", an unknown one included.
std::string_view kind_word(std::string_view command) {
    if (command == "merge.panorama") return "Panorama";
    if (command == "merge.hdrPanorama") return "HDR panorama";
    return "HDR";
}

namespace {

// Hands the full-size merge `run` of `settings` to the driver.
base::expected<void, std::string> hand_final(shell::VelmoraApp& app, engine::merge::MergeRun run,
                                             const MergeDialog& settings) {
    MergeState& m = state_of(app);
    if (m.final_task) return base::unexpected(std::string("a merge is already running"));
    if (auto started =
            app.jobs().start_job(app.session(), engine::merge::MergeIntoLibrary(std::move(run)), nullptr);
        !started)
        return started;
    // Set only once the driver has accepted the job; otherwise collect_final would look for a
    // merge that never began and log an error.
    m.final_task = FinalMerge{settings};
    return {};
}

}  // namespace

// Takes a job that is already prepared, so nothing is planned here; unlike start_final it neither
// stops the preview nor remembers the settings for start_last.
base::expected<void, std::string> start_final_job(shell::VelmoraApp& app, engine::merge::MergeJob job,
                                                  const MergeDialog& settings) {
    return hand_final(app, engine::merge::MergeRun::of(settings.command, std::move(job)), settings);
}

// Plans and starts a run but does not store it: the caller owns the returned task and has to keep
// stepping it. Errors from planning and from starting both come back as text.
base::expected<MergeTask, std::string> spawn(shell::VelmoraApp& app, const MergeDialog& settings,
                                             const std::vector<catalog::PhotoId>& photos, bool preview) {
    auto run =
        engine::merge::MergeRun::plan(app.session(), settings.command, settings.serialize(), photos, preview);
    if (!run) return base::unexpected(run.error().to_string());
    // The cache has to be attached before the start. Previews of one dialog share it, so a changed
    // setting need not repeat each stage.
    if (preview) run->keep_stages_in(state_of(app).preview_cache);
    if (auto started = run->start(app.session(), nullptr); !started)
        return base::unexpected(std::move(started.error()));
    return MergeTask{std::move(*run), settings, preview};
}

base::expected<json::Value, std::string> open(shell::VelmoraApp& app, std::string_view command) {
    auto targets = app.session().targets(json::Value::object());
    if (targets.size() < kMinPhotos)
        return base::unexpected(std::string("select at least 2 photos to merge"));
    MergeState& m = state_of(app);
    // Counted before the move below, which gives the list away.
    const std::size_t n = targets.size();
    m.photos = std::move(targets);
    m.preview_error.reset();
    // Previews and failures are matched by settings alone, not by photos. Left in place, those of
    // the earlier selection would pass for the new one and keep its preview from being made.
    m.failed_settings.reset();
    release_texture(app, m);
    drop_preview_task(m);
    // A new cache for each opening, since the kept stages belong to the photos chosen before.
    m.preview_cache = std::make_shared<engine::merge::MergeCache>();
    open_dialog(app.state(), Dialog{MergeDialog::for_command(command)});
    json::Value answer = json::Value::object();
    answer.set("photos", n);
    return answer;
}

base::expected<json::Value, std::string> start_final(shell::VelmoraApp& app, const MergeDialog& settings) {
    MergeState& m = state_of(app);
    // Tested before the preview is dropped, so a refused start leaves it running. hand_final tests
    // again for callers that come through start_final_job.
    if (m.final_task) return base::unexpected(std::string("a merge is already running"));
    drop_preview_task(m);
    auto run =
        engine::merge::MergeRun::plan(app.session(), settings.command, settings.serialize(), m.photos, false);
    if (!run) return base::unexpected(run.error().to_string());
    if (auto started = hand_final(app, std::move(*run), settings); !started)
        return base::unexpected(std::move(started.error()));
    // Remembered per command and only after a successful start, so start_last repeats settings
    // that could at least be started.
    m.last_settings.insert_or_assign(settings.command, settings);
    json::Value answer = json::Value::object();
    answer.set("photos", m.photos.size());
    answer.set("started", true);
    return answer;
}

base::expected<json::Value, std::string> start_last(shell::VelmoraApp& app, std::string_view command) {
    auto targets = app.session().targets(json::Value::object());
    if (targets.size() < kMinPhotos)
        return base::unexpected(std::string("select at least 2 photos to merge"));
    MergeState& m = state_of(app);
    m.photos = std::move(targets);
    const auto last = m.last_settings.find(command);
    // Without an earlier merge of this command in m.last_settings, the dialog's defaults are used.
    const MergeDialog settings =
        last != m.last_settings.end() ? last->second : MergeDialog::for_command(command);
    return start_final(app, settings);
}

// The order matters: reaping first frees room for a new preview, and keep_in_step then stops an
// outdated task before collect_preview could show its result.
void poll(shell::VelmoraApp& app) {
    MergeState& m = state_of(app);
    reap_stopping(app, m);
    keep_in_step(app, m);
    collect_preview(app, m);
    collect_final(app, m);
}

bool running(const MergeState& m) {
    // Stopped previews count too, because their workers have not answered yet and still need
    // polling.
    return m.preview_task.has_value() || m.final_task.has_value() || !m.stopping.empty();
}

json::Value last_merge(const MergeState& m) {
    return m.last_merge.value_or(json::Value());
}

void add_cpu_texture(const MergeState& m,
                     std::unordered_map<std::uint64_t, kit::softpaint::CpuTexture>& textures) {
    // Both the id and the pixels are needed: the id is the key under which the software painter
    // finds the image.
    if (m.preview && m.preview->texture != 0 && m.preview_pixels)
        textures.emplace(m.preview->texture, kit::softpaint::CpuTexture{m.preview_pixels});
}

}  // namespace vm::ui::dialogs::merge
