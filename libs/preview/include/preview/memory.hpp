#pragma once
// Process-wide memory facts: the memory budget every cache derives its limit from, the work gate that admits
// memory-heavy work by byte-sized permits, the hook that returns freed memory to the system, and the
// per-thread flag that marks background work. Everything here may be used from any thread.
//
// The gate's limit is a quarter of the budget, the GPU buffer pool's limit an eighth, the render pool's
// limit a sixteenth and the kept arrays' an eighth (set with the budget, when it is first determined and
// whenever it is set). `WorkGate::acquire` waits for room, except that a
// request is admitted at once whenever nothing is held, so one job larger than the limit runs alone; a
// request larger than the whole budget (four times the limit) is refused, never admitted.
// `WorkGate::admit` never waits; its bytes count against later `acquire` calls. File decodes wait only on
// background threads (`is_background`); interactive decodes are admitted at once; file probes always wait.
#include <base/expected.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vm::preview::memory {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The smallest budget `set_budget` applies and the smallest `VELMORA_MEMORY_MB` accepted.
inline constexpr std::uint64_t kMinBudgetMiB = 64;
// Bounds of the default budget taken from physical memory (a quarter of it), and its fallback.
inline constexpr std::uint64_t kMinDefaultBudget = 256 * kMiB;
inline constexpr std::uint64_t kMaxDefaultBudget = 1536 * kMiB;

// The gate's limit is one part in this many of the budget.
inline constexpr std::uint64_t kGateShare = 4;

// "{name} needs {n} MiB, over the memory budget of {m} MiB" (n rounded up, m down): the one wording of
// work refused because it alone would take more than the whole memory budget.
std::string over_budget_text(std::string_view name, std::uint64_t need, std::uint64_t budget);

// A request refused because it is larger than the whole budget: what it asked for and the budget.
struct OverBudget {
    std::uint64_t need = 0;
    std::uint64_t budget = 0;
    // `over_budget_text` of the name.
    std::string text(std::string_view name) const { return over_budget_text(name, need, budget); }
};

class WorkGate;

// The share of a gate one job holds; dropping it returns the bytes and wakes waiting requests.
class Permit {
  public:
    Permit() = default;
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)), bytes_(other.bytes_) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }

    std::uint64_t bytes() const { return gate_ ? bytes_ : 0; }
    // Gives the bytes back now.
    void reset();

  private:
    friend class WorkGate;
    Permit(WorkGate* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {}
    WorkGate* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
};

struct GateUsage {
    std::uint64_t held = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const GateUsage&, const GateUsage&) = default;
};

class WorkGate {
  public:
    explicit WorkGate(std::uint64_t limit) : limit_(limit) {}
    WorkGate(const WorkGate&) = delete;
    WorkGate& operator=(const WorkGate&) = delete;

    // Waits until held + bytes fits the limit, or until nothing is held; a request larger than `most`
    // is refused at once.
    base::expected<Permit, OverBudget> acquire(std::uint64_t bytes);
    // Adds the bytes at once and never waits; a request larger than `most` is refused.
    base::expected<Permit, OverBudget> admit(std::uint64_t bytes);
    // The largest request admitted: the whole budget, the limit times kGateShare (saturating).
    std::uint64_t most() const;
    // What work that reads a file of `file_bytes` whole asks for on an estimate of its memory: the
    // estimate held to `most` (the decoders check a picture's own size before they allocate), but never
    // less than the file itself, so that a file larger than the whole budget is refused.
    std::uint64_t file_request(std::uint64_t estimate, std::uint64_t file_bytes) const;
    GateUsage usage() const;
    // Sets the limit and wakes every waiting request.
    void set_limit(std::uint64_t limit);

  private:
    friend class Permit;
    void give_back(std::uint64_t bytes);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t held_ = 0;
    std::uint64_t limit_;
};

// Bytes a photo's decode holds a pixel of the photo: the decoder's picture and the source made of it,
// four bytes a pixel each.
inline constexpr std::uint64_t kSourceBytesPerPixel = 8;

// What one photo's work holds at once, estimated from the photo's size and its render's bytes: the
// decoded source beside the render's pictures (saturating).
std::uint64_t photo_work_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t render_bytes);

// The caches hold one part in this many of the budget (`CacheBudgets`).
inline constexpr std::uint64_t kCacheShare = 2;

