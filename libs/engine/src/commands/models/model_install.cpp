#include <engine/commands/denoise/denoise.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/commands/models/model_install.hpp>

namespace vm::engine::cmd::model_commands {

namespace {

// A start of `install_later`'s shape whose refusal is its text.
template <class Later>
ModelInstall::Starter starter_of(Later later, json::Value params) {
    return [later, params = std::move(params)](
               Session& session) -> base::expected<base::Receiver<ModelInstall::Answer>, std::string> {
        auto started = later(session, params);
        if (!started) return base::unexpected(started.error().to_string());
        return std::move(*started);
    };
}

}  // namespace

ModelInstall ModelInstall::face(json::Value params) {
    return ModelInstall(starter_of(&face_models::install_later, std::move(params)));
}

ModelInstall ModelInstall::denoise(json::Value params) {
    return ModelInstall(starter_of(&cmd::denoise::install_later, std::move(params)));
}

base::expected<void, std::string> ModelInstall::start(Session& session, std::function<void()>) {
    auto started = starter_(session);
    if (!started) return base::unexpected(std::move(started.error()));
    answer_ = std::move(*started);
    return {};
}

std::optional<InstallEnding> ModelInstall::step(Session&) {
    if (ended_ || !answer_) return std::nullopt;
    auto got = answer_->try_recv();
    if (!got && got.error() == base::RecvError::empty) return std::nullopt;
    ended_ = true;
    if (!got) return InstallEnding{std::nullopt};
    return InstallEnding{std::move(*got)};
}

}  // namespace vm::engine::cmd::model_commands
