// Denoise model downloads: starting, listing and cancelling them, and the finisher that installs each
// arrived file in the background and records how its installation ended.

#include <algorithm>
#include <denoise_core/manifest.hpp>
#include <engine/commands/denoise.hpp>
#include <engine/denoise/config.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session.hpp>

#include "denoise_handlers.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace config = engine::config;
namespace known = denoise_core::known;

namespace {

constexpr std::string_view kDownload = "denoise.models.download";
constexpr std::string_view kCancel = "denoise.models.downloadCancel";
constexpr std::string_view kWorkerStopped = "the installation worker stopped";

// Takes the background installation's result when it has arrived, records it in the download table and
// sends a direct installation's answer; false while it is still under way, its progress then brought up
// to date in the table.
bool collect_install(Session& s) {
    auto& st = state::state(s);
    // try_recv does not wait. Only the error `empty` means the worker is still busy; any other
    // error falls through and ends the installation as failed.
    auto received = st.pending_install->receiver.try_recv();
    if (!received && received.error() == base::RecvError::empty) {
        if (const auto& progress = st.pending_install->progress)
            st.downloads.set_outcome(st.pending_install->id,
                                     model_download::Installing{progress->bytes, progress->total});
        return false;
    }
    // The pending entry is moved out and its slot cleared before the model is activated, so the
    // slot is already free when finish_downloads goes on to start the next installation in the
    // same call.
    state::PendingInstall pending = std::move(*st.pending_install);
    st.pending_install.reset();
    // This failure is the starting value and stays in place when the channel closed without
    // delivering a result.
    CommandResult answer = base::unexpected(EngineError::message(std::string(kWorkerStopped)));
    if (received) {
        if (auto* prepared = std::get_if<state::PreparedModel>(&*received))
            answer = activate_install(s, std::move(prepared->result), std::move(prepared->model),
                                      pending.activate);
        else
            answer = base::unexpected(std::get<EngineError>(std::move(*received)));
    }
    // The table needs only success or the error text, so it is written first; the answer's value
    // is moved away in the step after this.
    st.downloads.set_outcome(
        pending.id, answer ? model_download::State(model_download::Installed{})
                           : model_download::State(model_download::Failed{failure_message(answer.error())}));
    // An installation that nobody waits for has no answer channel and ends with its table entry
    // alone. The result of the send is dropped, so a failed delivery does not alter the recorded
    // outcome.
    if (pending.answer)
        (void)pending.answer->send(answer
                                       ? state::InstallAnswer(std::move(*answer))
                                       : state::InstallAnswer(base::unexpected(answer.error().to_string())));
    return true;
}

}  // namespace

// One installation runs at a time: while the pending one is unfinished this returns without
// looking at new arrivals. Each call starts at most one. With files A and B arrived and nothing
// pending, this call starts A, and B waits for a later call made after A has been collected.
void finish_downloads(Session& s) {
    auto& st = state::state(s);
    if (st.pending_install && !collect_install(s)) return;
    const auto arrived = st.downloads.finished();
    if (arrived.empty()) return;
    const auto& first = arrived.front();
    // There is no caller to hand an error to, so an installation that cannot start is written to
    // its table entry as failed, where the download list shows it.
    if (auto started = start_install(s, first.path, first.id, true, true); !started)
        st.downloads.set_outcome(first.id, model_download::Failed{failure_message(started.error())});
}

json::Value download_row(const std::string& id, const model_download::State& state) {
    json::Value row = json::Value::object();
    row.set("id", id);
    const auto* entry = known::find(id);
    // `from` becomes null, not missing, when the id is unknown to the manifest list or its entry
    // has no download.
    row.set("from", entry != nullptr && entry->download ? json::Value(known::host(entry->download->url))
                                                        : json::Value());
    // The type is decayed because `s` is a const reference, which would match none of the plain
    // state types below. Byte counts, path and error are set only for the states that carry them.
    // The last branch takes whatever is left, so a new state without its own branch would be
    // listed as cancelled.
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, model_download::Running>) {
                row.set("state", "running");
                row.set("bytes", s.bytes);
                row.set("total", s.total);
            } else if constexpr (std::is_same_v<T, model_download::Done>) {
                row.set("state", "done");
                row.set("path", s.path.string());
            } else if constexpr (std::is_same_v<T, model_download::Installing>) {
                row.set("state", "installing");
                row.set("bytes", s.bytes);
                row.set("total", s.total);
            } else if constexpr (std::is_same_v<T, model_download::Installed>) {
                row.set("state", "installed");
            } else if constexpr (std::is_same_v<T, model_download::Failed>) {
                row.set("state", "failed");
                row.set("error", s.message);
            } else {
                row.set("state", "cancelled");
            }
        },
        state);
    return row;
}

// Every check comes before the registry is touched, so a refused request leaves no entry behind.
// Success means only that the download has started; its arrival is picked up later by
// finish_downloads.
CommandResult download(Session& s, const json::Value& p) {
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(kDownload, "missing `id`"));
    auto& st = state::state(s);
    if (!st.models_dir) return base::unexpected(bad(kDownload, std::string(kNowhere)));
    const auto* entry = known::find(*id);
    if (entry == nullptr || !entry->download)
        return base::unexpected(
            bad(kDownload,
                "Kestrane Ruzidav has no download for that model: get the file from its page, then add it"));
    // Only a JSON `true` passes. A missing key, `false`, the number 1 and the string "true" are
    // all refused alike.
    const auto* acknowledged = p.find("acknowledged");
    if (acknowledged == nullptr || !acknowledged->is_bool() || !acknowledged->as_bool())
        return base::unexpected(bad(
            kDownload,
            "the licence has not been accepted: show the user the model's terms (see `denoise.models.list`) "
            "and pass `acknowledged: true` once they agree"));
    // The models directory is asked on each request, and models are compared by the id in their
    // manifest, not by file name.
    for (const auto& installed : config::installed_models(*st.models_dir))
        if (installed.manifest.id == *id)
            return base::unexpected(bad(kDownload, "that model is already installed"));
    const std::string from = known::host(entry->download->url);
    if (auto started = st.downloads.start(*entry->download, *st.models_dir); !started)
        return base::unexpected(bad(kDownload, started.error()));
    json::Value out = json::Value::object();
    out.set("started", *id);
    out.set("from", from);
    return out;
}

CommandResult downloads(Session& s, const json::Value&) {
    // Arrivals are handled before the snapshot is taken, so asking for the list also moves
    // installations forward, and the rows show the outcome of that step.
    finish_downloads(s);
    const auto& registry = state::state(s).downloads;
    const auto listed = registry.snapshot();
    json::Value rows = json::Value::array();
    for (const auto& [id, state] : listed) rows.push_back(download_row(id, state));
    json::Value out = json::Value::object();
    out.set("downloads", std::move(rows));
    // From the same reading as the rows: a download that ended between two readings was listed as
    // running beside "running": false.
    out.set("running", std::ranges::any_of(listed, [](const auto& entry) {
                // Only a transfer counts here: a list whose single entry is being installed gives
                // false.
                return std::holds_alternative<model_download::Running>(entry.second);
            }));
    return out;
}

CommandResult download_cancel(Session& s, const json::Value& p) {
    const auto id = str_param(p, "id");
    if (!id) return base::unexpected(bad(kCancel, "missing `id`"));
    json::Value out = json::Value::object();
    // What the registry reports about the id is passed on as `discarded`; the handler itself
    // raises an error only for a missing `id`.
    out.set("discarded", state::state(s).downloads.discard(*id));
    return out;
}

}  // namespace vm::engine::cmd::denoise
