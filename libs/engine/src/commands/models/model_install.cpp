/*
 * Runs a model installation in two phases: starting it keeps the pending answer, and later steps
 * poll that answer until it yields one ending, after which they give nothing.
 */
#include <engine/commands/models/model_install.hpp>

namespace vm::engine::cmd::model_commands {

base::expected<void, std::string> ModelInstall::start(Session& session, std::function<void()>) {
    auto started = install_(session, params_);
    if (!started) return base::unexpected(started.error().to_string());
    answer_ = std::move(*started);
    return {};
}

std::optional<InstallEnding> ModelInstall::step(Session&) {
    if (ended_ || !answer_) return std::nullopt;
    auto got = answer_->try_recv();
    // Empty means not answered yet; another receive error ends the installation without a result.
    if (!got && got.error() == base::RecvError::empty) return std::nullopt;
    ended_ = true;
    if (!got) return InstallEnding{std::nullopt};
    return InstallEnding{std::move(*got)};
}

}  // namespace vm::engine::cmd::model_commands
