/*
 * Settles how much memory the program may use and shares it out. The budget comes from the
 * environment or from the size of physical memory, unless set_budget gives one, and apply_budget
 * passes shares of it to the work gate, the GPU pool, the frame pool and the kept arrays. Large
 * jobs take a Permit from the WorkGate, which hands its bytes back when reset. The rest measures
 * available memory, estimates the cost of photos and runs a release hook that a scope can hold
 * back and merge into one call.
 */
#include "preview/memory.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <base/cast.hpp>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/utf8.hpp"
#include "codecs/memory_gate.hpp"
#include "gpu/gpu.hpp"
#include "pipeline/pool.hpp"
#include "raster/buffer.hpp"

namespace vm::preview::memory {
namespace {

constexpr const char* kBudgetEnv = "VELMORA_MEMORY_MB";

// 0 means that the budget has not been settled yet; the first call of budget() then works it out.
std::atomic<std::uint64_t> g_budget{0};
thread_local bool t_background = false;
// Inside `releasing_once`: whether releases are held back, and whether one was asked for.
thread_local bool t_hold_release = false;
thread_local bool t_release_asked = false;

std::mutex g_cells_mutex;
std::function<void()> g_release;  // guarded by g_cells_mutex; set once
bool g_release_set = false;

// Stays null until work_gate() is first called. apply_budget skips the gate until then, and
// work_gate() reads the budget itself.
std::atomic<WorkGate*> g_gate{nullptr};

// Bytes of working picture a decoded pixel becomes (three floats).
constexpr std::uint64_t kWorkingBytesPerPixel = 12;

// The decoders' memory gate answers from the budget: a request stands for its bytes ÷
// codecs::kDecodeBytesPerPixel pixels, allowed while their working picture fits the budget, the same
// figure the file decodes check. Installed once, when the budget is first read or set.
void install_decode_gate() {
    static std::once_flag once;
    std::call_once(once, [] {
        codecs::set_memory_gate([](std::uint64_t bytes) {
            return bytes / codecs::kDecodeBytesPerPixel * kWorkingBytesPerPixel <= budget();
        });
    });
}

constexpr unsigned kMiBShift = 20;

// Must not lock g_cells_mutex: work_gate() calls budget(), which may end up here, while it holds
// that mutex.
void apply_budget(std::uint64_t bytes) {
    install_decode_gate();
    if (WorkGate* gate = g_gate.load(std::memory_order_acquire)) gate->set_limit(bytes / kGateShare);
    gpu::set_pool_limit(bytes / kGpuPoolShare);
    pipeline::pool::set_held_limit(static_cast<std::size_t>(bytes / kFramePoolShare));
    raster::set_kept_memory_limit(static_cast<std::size_t>(bytes / kKeptArraysShare));
}

}  // namespace

std::string over_budget_text(std::string_view name, std::uint64_t need, std::uint64_t budget) {
    // The need is rounded up and the budget down, so the text always shows a need above the budget
    // when the bytes were above it: 100 MiB and one byte against 100 MiB reads as 101 and 100.
    const std::uint64_t need_mib = (need >> kMiBShift) + ((need & (kMiB - 1)) != 0 ? 1 : 0);
    return fmt::format("{} needs {} MiB, over the memory budget of {} MiB", name, need_mib,
                       budget >> kMiBShift);
}

// Gives back what this permit held before taking over the other's bytes. The other is left without
// a gate, so the bytes are returned once only.
Permit& Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        reset();
        gate_ = std::exchange(other.gate_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

void Permit::reset() {
    if (WorkGate* gate = std::exchange(gate_, nullptr)) gate->give_back(bytes_);
}

// Blocks the calling thread, so one that waits here while holding a permit the request needs back
// would wait for itself. Waiters have no fixed order: whichever wakes and fits goes first.
base::expected<Permit, OverBudget> WorkGate::acquire(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // Larger than the whole budget: refused, even with nothing held. Nothing held admits any other
    // request; otherwise wait until it fits (a sum past 2^64 never fits). A limit lowered meanwhile is
    // checked again once the request may run.
    for (;;) {
        const std::uint64_t whole = base::saturating_mul(limit_, kGateShare);
        if (bytes > whole) return base::unexpected(OverBudget{bytes, whole});
        // With a limit of 100 and 60 held, a request for 40 runs and one for 50 waits. held_ can
        // exceed limit_, through admit or a lowered limit, so it is compared first; otherwise the
        // subtraction would wrap.
        if (held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_)) break;
        cv_.wait(lock);
    }
    held_ += bytes;
    return Permit(this, bytes);
}

// Never waits: only a request above the whole budget is refused, and held_ may rise past limit_.
// Later acquire calls then wait until enough has been given back.
base::expected<Permit, OverBudget> WorkGate::admit(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    const std::uint64_t whole = base::saturating_mul(limit_, kGateShare);
    if (bytes > whole) return base::unexpected(OverBudget{bytes, whole});
    held_ += bytes;
    return Permit(this, bytes);
}

std::uint64_t WorkGate::most() const {
    std::lock_guard lock(mutex_);
    return base::saturating_mul(limit_, kGateShare);
}

// Caps a too generous estimate so that it cannot get a file refused, but never goes below the
// file's real size. With most() at 800, an estimate of 1000 for a file of 50 asks for 800; a file
// of 900 asks for 900 and is refused.
std::uint64_t WorkGate::file_request(std::uint64_t estimate, std::uint64_t file_bytes) const {
    return std::max(std::min(estimate, most()), file_bytes);
}

GateUsage WorkGate::usage() const {
    std::lock_guard lock(mutex_);
    return {held_, limit_};
}

void WorkGate::set_limit(std::uint64_t limit) {
    {
        std::lock_guard lock(mutex_);
        limit_ = limit;
    }
    // Waiters must look again after either change: a higher limit may let them in, and a lower one
    // may turn their wait into a refusal.
    cv_.notify_all();
}

void WorkGate::give_back(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ = bytes > held_ ? 0 : held_ - bytes;
    }
    cv_.notify_all();
}