// How many photos that hold at most `each` bytes apiece may run side by side under a memory budget of
// `budget` bytes: `wanted`, held to as many as the budget holds beside the caches' share and what the
// render pool and the kept arrays may keep (five sixteenths of it), and never fewer than one. `each` 0
// (not known) gives `wanted`.
std::size_t photos_side_by_side(std::size_t wanted, std::uint64_t each, std::uint64_t budget);

// The share of the budget the GPU buffer pool may keep: one part in this many.
inline constexpr std::uint64_t kGpuPoolShare = 8;
// The shares of the budget the render pool's frames (`pipeline::pool`) and the large arrays kept for
// reuse (`raster::kept_memory`) may keep, one part in this many: the photos running side by side take
// their frames from them.
inline constexpr std::uint64_t kFramePoolShare = 16;
inline constexpr std::uint64_t kKeptArraysShare = 8;

// The budget in bytes, determined on first use from `default_budget` and then applied as `set_budget`
// applies it.
std::uint64_t budget();
// `VELMORA_MEMORY_MB` when valid, else a quarter of physical memory within [256 MiB, 1536 MiB], else
// 1536 MiB when physical memory cannot be read.
std::uint64_t default_budget();
// Applies max(bytes, 64 MiB), sets an existing gate's limit to a quarter of it, the GPU buffer pool's
// limit to an eighth (`gpu::set_pool_limit`), the render pool's limit to a sixteenth and the kept arrays'
// to an eighth; returns the value applied.
std::uint64_t set_budget(std::uint64_t bytes);

// The parts of `default_budget`, pure so they can be checked on their own.
// `VELMORA_MEMORY_MB`'s value: white space trimmed, an unsigned decimal with an optional leading "+", at
// least 64; the budget in bytes, or none when the text does not qualify.
std::optional<std::uint64_t> budget_from_env(std::string_view text);
// The default for a physical memory size; none (unreadable) gives 1536 MiB.
std::uint64_t budget_from_physical(std::optional<std::uint64_t> physical_bytes);
// Physical memory in bytes (sysconf on Linux), none when it cannot be read.
std::optional<std::uint64_t> physical_memory();
// The memory the system can give now without swapping, in bytes: "MemAvailable" of `meminfo` (the text
// of /proc/meminfo), else none.
std::optional<std::uint64_t> available_from_meminfo(std::string_view meminfo);
// `available_from_meminfo` of this machine's /proc/meminfo, else its free physical pages, else none.
std::optional<std::uint64_t> available_memory();

// The process-wide gate, created on first use with a quarter of the budget as its limit (and so the whole
// budget as the largest request it admits).
WorkGate& work_gate();

// Nothing when a file of `file_bytes` may be held whole: at most the largest request of the process-wide
// gate; else `over_budget_text` of `name` for the file's size. A file that no reader will hold is refused
// before it is read or copied.
base::expected<void, std::string> fits_whole_file(std::string_view name, std::uint64_t file_bytes);

// Only the first registration counts; later ones are ignored.
void set_release_hook(std::function<void()> hook);
// Calls the release hook if one is registered; on a thread inside `releasing_once` only marks that it
// was asked for.
void release();

bool is_background();

namespace detail {
class BackgroundScope {
  public:
    BackgroundScope();
    ~BackgroundScope();
    BackgroundScope(const BackgroundScope&) = delete;
    BackgroundScope& operator=(const BackgroundScope&) = delete;

  private:
    bool previous_;
};
}  // namespace detail

namespace detail {
class ReleaseOnceScope {
  public:
    ReleaseOnceScope();
    ~ReleaseOnceScope();
    ReleaseOnceScope(const ReleaseOnceScope&) = delete;
    ReleaseOnceScope& operator=(const ReleaseOnceScope&) = delete;

  private:
    bool previous_;
};
}  // namespace detail

// Runs the job on this thread with the releases it asks for held back, and then calls the release hook
// once if it asked for any: work that decodes many files one after the other reuses the memory of one
// decode for the next instead of giving it back to the system each time.
template <class Job>
decltype(auto) releasing_once(Job&& job) {
    detail::ReleaseOnceScope scope;
    return std::forward<Job>(job)();
}

// Runs the job on this thread marked as background, then restores the previous mark.
template <class Job>
decltype(auto) as_background(Job&& job) {
    detail::BackgroundScope scope;
    return std::forward<Job>(job)();
}

}  // namespace vm::preview::memory
