#pragma once
// A model installation the control channel asked for ("faces.models.install", "denoise.models.install" in
// its direct form) as a job of the driver: started with its installation thread by its row's start
// (`Defer::install`), it ends with the answer the command gives once the face work or the denoise work has
// collected the installation. An installation runs to its end: it is not stopped.
//
//   ModelInstall run(spec.defer.install, params);
//   if (auto started = run.start(session, wake); !started) …   // the command's refusal

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <engine/commands/command.hpp>
#include <engine/jobs/job.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>

namespace vm::engine::cmd::model_commands {

// What an installation answers: the install command's result or its error; none when the installation
// ended without sending one (the request then ends without an answer, as the host reports it).
struct InstallEnding {
    std::optional<base::expected<json::Value, std::string>> answer;
};

class ModelInstall final : public jobs::Job<InstallEnding> {
  public:
    using Answer = base::expected<json::Value, std::string>;
    // The start of an installation's thread with the command's parameters (a model_install row's): where
    // the command's answer will arrive, or its refusal.
    using Install = decltype(Defer::install);

    // The installation `install` starts with `params`.
    ModelInstall(Install install, json::Value params) : install_(install), params_(std::move(params)) {}

    // Starts the installation's thread; the text is the command's refusal (nothing started then).
    base::expected<void, std::string> start(Session& session, std::function<void()> wake) override;
    std::optional<InstallEnding> step(Session& session) override;
    // An installation tells no progress of its own (the download table shows the denoise model's).
    jobs::Progress progress() const override { return {}; }
    void cancel() override {}
    bool cancelled() const override { return false; }

  private:
    Install install_;
    json::Value params_;
    std::optional<base::Receiver<Answer>> answer_;
    bool ended_ = false;
};

}  // namespace vm::engine::cmd::model_commands