// Reads a whole number of MiB. One leading plus is removed because from_chars does not accept it;
// "2048MB", "-5" and an empty text give nullopt. A figure below the minimum is rejected here,
// whereas set_budget raises it.
std::optional<std::uint64_t> budget_from_env(std::string_view text) {
    if (!base::is_utf8(text)) return std::nullopt;
    std::string_view s = base::trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t mb = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mb);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    if (mb < kMinBudgetMiB) return std::nullopt;
    // Beyond 2^44 MiB the shift would overflow; no machine has that much.
    if (mb > (std::numeric_limits<std::uint64_t>::max() >> 20)) return std::nullopt;
    return mb << 20;
}

// A quarter of physical memory, kept between the two default bounds. An unknown size gets the
// upper bound.
std::uint64_t budget_from_physical(std::optional<std::uint64_t> physical_bytes) {
    if (!physical_bytes) return kMaxDefaultBudget;
    const std::uint64_t quarter = *physical_bytes / 4;
    return quarter < kMinDefaultBudget ? kMinDefaultBudget
                                       : (quarter > kMaxDefaultBudget ? kMaxDefaultBudget : quarter);
}

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    // sysconf reports failure as -1, which would become a huge number in the casts below. Ruling
    // out 0 also keeps the division in the overflow check valid.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(page_size);
    if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::nullopt;
    return p * s;
}

// Takes the first line with the key: "MemAvailable:  2048 kB" gives 2048 << 10 = 2097152 bytes. If
// that line has no number or another unit, the search ends with nullopt.
std::optional<std::uint64_t> available_from_meminfo(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    while (!meminfo.empty()) {
        const std::size_t end = meminfo.find('\n');
        std::string_view line = meminfo.substr(0, end);
        meminfo = end == std::string_view::npos ? std::string_view() : meminfo.substr(end + 1);
        if (!line.starts_with(kKey)) continue;
        line = base::trim(line.substr(kKey.size()));
        std::uint64_t kib = 0;
        const auto [stop, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc{} || base::trim(std::string_view(stop, line.data() + line.size())) != "kB")
            return std::nullopt;
        if (kib > (std::numeric_limits<std::uint64_t>::max() >> 10)) return std::nullopt;
        return kib << 10;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> available_memory() {
    // /proc/meminfo is a few kilobytes; one read of a fixed buffer holds it whole.
    constexpr std::size_t kMeminfoBytes = 16384;
    if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
        std::string text(kMeminfoBytes, '\0');
        const std::size_t n = std::fread(text.data(), 1, text.size(), f);
        std::fclose(f);
        text.resize(n);
        if (auto bytes = available_from_meminfo(text)) return bytes;
    }
    // Reached when /proc/meminfo cannot be opened or has no usable line. This figure counts free
    // pages only, so it is usually lower, leaving out cache the kernel could reclaim.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(page_size);
    if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::nullopt;
    return p * s;
}

// The sums saturate, so absurd dimensions give a huge need instead of wrapping to a small one that
// would be let through.
std::uint64_t photo_work_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t render_bytes) {
    return base::saturating_add(
        base::saturating_mul(base::saturating_mul(width, height), kSourceBytesPerPixel), render_bytes);
}

