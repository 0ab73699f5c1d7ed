// The merge tasks: the planned job run on a detached "photo-merge" thread, the preview kept in step
// with the open dialog, the full-size result finished by the session, and the progress and outcome
// toasts.

#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <chrono>
#include <cmath>
#include <engine/merge_cache.hpp>
#include <engine/merge_options.hpp>
#include <engine/session.hpp>
#include <system_error>
#include <thread>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/long_ops.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/render/texture_layer.hpp>
#include <ui/shell/state.hpp>
#include <utility>

namespace vm::ui::merge {
namespace {

constexpr std::string_view kTarget = "velmora_ui::merge";
constexpr std::string_view kThreadName = "photo-merge";
constexpr std::string_view kTextureName = "merge-preview";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::size_t kMinPhotos = 2;
constexpr double kResultSeconds = 1.4;
constexpr double kProgressSeconds = 0.5;
constexpr float kPercent = 100.0f;
constexpr unsigned kMaxChannel = 255;
constexpr unsigned kRound = 127;
constexpr std::size_t kChannels = 4;
constexpr std::chrono::milliseconds kPreviewRepaint{50};
constexpr std::chrono::milliseconds kFinalRepaint{100};
constexpr std::size_t kStoppingWorkers = 1;

MergeState& state_of(VelmoraApp& app) {
    return app.long_ops().merge;
}

const MergeDialog* open_dialog_settings(const VelmoraApp& app) {
    const auto& dialog = app.state().dialog;
    if (!dialog) return nullptr;
    return std::get_if<dialog::MergePreview>(&dialog->kind);
}

// Stops the preview task and keeps it among the stopping ones until its worker answers.
void drop_preview_task(MergeState& m) {
    if (!m.preview_task) return;
    m.preview_task->stop();
    m.stopping.push_back(std::move(*m.preview_task));
    m.preview_task.reset();
}

// Forgets the stopped previews whose workers have answered (their answers are dropped unread).
void reap_stopping(MergeState& m) {
    std::erase_if(m.stopping, [](MergeTask& t) {
        auto got = t.results.try_recv();
        return got || got.error() != base::RecvError::empty;
    });
}

void release_texture(VelmoraApp& app, MergeState& m) {
    if (m.preview && m.preview->texture != 0)
        if (TextureLayer* layer = app.renderer().texture_layer()) layer->free(m.preview->texture);
    m.preview.reset();
    m.preview_pixels.reset();
}

// The stage and fraction under the mutex.
std::pair<float, std::string> sample(MergeProgress& p) {
    std::lock_guard lock(p.mutex);
    return {p.fraction, p.stage};
}

// The preview image as premultiplied pixels for the texture and the software painter.
std::shared_ptr<const softpaint::Image> to_pixels(const raster::Image<raster::Rgba8>& image) {
    softpaint::Image out;
    out.width = static_cast<std::uint32_t>(image.width);
    out.height = static_cast<std::uint32_t>(image.height);
    out.rgba = image.as_bytes();
    for (std::size_t i = 0; i + kChannels - 1 < out.rgba.size(); i += kChannels) {
        const unsigned a = out.rgba[i + 3];
        if (a == kMaxChannel) continue;
        for (std::size_t c = 0; c < 3; ++c)
            out.rgba[i + c] = static_cast<std::uint8_t>((out.rgba[i + c] * a + kRound) / kMaxChannel);
    }
    return std::make_shared<const softpaint::Image>(std::move(out));
}

void show_preview(VelmoraApp& app, MergeState& m, const MergeTask& task, engine::merge::MergeOutput output) {
    if (!output.preview) return;
    auto pixels = to_pixels(*output.preview);
    std::uint64_t texture = 0;
    release_texture(app, m);
    if (TextureLayer* layer = app.renderer().texture_layer()) texture = layer->create(kTextureName, *pixels);
    m.preview_pixels = pixels;
    m.preview = MergePreview{texture, task.settings, pixels->width, pixels->height, std::move(output.info)};
}

void collect_preview(VelmoraApp& app, MergeState& m) {
    if (!m.preview_task) return;
    auto got = m.preview_task->results.try_recv();
    if (!got && got.error() == base::RecvError::empty) {
        app.request_repaint_after(kPreviewRepaint);
        return;
    }
    MergeTask task = std::move(*m.preview_task);
    m.preview_task.reset();
    if (!got) {
        // The worker ended without a word (it cannot, short of a broken channel): as a failure.
        m.preview_error = "the merge stopped unexpectedly";
        m.failed_settings = task.settings;
        return;
    }
    if (!*got) {
        if (got->error() == kCancelled) return;
        m.preview_error = std::move(got->error());
        m.failed_settings = task.settings;
        return;
    }
    show_preview(app, m, task, std::move(**got));
}

void finished(VelmoraApp& app, MergeState& m, const MergeTask& task, Outcome outcome) {
    const std::string_view kind = kind_word(task.settings.command);
    base::expected<json::Value, std::string> done = base::unexpected(std::string());
    if (!outcome) {
        done = base::unexpected(std::move(outcome.error()));
    } else if (auto value = app.session().finish_merge(*task.job, std::move(*outcome))) {
        done = std::move(*value);
    } else {
        done = base::unexpected(value.error().to_string());
    }
    if (done) {
        m.last_merge = std::move(*done);
        app.toast_for(i18n::format("{} merge added", kind), kResultSeconds);
        return;
    }
    base::log::record(base::log::Level::Warn, kTarget, "{} merge failed: {}", kind, done.error());
    app.toast_for(i18n::format("{} merge failed: {}", kind, done.error()), kResultSeconds);
}

void collect_final(VelmoraApp& app, MergeState& m) {
    if (!m.final_task) return;
    auto got = m.final_task->results.try_recv();
    if (!got && got.error() == base::RecvError::empty) {
        const auto [fraction, stage] = sample(*m.final_task->progress);
        const auto percent = static_cast<long>(std::lround(fraction * kPercent));
        app.toast_for(i18n::format("Merging… {} {}%", stage, percent), kProgressSeconds);
        app.request_repaint_after(kFinalRepaint);
        return;
    }
    MergeTask task = std::move(*m.final_task);
    m.final_task.reset();
    finished(
        app, m, task,
        got ? std::move(*got) : Outcome(base::unexpected(std::string("the merge stopped unexpectedly"))));
}

// Step A of the poll: a preview task for the settings on show, unless one runs or is shown for them or
// they failed before.
void keep_in_step(VelmoraApp& app, MergeState& m) {
    const MergeDialog* open = open_dialog_settings(app);
    if (open == nullptr) {
        drop_preview_task(m);
        m.preview_cache.reset();
        return;
    }
    const MergeDialog shown = *open;
    const MergeDialog* reference = m.preview_task ? &m.preview_task->settings
                                   : m.preview    ? &m.preview->settings
                                                  : nullptr;
    if (reference != nullptr && *reference == shown) return;
    if (m.failed_settings && *m.failed_settings == shown) return;
    drop_preview_task(m);
    // Beside the new preview at most one stopped worker runs on; the next waits for the others to end.
    if (m.stopping.size() > kStoppingWorkers) {
        app.request_repaint_after(kPreviewRepaint);
        return;
    }
    auto task = spawn(app, shown, m.photos, true);
    if (!task) {
        m.preview_error = std::move(task.error());
        m.failed_settings = shown;
        return;
    }
    m.preview_error.reset();
    m.preview_task = std::move(*task);
}

void work(engine::merge::MergeJob job, const std::shared_ptr<MergeProgress>& progress,
          const std::shared_ptr<std::atomic<bool>>& cancel, const base::Sender<Outcome>& sender) {
    const ::vm::merge::Progress report = [&progress, &cancel](float fraction, std::string_view stage) {
        {
            std::lock_guard lock(progress->mutex);
            progress->fraction = fraction;
            progress->stage = std::string(stage);
        }
        return !cancel->load();
    };
    // A fault inside the merge ends only this merge: its message is the merge's error.
    auto outcome = base::catch_fault([&] { return std::move(job).run(report); });
    Outcome result = base::unexpected(std::string());
    if (outcome) {
        result = std::move(*outcome);
    } else {
        base::log::record(base::log::Level::Error, kTarget, "thread '{}': merge failed: {}",
                          base::current_thread_name().value_or(kThreadName), outcome.error());
        result = base::unexpected(std::move(outcome.error()));
    }
    (void)sender.send(std::move(result));  // a task that was dropped wants no answer
}

}  // namespace

std::string_view kind_word(std::string_view command) {
    if (command == "merge.panorama") return "Panorama";
    if (command == "merge.hdrPanorama") return "HDR panorama";
    return "HDR";
}

base::expected<MergeTask, std::string> start_worker(engine::merge::MergeJob job, const MergeDialog& settings,
                                                    bool preview) {
    auto progress = std::make_shared<MergeProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = base::channel<Outcome>();
    auto shared_job = std::make_shared<const engine::merge::MergeJob>(job);
    try {
        base::spawn_guarded(kThreadName, [job = std::move(job), progress, cancel,
                                          sender = std::move(sender)]() mutable {
            work(std::move(job), progress, cancel, sender);
        }).detach();
    } catch (const std::system_error& e) {
        return base::unexpected(std::string(e.what()));
    }
    return MergeTask{std::move(shared_job), std::move(receiver), settings,
                     std::move(progress),   std::move(cancel),   preview};
}

base::expected<MergeTask, std::string> spawn(VelmoraApp& app, const MergeDialog& settings,
                                             const std::vector<catalog::PhotoId>& photos, bool preview) {
    auto parsed = engine::merge::parse(settings.command, settings.serialize());
    if (!parsed) return base::unexpected(parsed.error().to_string());
    auto job = app.session().plan_merge(parsed->options, parsed->flags, photos, preview);
    if (!job) return base::unexpected(job.error().to_string());
    if (preview) job->cache = state_of(app).preview_cache;
    return start_worker(std::move(*job), settings, preview);
}

base::expected<json::Value, std::string> open(VelmoraApp& app, std::string_view command) {
    auto targets = app.session().targets(json::Value::object());
    if (targets.size() < kMinPhotos)
        return base::unexpected(std::string("select at least 2 photos to merge"));
    MergeState& m = state_of(app);
    const std::size_t n = targets.size();
    m.photos = std::move(targets);
    m.preview_error.reset();
    m.failed_settings.reset();
    release_texture(app, m);
    drop_preview_task(m);
    m.preview_cache = std::make_shared<engine::merge::MergeCache>();
    open_dialog(app.state(), Dialog{dialog::MergePreview::for_command(command)});
    json::Value answer = json::Value::object();
    answer.set("photos", n);
    return answer;
}

base::expected<json::Value, std::string> start_final(VelmoraApp& app, const MergeDialog& settings) {
    MergeState& m = state_of(app);
    if (m.final_task) return base::unexpected(std::string("a merge is already running"));
    drop_preview_task(m);
    auto task = spawn(app, settings, m.photos, false);
    if (!task) return base::unexpected(std::move(task.error()));
    m.final_task = std::move(*task);
    m.last_settings.insert_or_assign(settings.command, settings);
    json::Value answer = json::Value::object();
    answer.set("photos", m.photos.size());
    answer.set("started", true);
    return answer;
}

base::expected<json::Value, std::string> start_last(VelmoraApp& app, std::string_view command) {
    auto targets = app.session().targets(json::Value::object());
    if (targets.size() < kMinPhotos)
        return base::unexpected(std::string("select at least 2 photos to merge"));
    MergeState& m = state_of(app);
    m.photos = std::move(targets);
    const auto last = m.last_settings.find(command);
    const MergeDialog settings =
        last != m.last_settings.end() ? last->second : MergeDialog::for_command(command);
    return start_final(app, settings);
}

void poll(VelmoraApp& app) {
    MergeState& m = state_of(app);
    reap_stopping(m);
    keep_in_step(app, m);
    collect_preview(app, m);
    collect_final(app, m);
}

bool running(const MergeState& m) {
    return m.preview_task.has_value() || m.final_task.has_value() || !m.stopping.empty();
}

json::Value last_merge(const MergeState& m) {
    return m.last_merge.value_or(json::Value());
}

void add_cpu_texture(const MergeState& m,
                     std::unordered_map<std::uint64_t, softpaint::CpuTexture>& textures) {
    if (m.preview && m.preview->texture != 0 && m.preview_pixels)
        textures.emplace(m.preview->texture, softpaint::CpuTexture{m.preview_pixels});
}

}  // namespace vm::ui::merge
