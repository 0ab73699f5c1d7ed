// Installing a denoise model in the background: one installation thread at a time, whose result the
// download finisher collects on the UI thread.

#include <fmt/format.h>

#include <algorithm>
#include <base/spawn.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <models/denoise/settings.hpp>
#include <preview/memory.hpp>

#include "denoise/session_state.hpp"
#include "denoise_handlers.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kThreadInstall = "denoise.models.install";
constexpr std::string_view kThreadName = "denoise-model-install";
constexpr std::size_t kThreadStack = 16U << 20;
constexpr std::uint64_t kPermitBytes = 512ULL << 20;

// The installation thread's body: the installation under a work-gate permit, its result sent back.
state::InstallDelivery install_in_background(const InstallJob& job) {
    // The installation's share, held to the whole budget so that a small budget still installs.
    auto& gate = preview::memory::work_gate();
    auto permit = gate.acquire(std::min(kPermitBytes, gate.most()));
    auto done = install_now(job, kThreadInstall);
    if (permit) permit->reset();
    if (done) return std::move(*done);
    return std::move(done.error());
}

// A download's file, moved into the models folder or not, is removed once the installation has ended.
void remove_moved_source(const models::denoise::InstallRequest& request) {
    if (!request.move_source) return;
    std::error_code ignored;
    fs::remove(request.source, ignored);
}

}  // namespace

std::string failure_message(const EngineError& error) {
    return error.kind() == EngineError::Kind::InvalidParams ? error.detail() : error.to_string();
}

CommandResult start_install(Session& s, const fs::path& path, const std::string& id, bool activate,
                            bool move_source, std::optional<base::Sender<state::InstallAnswer>> answer) {
    auto& st = state::state(s);
    if (st.pending_install) return base::unexpected(bad(kThreadInstall, "another model is being installed"));
    if (!st.models_dir) return base::unexpected(bad(kThreadInstall, std::string(kNowhere)));
    auto progress = std::make_shared<models::denoise::InstallProgress>();
    const InstallJob job{{*st.models_dir, s.now(), path, move_source, progress},
                         st.loader,
                         models::denoise::run_on(st.settings)};
    auto [sender, receiver] = base::channel<state::InstallDelivery>();
    auto started = base::spawn_guarded_detached(
        std::string(kThreadName), kThreadStack,
        [job, sender = sender] {
            auto delivered = install_in_background(job);
            remove_moved_source(job.request);
            (void)sender.send(std::move(delivered));
        },
        [job, sender = sender](std::string message) {
            remove_moved_source(job.request);
            (void)sender.send(state::InstallDelivery(EngineError::message(std::move(message))));
        });
    if (!started)
        return base::unexpected(
            bad(kThreadInstall, fmt::format("could not start installation: {}", started.error())));
    st.pending_install =
        state::PendingInstall{std::move(receiver), id, activate, std::move(progress), std::move(answer)};
    st.downloads.set_outcome(id, models::denoise::Installing{});
    json::Value out = json::Value::object();
    out.set("started", id);
    return out;
}

}  // namespace vm::engine::cmd::denoise