// Caches, frame pool and kept arrays are taken off the budget first. If 1000 remains and a photo
// needs 300, a wish for 8 gives 3. The result is at least 1, even when one photo does not fit or
// wanted is 0.
std::size_t photos_side_by_side(std::size_t wanted, std::uint64_t each, std::uint64_t budget) {
    if (each == 0) return std::max<std::size_t>(wanted, 1);
    const std::uint64_t room =
        budget - budget / kCacheShare - budget / kFramePoolShare - budget / kKeptArraysShare;
    const std::uint64_t held = room / each;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<std::uint64_t>(wanted, held)));
}

std::uint64_t default_budget() {
    // A value that budget_from_env rejects is ignored without a message, and physical memory
    // decides.
    if (const char* env = std::getenv(kBudgetEnv)) {
        if (auto bytes = budget_from_env(env)) return *bytes;
    }
    return budget_from_physical(physical_memory());
}

std::uint64_t budget() {
    if (const std::uint64_t b = g_budget.load(std::memory_order_acquire); b != 0) return b;
    const std::uint64_t b = default_budget();
    g_budget.store(b, std::memory_order_release);
    apply_budget(b);
    return b;
}

std::uint64_t set_budget(std::uint64_t bytes) {
    const std::uint64_t applied = bytes < kMinBudgetMiB * kMiB ? kMinBudgetMiB * kMiB : bytes;
    g_budget.store(applied, std::memory_order_release);
    apply_budget(applied);
    return applied;
}

WorkGate& work_gate() {
    if (WorkGate* gate = g_gate.load(std::memory_order_acquire)) return *gate;
    std::lock_guard lock(g_cells_mutex);
    // Another thread may have made the gate while this one waited for the mutex.
    if (WorkGate* gate = g_gate.load(std::memory_order_acquire)) return *gate;
    // Lives until the process ends: permits may be dropped by threads still running at exit.
    auto* gate = new WorkGate(budget() / kGateShare);
    g_gate.store(gate, std::memory_order_release);
    // A budget set between reading it and publishing the gate is applied here.
    gate->set_limit(budget() / kGateShare);
    return *gate;
}

// Compares with the same bound as acquire and admit, so a file refused here would be refused there
// too.
base::expected<void, std::string> fits_whole_file(std::string_view name, std::uint64_t file_bytes) {
    const std::uint64_t most = work_gate().most();
    if (file_bytes <= most) return {};
    return base::unexpected(over_budget_text(name, file_bytes, most));
}

void set_release_hook(std::function<void()> hook) {
    std::lock_guard lock(g_cells_mutex);
    // The first hook stays for good; later calls are ignored.
    if (g_release_set) return;
    g_release = std::move(hook);
    g_release_set = true;
}

void release() {
    if (t_hold_release) {
        t_release_asked = true;
        return;
    }
    // The hook is copied and then called without the mutex, so it may itself call release or
    // work_gate without locking up.
    std::function<void()> hook;
    {
        std::lock_guard lock(g_cells_mutex);
        hook = g_release;
    }
    if (hook) hook();
}

bool is_background() {
    return t_background;
}

namespace detail {
ReleaseOnceScope::ReleaseOnceScope() : previous_(t_hold_release) {
    t_hold_release = true;
}
// Only the outermost scope runs the release: three requests inside two nested scopes make one
// call. The hold is lifted first, or release() would just note the request again.
ReleaseOnceScope::~ReleaseOnceScope() {
    t_hold_release = previous_;
    if (previous_ || !t_release_asked) return;
    t_release_asked = false;
    release();
}
BackgroundScope::BackgroundScope() : previous_(t_background) {
    t_background = true;
}
// Restores the earlier value instead of false, so the end of an inner scope does not take the
// thread out of an outer one.
BackgroundScope::~BackgroundScope() {
    t_background = previous_;
}
}  // namespace detail

}  // namespace vm::preview::memory
