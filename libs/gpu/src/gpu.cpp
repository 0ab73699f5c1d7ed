#include "gpu/gpu.hpp"

#include <fmt/format.h>

#include <base/spawn.hpp>
#include <cstdlib>
#include <thread>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "gpu/ctx.hpp"
#include "gpu/gpu_render.hpp"
#include "gpu/log.hpp"

namespace vm::gpu {
namespace {

constexpr std::string_view kGpuOffWords[] = {"0", "no", "off", "false"};
constexpr std::string_view kOffByBackend = "disabled by VELMORA_GPU_BACKEND=off";
constexpr std::string_view kOffByGpuVar = "disabled by VELMORA_GPU=0";
constexpr std::string_view kOffByPreference = "disabled by the GPU rendering preference (app.gpu)";
constexpr std::string_view kWarmUpThread = "vm-gpu-init";
constexpr std::string_view kNoCreateStep = "no GPU";

}  // namespace

bool env_switches_off(std::optional<std::string_view> gpu_var, const backend::BackendChoice& choice) {
    if (gpu_var) {
        auto v = base::trim(*gpu_var);
        for (auto w : kGpuOffWords)
            if (v == w) return true;
    }
    return choice.kind == backend::BackendChoice::Kind::Off;
}

bool env_disabled() {
    static const bool off = [] {
        const char* v = std::getenv(std::string(kGpuVar).c_str());
        std::optional<std::string_view> value;
        if (v != nullptr && base::is_utf8(v)) value = v;
        return env_switches_off(value, backend::env_choice());
    }();
    return off;
}

namespace detail {

Availability::Availability(bool env_off, bool off_by_backend, Create create)
    : env_off_(env_off),
      off_by_backend_(off_by_backend),
      create_(std::move(create)),
      outcome_(base::unexpected(std::string("not created"))) {}

bool Availability::enabled() const {
    return enabled_.load() && !broken_.load() && !env_off_;
}

bool Availability::available() {
    if (!enabled()) return false;
    return device().has_value();
}

bool Availability::ready() const {
    return env_off_ || stage_.load() == Stage::Done;
}

const DeviceOutcome& Availability::device() {
    std::unique_lock lock(device_mutex_);
    for (;;) {
        if (stage_.load() == Stage::Done) return outcome_;
        if (stage_.load() == Stage::NotCreated) {
            stage_.store(Stage::Creating);
            lock.unlock();
            make();
            lock.lock();
            continue;
        }
        // Being made elsewhere: it ends made, or (a warm-up that could not start) back to not made.
        device_done_.wait(lock, [&] { return stage_.load() != Stage::Creating; });
    }
}

void Availability::make() {
    DeviceOutcome made = create_guarded();
    const std::lock_guard lock(device_mutex_);
    outcome_ = std::move(made);
    stage_.store(Stage::Done);
    device_done_.notify_all();
}

void Availability::unclaim() {
    const std::lock_guard lock(device_mutex_);
    stage_.store(Stage::NotCreated);
    telling_ = false;
    device_done_.notify_all();
}

void Availability::told() {
    const std::lock_guard lock(device_mutex_);
    telling_ = false;
    device_done_.notify_all();
}

void Availability::wait_while_starting() {
    std::unique_lock lock(device_mutex_);
    device_done_.wait(lock, [&] { return stage_.load() != Stage::Creating && !telling_; });
}

DeviceOutcome Availability::create_guarded() {
    if (!create_) return base::unexpected(std::string(kNoCreateStep));
    auto made = base::catch_fault([&] { return create_(); });
    if (made) return std::move(*made);
    // A fault while the device was being made: the context stays uncreated for good, and the GPU is
    // marked broken so that nothing tries it again.
    std::string reason = fmt::format("the GPU start-up panicked: {}", made.error());
    base::log::record(base::log::Level::Error, kTargetCtx, "gpu: {}", reason);
    mark_broken(reason);
    return base::unexpected(std::move(reason));
}

std::shared_ptr<Gpu> Availability::existing() const {
    std::lock_guard lock(device_mutex_);
    if (stage_.load() != Stage::Done || !outcome_) return nullptr;
    return *outcome_;
}

void Availability::warm_up(std::function<void()> made) {
    if (env_off_ || !enabled_.load()) return;
    {
        // The making is claimed here, before the thread runs, so that a wait for it (the program's end)
        // cannot fall between the start of the thread and the start of the making.
        const std::lock_guard lock(device_mutex_);
        if (stage_.load() != Stage::NotCreated) return;
        stage_.store(Stage::Creating);
        telling_ = made != nullptr;
    }
    auto started = base::spawn_guarded_detached(
        kWarmUpThread,
        [this, made = std::move(made)] {
            if (env_off_ || !enabled_.load()) {
                unclaim();
                return;
            }
            make();
            if (made) {
                made();
                told();
            }
        },
        [this](std::string message) {
            base::log::record(base::log::Level::Error, kTargetCtx, "gpu: the warm-up failed: {}", message);
            if (stage_.load() == Stage::Creating)
                unclaim();
            else
                told();
        });
    // No thread: the context is created on first use instead.
    if (!started) unclaim();
}

std::optional<std::string> Availability::adapter_name() {
    std::shared_ptr<Gpu> gpu;
    if (env_off_ || !enabled_.load()) {
        gpu = existing();
    } else if (const auto& d = device(); d) {
        gpu = *d;
    }
    if (!gpu) return std::nullopt;
    return gpu->adapter_label();
}

std::optional<std::string> Availability::switched_off() const {
    if (env_off_) return std::string(off_by_backend_ ? kOffByBackend : kOffByGpuVar);
    if (!enabled_.load()) return std::string(kOffByPreference);
    return std::nullopt;
}

std::optional<std::string> Availability::unavailable_reason() const {
    if (auto off = switched_off()) return off;
    if (broken_.load()) {
        std::lock_guard lock(broken_mutex_);
        return fmt::format("stopped after a GPU failure: {}", broken_reason_.value_or("device error"));
    }
    std::lock_guard lock(device_mutex_);
    if (stage_.load() != Stage::Done || outcome_) return std::nullopt;
    return outcome_.error();
}

void Availability::mark_broken(std::string reason) {
    {
        std::lock_guard lock(broken_mutex_);
        if (!broken_reason_) broken_reason_ = std::move(reason);
    }
    broken_.store(true);
}

void Availability::record_fallback(std::string text) {
    std::lock_guard lock(fallback_mutex_);
    last_fallback_ = std::move(text);
}

std::optional<std::string> Availability::last_fallback() const {
    std::lock_guard lock(fallback_mutex_);
    return last_fallback_;
}

Availability& process() {
    static Availability* state = [] {
        bool off = env_disabled();
        bool by_backend = backend::env_choice().kind == backend::BackendChoice::Kind::Off;
        return new Availability(off, by_backend, []() -> DeviceOutcome {
            auto backends = backend::compute_backends();
            if (!backends) return base::unexpected(std::string(kOffByBackend));
            return backend::with_init_marker(*backends, [&] { return Gpu::create(*backends); });
        });
    }();
    return *state;  // never dropped: the context lives as long as the process
}

}  // namespace detail

void set_enabled(bool on) {
    detail::process().set_enabled(on);
}
bool enabled() {
    return detail::process().enabled();
}
bool available() {
    return detail::process().available();
}
bool ready() {
    return detail::process().ready();
}
void warm_up(std::function<void()> made) {
    detail::process().warm_up(std::move(made));
}
bool starting() {
    return detail::process().starting();
}
void wait_while_starting() {
    detail::process().wait_while_starting();
}
std::optional<std::string> adapter_name() {
    return detail::process().adapter_name();
}
std::optional<std::string> unavailable_reason() {
    return detail::process().unavailable_reason();
}
std::optional<std::string> switched_off() {
    return detail::process().switched_off();
}
void mark_broken(std::string reason) {
    detail::process().mark_broken(std::move(reason));
}
bool broken() {
    return detail::process().broken();
}
void record_fallback(std::string text) {
    detail::process().record_fallback(std::move(text));
}
std::optional<std::string> last_fallback() {
    return detail::process().last_fallback();
}
const DeviceOutcome& device() {
    return detail::process().device();
}

Memory memory() {
    return {ctx::ALLOCATED.load(), ctx::POOLED.load(), ctx::RETIRED_BYTES.load()};
}

void set_pool_limit(std::uint64_t bytes) {
    ctx::POOL_LIMIT.store(bytes);
    trim_pool(bytes);
}

void trim_pool(std::uint64_t bytes) {
    // Emptying the pool also lets go of the card copy of the last very large source.
    if (bytes == 0) render::release_shared_source();
    if (auto gpu = detail::process().existing()) gpu->trim(bytes);
}

}  // namespace vm::gpu
