/*
 * Ties the denoise state to its session and counts the job threads, so that an ending session can
 * wait for them.
 */
#include "denoise/session_state.hpp"

#include "session/area_state.hpp"

namespace vm::engine::denoise {

State::State() : loader(std::make_shared<const Loader>(default_loader())) {}

State::~State() {
    // Raised before the wait, so the job can stop early instead of using up the time limit.
    if (running) running->progress->cancel = true;
    (void)threads->wait(kEndWait);
}

void JobThreads::started() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void JobThreads::ended() {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) --count_;
    }
    changed_.notify_all();
}

bool JobThreads::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return count_ == 0; });
}

State& state(Session& session) {
    return area_state<State>(session);
}

}  // namespace vm::engine::denoise
