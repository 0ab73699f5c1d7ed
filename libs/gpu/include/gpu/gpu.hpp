#pragma once
// Whether the program may use the GPU, the one GPU context of the process, and the process-wide
// enabled/broken flags.
//
// The context is created at most once (in the background by warm_up() or on first use by device())
// and kept for the life of the process; a failed creation is not retried, and a GPU marked broken
// is not used again until the program restarts. A fault during creation ends it with an error, marks
// the GPU broken with that reason and wakes every caller waiting for the context. The functions below
// are thread-safe.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "gpu/backend.hpp"

namespace vm::gpu {

class Gpu;  // gpu/ctx.hpp

// The context, or the text of why it could not be created.
using DeviceOutcome = base::expected<std::shared_ptr<Gpu>, std::string>;

// Why a software adapter (named in the field) is not used: for rendering, and for the neural networks.
inline constexpr std::string_view kSoftwareSkippedFormat =
    "software adapter ({}) skipped: the CPU pipeline is faster";
inline constexpr std::string_view kSoftwareSkippedForNetworksFormat =
    "software adapter ({}) skipped: the CPU is faster";

inline constexpr std::string_view kGpuVar = "VELMORA_GPU";

// True when the value of VELMORA_GPU ("0", "no", "off", "false" after trimming; case-sensitive) or
// the backend choice (Off) switches the GPU off. nullopt: the variable is unset.
bool env_switches_off(std::optional<std::string_view> gpu_var, const backend::BackendChoice& choice);

struct Memory {
    std::uint64_t allocated = 0;
    std::uint64_t pooled = 0;
    std::uint64_t retired = 0;
};

void set_enabled(bool on);
bool enabled();
bool available();
bool ready();
// Starts making the context on the "vm-gpu-init" thread when it may still be made and no making is under
// way; `made`, when given, is called on that thread once its making has ended (not when none starts).
void warm_up(std::function<void()> made = nullptr);
// Whether a making of the context is under way (the warm-up's, from the moment warm_up() returns, or a
// caller's of device()): while the GPU is on, adapter_name(), available() and device() wait for it.
bool starting();
// Returns once no making of the context is under way and the warm-up's `made` has returned (at once when
// none is): the program's end waits so, as the making thread logs and uses process state that goes at exit.
void wait_while_starting();
std::optional<std::string> adapter_name();
std::optional<std::string> unavailable_reason();
std::optional<std::string> switched_off();
void mark_broken(std::string reason);
// Whether the GPU was marked broken (a device error or loss, or a failed render) in this process.
bool broken();
void record_fallback(std::string text);
std::optional<std::string> last_fallback();
Memory memory();
void set_pool_limit(std::uint64_t bytes);
void trim_pool(std::uint64_t bytes);
const DeviceOutcome& device();
bool env_disabled();

namespace detail {

// The state behind the functions above, with the environment and the creation step given, so that
// it can be exercised without touching the process's own state.
class Availability {
  public:
    using Create = std::function<DeviceOutcome()>;
    Availability(bool env_off, bool off_by_backend, Create create);

    void set_enabled(bool on) { enabled_.store(on); }
    bool enabled() const;
    bool available();
    bool ready() const;
    // Starts the "vm-gpu-init" thread when creation may still happen; never blocks.
    void warm_up(std::function<void()> made = nullptr);
    bool starting() const { return stage_.load() == Stage::Creating; }
    void wait_while_starting();
    std::optional<std::string> adapter_name();
    std::optional<std::string> unavailable_reason() const;
    std::optional<std::string> switched_off() const;
    void mark_broken(std::string reason);
    bool broken() const { return broken_.load(); }
    void record_fallback(std::string text);
    std::optional<std::string> last_fallback() const;
    const DeviceOutcome& device();
    // The context when creation ended with one; never creates it.
    std::shared_ptr<Gpu> existing() const;

  private:
    enum class Stage { NotCreated, Creating, Done };
    // The creation step's outcome; a fault inside it becomes an error and marks the GPU broken.
    DeviceOutcome create_guarded();
    // Makes the context, claimed by the caller (the stage is Creating), and wakes every waiter.
    void make();
    // Gives a claimed making up (no thread could run it): the next device() makes the context itself.
    void unclaim();
    // The warm-up's `made` has returned (or failed).
    void told();
    const bool env_off_;
    const bool off_by_backend_;
    Create create_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> broken_{false};
    mutable std::mutex broken_mutex_;
    std::optional<std::string> broken_reason_;
    mutable std::mutex fallback_mutex_;
    std::optional<std::string> last_fallback_;
    mutable std::mutex device_mutex_;
    std::condition_variable device_done_;
    std::atomic<Stage> stage_{Stage::NotCreated};
    // A warm-up's `made` is still to return: the program's end waits for it as for the making.
    bool telling_ = false;
    DeviceOutcome outcome_;
};

Availability& process();

}  // namespace detail
}  // namespace vm::gpu
