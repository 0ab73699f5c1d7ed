#pragma once
// The GPU context: the device, the compute kernels, a pool of reusable storage buffers, and the
// per-thread failure of a GPU render.
//
// Failures during a render are recorded, not returned: each thread keeps its first failure and
// every later recording call (run, finish_and_read) on that thread does nothing until the failure
// is cleared. Callers check ctx::failure() at the end of a render.
//
// Ordering guarantees of this layer: every dispatch, copy and fill is followed by a full memory
// barrier, every command buffer starts with one (so work of earlier submissions on the queue is
// visible), and a buffer is destroyed only after the queue has passed its last use. Vulkan types
// stay inside src/.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/backend.hpp"
#include "gpu/gpu.hpp"

namespace vm::gpu {

enum class FailureKind : std::uint8_t { TooLarge = 0, OutOfMemory = 1, Black = 2, Error = 3 };

namespace ctx {

struct Failure {
    FailureKind kind = FailureKind::Error;
    std::string message;
    bool operator==(const Failure&) const = default;
};

// A programming error of the caller (binding count, a released buffer bound, reading past a buffer).
struct InternalFault : std::logic_error {
    using std::logic_error::logic_error;
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kDefaultPoolLimit = 256 * kMiB;

extern std::atomic<std::uint64_t> ALLOCATED;
extern std::atomic<std::uint64_t> POOLED;
extern std::atomic<std::uint64_t> RETIRED_BYTES;
extern std::atomic<std::uint64_t> POOL_LIMIT;

// Records the calling thread's failure unless one is recorded already (the first one wins).
void fail(FailureKind kind, std::string message);
std::optional<Failure> failure();
// Clears the thread's failure and its device loss.
void clear_failure();

// A lost device found by the calling thread at `where` (a submission, a wait): logged at error level,
// the GPU marked broken with "device lost (VK_ERROR_DEVICE_LOST): {where}", and the thread's failure
// recorded so that the rest of the render records nothing.
void device_lost(std::string_view where);
// Whether the calling thread found the device lost since its failure was last cleared.
bool saw_device_loss();

// Device errors (out of device memory, failed object creation) met while the calling thread has
// error scopes pushed are kept until pop(); outside any scope they are logged at error level and
// mark the GPU broken.
class ErrorScopes {
  public:
    static void push();
    // The scope's failure, recorded on the thread as well: out-of-memory first, else another error.
    static std::optional<Failure> pop();
};
void device_error(bool out_of_memory, std::string message);

// Counts an open render on the calling thread while it lives; buffers released meanwhile are
// retired until the next submission or the end of the scope.
class RenderScope {
  public:
    RenderScope();
    ~RenderScope();
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;
};

struct Groups {
    std::uint32_t x = 1, y = 1, z = 1;
    bool operator==(const Groups&) const = default;
};
// max(ceil(w/bx), 1), max(ceil(h/by), 1), 1. A zero bx or by is an internal fault.
Groups groups2(std::uint32_t w, std::uint32_t h, std::uint32_t bx, std::uint32_t by);

// Caps from VELMORA_GPU_LIMITS; nullopt: the value is ignored.
struct LimitCaps {
    std::uint64_t storage_binding = 0;
    std::uint64_t buffer = 0;
    bool operator==(const LimitCaps&) const = default;
};
std::optional<LimitCaps> parse_limits(std::string_view text);

// The pooled buffer that serves `want` bytes: the smallest of size want..want + want/4, the first
// among equals. nullopt: no fit.
std::optional<std::size_t> pick_pooled(std::span<const std::uint64_t> sizes, std::uint64_t want);

// A fault the layer injects into GPU renders of the whole process, for tests of the fallback paths:
// an allocation that fails as out of device memory; the device lost, as the result of a render's
// submission of recorded work, of the wait for a readback, or of the submission of a readback (the
// Vulkan call is not made); a band of the finish that is never dispatched; an internal fault thrown
// inside the render, or one thrown while the context is being created.
enum class InjectedFault : std::uint8_t {
    None,
    AllocationFailure,
    LostAtSubmit,
    LostAtWait,
    LostAtReadback,
    SkippedBand,
    Thrown,
    StartUp
};
void inject_fault(InjectedFault fault);
InjectedFault injected_fault();

struct Tracked;
struct Shared;

// A pooled GPU buffer: `len` 32-bit elements (the capacity may be larger). Dropping it returns the
// buffer to the pool (or to the thread's retired list inside a render).
class Buf {
  public:
    Buf() = default;
    Buf(Buf&&) noexcept = default;
    Buf& operator=(Buf&& o) noexcept;
    ~Buf();
    std::size_t len() const { return len_; }
    std::uint64_t capacity_bytes() const;
    // Identity of the underlying buffer, for tests of the pool.
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(tracked_.get()); }
    bool live() const { return tracked_ != nullptr; }
    void release();

  private:
    friend class vm::gpu::Gpu;
    Buf(std::shared_ptr<Shared> s, std::shared_ptr<Tracked> t, std::size_t len)
        : shared_(std::move(s)), tracked_(std::move(t)), len_(len) {}
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Tracked> tracked_;
    std::size_t len_ = 0;
};

struct EncoderState;
// Commands recorded for one submission.
class Encoder {
  public:
    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    ~Encoder();

  private:
    friend class vm::gpu::Gpu;
    explicit Encoder(std::unique_ptr<EncoderState> s);
    std::unique_ptr<EncoderState> state_;
};

}  // namespace ctx

class Gpu {
  public:
    // Creates the context on the first adapter of the backend set (Vulkan only in this build).
    // Software adapters are refused unless VELMORA_GPU_ALLOW_SOFTWARE=1.
    static DeviceOutcome create(backend::BackendSet backends);
    ~Gpu();
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;

    // "<adapter name> (<backend>)".
    std::string adapter_label() const;
    std::uint64_t max_buffer_size() const;
    std::uint32_t max_workgroups() const;
    bool has_kernel(std::string_view name) const;

    ctx::Buf buffer(std::uint64_t n);
    ctx::Buf upload(std::span<const float> data);
    ctx::Encoder encoder();
    void run(ctx::Encoder& enc, std::string_view name, std::span<const std::uint32_t> params,
             std::initializer_list<const ctx::Buf*> buffers, ctx::Groups groups);
    // A new buffer holding a copy of buf's first len() elements; the copy is recorded into `enc` and
    // runs when the encoder is submitted.
    ctx::Buf copy(ctx::Encoder& enc, const ctx::Buf& buf);
    // A new buffer of n elements, cleared to zero by a fill recorded into `enc`.
    ctx::Buf zeroed(ctx::Encoder& enc, std::uint64_t n);
    // Records a copy of `count` elements of src from element src_at into dst at element dst_at; both
    // ranges must lie inside the buffers' lengths (internal fault otherwise).
    void copy_range(ctx::Encoder& enc, const ctx::Buf& src, std::uint64_t src_at, const ctx::Buf& dst,
                    std::uint64_t dst_at, std::uint64_t count);
    void submit(ctx::Encoder&& enc);
    void trim(std::uint64_t cap);
    // Copies the first n elements of buf back; zeros after a recorded failure.
    std::vector<float> finish_and_read(ctx::Encoder&& enc, const ctx::Buf& buf, std::size_t n);
    std::size_t pooled_count() const;
    // Dispatches and copies recorded into the encoder so far.
    static std::size_t recorded(const ctx::Encoder& enc);

  private:
    explicit Gpu(std::shared_ptr<ctx::Shared> s);
    std::shared_ptr<ctx::Shared> shared_;
};

}  // namespace vm::gpu
