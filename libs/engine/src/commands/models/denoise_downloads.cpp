// Denoise model downloads: starting, listing and cancelling them, and the finisher that installs each
// arrived file in the background and records how its installation ended.

#include <denoise_core/manifest.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <models/denoise/installed.hpp>

#include "denoise/session_state.hpp"
#include "denoise_handlers.hpp"
#include "model_downloads.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace known = denoise_core::known;

namespace {

constexpr std::string_view kDownload = "denoise.models.download";
constexpr std::string_view kCancel = "denoise.models.downloadCancel";
constexpr std::string_view kListing = "denoise.models.downloads";
constexpr std::string_view kWorkerStopped = "the installation worker stopped";

// Takes the background installation's result when it has arrived, records it in the download table and
// sends a direct installation's answer; false while it is still under way, its progress then brought up
// to date in the table.
bool collect_install(Session& s) {
    auto& st = state::state(s);
    auto received = st.pending_install->receiver.try_recv();
    if (!received && received.error() == base::RecvError::empty) {
        if (const auto& progress = st.pending_install->progress)
            st.downloads.set_outcome(st.pending_install->id,
                                     models::denoise::Installing{progress->bytes, progress->total});
        return false;
    }
    state::PendingInstall pending = std::move(*st.pending_install);
    st.pending_install.reset();
    CommandResult answer = base::unexpected(EngineError::message(std::string(kWorkerStopped)));
    if (received) {
        if (auto* prepared = std::get_if<state::PreparedModel>(&*received))
            answer = activate_install(s, std::move(prepared->result), std::move(prepared->model),
                                      pending.activate);
        else
            answer = base::unexpected(std::get<EngineError>(std::move(*received)));
    }
    st.downloads.set_outcome(
        pending.id, answer
                        ? models::denoise::State(models::denoise::Installed{})
                        : models::denoise::State(models::denoise::Failed{failure_message(answer.error())}));
    if (pending.answer)
        (void)pending.answer->send(answer
                                       ? state::InstallAnswer(std::move(*answer))
                                       : state::InstallAnswer(base::unexpected(answer.error().to_string())));
    return true;
}

}  // namespace

void finish_downloads(Session& s) {
    auto& st = state::state(s);
    if (st.pending_install && !collect_install(s)) return;
    const auto arrived = st.downloads.finished();
    if (arrived.empty()) return;
    const auto& first = arrived.front();
    if (auto started = start_install(s, first.path, first.id, true, true); !started)
        st.downloads.set_outcome(first.id, models::denoise::Failed{failure_message(started.error())});
}

namespace {

constexpr model_downloads::Names kNames{kDownload, kCancel, "denoise.models.list"};

std::optional<std::string> host_of(const std::string& id) {
    const auto* entry = known::find(id);
    if (entry == nullptr || !entry->download) return std::nullopt;
    return known::host(entry->download->url);
}

}  // namespace

json::Value download_row(const std::string& id, const models::denoise::State& state) {
    return model_downloads::row(id, host_of(id), state);
}

CommandResult download(Session& s, const json::Value& p) {
    auto& st = state::state(s);
    return model_downloads::start(
        kNames, p, st.downloads, st.models_dir, kNowhere,
        [](const std::string& id) -> std::optional<known::Download> {
            const auto* entry = known::find(id);
            if (entry == nullptr || !entry->download) return std::nullopt;
            return *entry->download;
        },
        [](const known::Download& record) { return known::host(record.url); },
        [](const std::filesystem::path& dir, const std::string& id) {
            return models::denoise::find_installed(dir, id).has_value();
        });
}

CommandResult downloads(Session& s, const json::Value&) {
    finish_downloads(s);
    return model_downloads::listing(state::state(s).downloads, &download_row);
}

Expected<std::vector<DownloadStage>> download_stages(Session& s, std::span<const std::string> ids) {
    std::vector<DownloadStage> stages;
    auto ran = s.run_command(kListing, std::nullopt, [&](Session& in) -> CommandResult {
        finish_downloads(in);
        stages = model_downloads::stages(state::state(in).downloads, ids);
        return json::Value();
    });
    if (!ran) return base::unexpected(std::move(ran.error()));
    return stages;
}

void clear_download(Session& s, const std::string& id) {
    (void)s.run_command(kCancel, std::nullopt, [&id](Session& in) -> CommandResult {
        json::Value out = json::Value::object();
        out.set("discarded", state::state(in).downloads.discard(id));
        return out;
    });
}

CommandResult download_cancel(Session& s, const json::Value& p) {
    return model_downloads::cancel(kNames, state::state(s).downloads, p);
}

}  // namespace vm::engine::cmd::denoise
