/*
 * Runs compute kernels on a Vulkan device and lends out the storage buffers they work on.
 * Gpu::create picks a device and builds the pipelines. An Encoder then collects dispatches, copies
 * and fills until submit or finish_and_read sends them to the queue with a fence. Buffers are
 * reference counted, so a Buf, the pool, a recording and a submission in flight can hold the same
 * one, and it is freed with its last holder. The first failure on a thread sticks until
 * clear_failure, and meanwhile recording calls do nothing, so a caller can chain calls and look at
 * failure() once.
 */
#include "gpu/ctx.hpp"

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "gpu/gpu.hpp"
#include "gpu/log.hpp"
#include "kernels.hpp"
#include "vk_devices.hpp"

namespace vm::gpu {
// A Vulkan structure with its type set and every other member zero.
template <class T>
T vk(VkStructureType type) {
    T v{};
    v.sType = type;
    return v;
}

namespace ctx {

// Bytes of the live buffers made with `count` set: make adds the size and ~Tracked subtracts it.
// Buffers idle in a pool are still part of this figure.
std::atomic<std::uint64_t> ALLOCATED{0};
// Bytes sitting in pools, so a subset of ALLOCATED. It changes together with Shared::pool, under
// that pool's mutex, but sums over all contexts in the process.
std::atomic<std::uint64_t> POOLED{0};
// Bytes released inside a render and still waiting in a thread's Retired list, belonging neither
// to a Buf nor to a pool.
std::atomic<std::uint64_t> RETIRED_BYTES{0};
// Read by pool_list each time buffers come back, so a new limit takes effect at the next return
// and does not evict anything by itself.
std::atomic<std::uint64_t> POOL_LIMIT{kDefaultPoolLimit};

namespace {

// Sixty seconds in the nanoseconds vkWaitForFences expects. The ull suffix matters: 60,000,000,000
// does not fit in 32 bits.
constexpr std::uint64_t kReadTimeoutNs = 60ull * 1000 * 1000 * 1000;
// Devices below this are refused in Gpu::create, whose message has the 10 written out; change both
// together.
constexpr std::uint32_t kMinStorageBuffers = 10;
constexpr std::uint64_t kPlaceholderBytes = 16;
constexpr std::string_view kLimitsVar = "VELMORA_GPU_LIMITS";
constexpr std::string_view kAllowSoftwareVar = "VELMORA_GPU_ALLOW_SOFTWARE";

// First failure on this thread. While it is set, run, copy, zeroed and copy_range record nothing
// and submit drops its commands.
thread_local std::optional<Failure> t_failure;
// Kept apart from t_failure because that one holds just the first failure: a loss that follows
// some other error would otherwise go unseen.
thread_local bool t_device_lost = false;

// How a lost device is named in its log record and the broken reason.
constexpr std::string_view kDeviceLostKind = "VK_ERROR_DEVICE_LOST";

// Nesting depth of RenderScope on this thread. Above zero, released buffers are retired instead of
// pooled, and the injected allocation and device-loss faults can fire.
thread_local std::uint32_t t_in_render = 0;
// Nesting depth of ErrorScopes. Nested scopes share the two slots below, which the outermost push
// clears and the outermost pop reads.
thread_local std::uint32_t t_scopes = 0;
thread_local std::optional<std::string> t_scope_oom;
thread_local std::optional<std::string> t_scope_error;

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and
// multi-byte UTF-8 stays intact.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Rounds up by testing the remainder instead of adding first, so a size near the 64-bit maximum
// cannot wrap. One byte over 1 MiB gives 2.
std::uint64_t mib_up(std::uint64_t b) {
    return b / kMiB + (b % kMiB != 0 ? 1 : 0);
}

}  // namespace

namespace {
// Process-wide, unlike the failure state above, so a fault set on one thread is seen by renders on
// the others.
std::atomic<InjectedFault> g_injected{InjectedFault::None};
}
void inject_fault(InjectedFault fault) {
    g_injected.store(fault);
}
InjectedFault injected_fault() {
    return g_injected.load();
}

// The first failure wins and later ones are dropped, since they are often consequences of it.
void fail(FailureKind kind, std::string message) {
    if (!t_failure) t_failure = Failure{kind, std::move(message)};
}
std::optional<Failure> failure() {
    return t_failure;
}
// Resets this thread's two marks and nothing else: messages caught by an open error scope stay,
// and a mark_broken call is not undone here.
void clear_failure() {
    t_failure.reset();
    t_device_lost = false;
}

// Goes past any open error scope: the loss is logged and marked broken at once. The flag is set as
// well as the failure because fail() keeps an earlier message if there is one.
void device_lost(std::string_view where) {
    base::log::record(base::log::Level::Error, kTargetCtx, "gpu: device lost ({}): {}", kDeviceLostKind,
                      where);
    mark_broken(fmt::format("device lost ({}): {}", kDeviceLostKind, where));
    t_device_lost = true;
    fail(FailureKind::Error, fmt::format("device lost: {}", where));
}
bool saw_device_loss() {
    return t_device_lost;
}

// Whether the test seam stands a lost device in for the Vulkan call at `at` (inside renders only).
bool lost_injected(InjectedFault at) {
    return injected_fault() == at && t_in_render > 0;
}

// Inside an error scope the message is held for pop, which turns it into this thread's failure.
// Without a scope it is logged and passed to mark_broken, and t_failure is left as it was, so a
// caller that wants a failure it can read and recover from needs a scope around the work.
void device_error(bool out_of_memory, std::string message) {
    if (t_scopes > 0) {
        auto& slot = out_of_memory ? t_scope_oom : t_scope_error;
        // As with fail(), the first message of each class is the one kept.
        if (!slot) slot = std::move(message);
        return;
    }
    base::log::record(base::log::Level::Error, kTargetCtx, "gpu: {}", message);
    mark_broken(fmt::format("device error: {}", message));
}

// Clears the slots for the outermost scope alone, so opening a nested scope does not lose an error
// already caught by the outer one.
void ErrorScopes::push() {
    if (t_scopes++ == 0) {
        t_scope_oom.reset();
        t_scope_error.reset();
    }
}

// Inner pops return nothing even when an error has been caught; it is reported by the outermost
// pop. A pop without a push also returns nothing and leaves the depth at zero.
std::optional<Failure> ErrorScopes::pop() {
    if (t_scopes == 0) return std::nullopt;
    if (--t_scopes > 0) return std::nullopt;
    std::optional<Failure> out;
    // Running out of memory is reported ahead of another error, whichever came first, so the kind
    // tells the caller that memory was short.
    if (t_scope_oom)
        out = Failure{FailureKind::OutOfMemory, fmt::format("out of device memory: {}", *t_scope_oom)};
    else if (t_scope_error)
        out = Failure{FailureKind::Error, fmt::format("device error: {}", *t_scope_error)};
    t_scope_oom.reset();
    t_scope_error.reset();
    // Also recorded for the thread. If a failure was already set, t_failure keeps that one while
    // the return value carries the scope's own.
    if (out) fail(out->kind, out->message);
    return out;
}

// Workgroups needed to cover w by h items, rounded up: 100 by 1 items in groups of 8 by 8 gives
// (107/8, 8/8) = 13 by 1. An empty extent still yields one group, because run refuses a count of
// zero. The sums w + bx - 1 and h + by - 1 must fit in 32 bits.
Groups groups2(std::uint32_t w, std::uint32_t h, std::uint32_t bx, std::uint32_t by) {
    if (bx == 0 || by == 0) throw InternalFault("groups2: zero workgroup size");
    return {std::max((w + bx - 1) / bx, 1u), std::max((h + by - 1) / by, 1u), 1};
}

// Reads a preset name or a count of MiB, ignoring case, outer spaces and a "mib" or "mb" ending.
// "256 MiB" becomes "256", giving a 256 MiB binding cap and a 512 MiB buffer cap. Text that is not
// wholly a number gives nullopt.
std::optional<LimitCaps> parse_limits(std::string_view text) {
    auto lower = ascii_lower(base::trim(text));
    if (lower == "downlevel" || lower == "default" || lower == "webgpu")
        return LimitCaps{128 * kMiB, 256 * kMiB};
    // A view into `lower`, which must stay alive and unchanged until the number has been parsed.
    std::string_view s = lower;
    while (s.ends_with("mib")) s.remove_suffix(3);
    while (s.ends_with("mb")) s.remove_suffix(2);
    // Trimmed again because removing the unit can leave the space that stood before it.
    s = base::trim(s);
    // from_chars does not accept a leading plus sign.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Parsing has to consume the whole text, so "12x" is refused, as are a negative number and one
    // too large for 64 bits.
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    // Zero is raised to one MiB, so a cap is never zero.
    n = std::max<std::uint64_t>(n, 1);
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    // Both products saturate at the 64-bit maximum instead of wrapping, so an enormous number acts
    // as no cap and not as a tiny one.
    std::uint64_t binding = n > kMax / kMiB ? kMax : n * kMiB;
    std::uint64_t buffer = binding > kMax / 2 ? kMax : binding * 2;
    return LimitCaps{binding, buffer};
}

// Finds the smallest size that holds `want` with at most a quarter to spare, which keeps small
// requests from tying up big buffers. For want = 1000 the range is 1000 to 1250, so sizes {1300,
// 1200, 1100} give index 2. On equal sizes the earlier index wins.
std::optional<std::size_t> pick_pooled(std::span<const std::uint64_t> sizes, std::uint64_t want) {
    std::optional<std::size_t> best;
    std::uint64_t top = want + want / 4;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] < want || sizes[i] > top) continue;
        if (!best || sizes[i] < sizes[*best]) best = i;
    }
    return best;
}

// ---- Vulkan objects ----

struct Device {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    // Held around vkQueueSubmit, since Vulkan requires that a queue is not used by two threads at
    // once.
    std::mutex queue_mutex;
    // The null checks let a Device that was only partly set up be dropped when Gpu::create returns
    // early. Work must be finished before the device goes, and the device must go before the
    // instance it came from.
    ~Device() {
        if (device) {
            vkDeviceWaitIdle(device);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }
    // Lowest memory type that `bits` allows and that has all the wanted flags. With bits 0b0110
    // and a flag carried by types 0 and 2, the answer is 2. A `want` of zero accepts the first
    // allowed type.
    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
        return std::nullopt;
    }
};

// A buffer with its own memory, destroyed when the last shared_ptr lets go. Recorded commands hold
// one in EncoderState::keep, so a caller may drop its Buf while the GPU still uses the memory.
struct Tracked {
    // Keeps the device alive until the handles below have been destroyed, even if the Gpu is gone
    // by then.
    std::shared_ptr<Device> dev;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    // Set for host buffers and null for the others; upload uses this to find pooled buffers it can
    // write. The mapping lasts until the memory is freed.
    void* mapped = nullptr;
    // Bytes asked for, not the possibly larger amount the driver required. Pool matching and the
    // byte counters use this figure.
    std::uint64_t size = 0;
    bool counted = false;  // in ALLOCATED
    // Handles may be null here, because make drops a half-built buffer simply by returning.
    // `counted` is set last there, so such a buffer is not subtracted from ALLOCATED.
    ~Tracked() {
        if (buffer) vkDestroyBuffer(dev->device, buffer, nullptr);
        if (mem) vkFreeMemory(dev->device, mem, nullptr);
        if (counted) ALLOCATED.fetch_sub(size);
    }
};

// Plain handles without a destructor, so it can be copied into the map; ~Shared destroys them.
struct Kernel {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // Buffers a caller passes to run. The parameter words at binding 0 come on top, so the set
    // layout has bindings + 1 entries.
    std::uint32_t bindings = 0;
};

// A submission the queue may still be working on. Its state must not be destroyed before the fence
// has signalled.
struct InFlight {
    VkFence fence = VK_NULL_HANDLE;
    std::unique_ptr<EncoderState> state;
};

// One recording with all it needs to stay valid. It is owned by an Encoder while commands are
// added, then moves to Shared::in_flight on submission, and its destruction lets go of the buffers
// in `keep`.
struct EncoderState {
    std::shared_ptr<Device> dev;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    std::vector<VkDescriptorPool> desc_pools;
    std::vector<std::shared_ptr<Tracked>> keep;  // every buffer the commands use
    // Counts the dispatches, copies and fills that callers record. Barriers are left out, and so
    // is the readback copy in finish_and_read.
    std::size_t commands = 0;
    // Destroying the pools also frees the descriptor sets and the command buffer allocated from
    // them, so those have no cleanup of their own.
    ~EncoderState() {
        for (auto p : desc_pools) vkDestroyDescriptorPool(dev->device, p, nullptr);
        if (pool) vkDestroyCommandPool(dev->device, pool, nullptr);
    }
};

// The state behind a Gpu. Live Bufs and retired buffers hold references too, so it can outlive the
// Gpu object and still take buffers back.
struct Shared : std::enable_shared_from_this<Shared> {
    std::shared_ptr<Device> dev;
    std::string adapter;
    std::string backend = "Vulkan";
    // Largest buffer handed out: the smaller of the storage-binding and buffer-size limits, after
    // any cap from the environment.
    std::uint64_t max_buffer = 0;
    std::uint32_t max_groups[3] = {1, 1, 1};
    // The transparent comparator lets run look up a string_view without building a std::string for
    // each dispatch.
    std::map<std::string, Kernel, std::less<>> kernels;
    std::shared_ptr<Tracked> dummy;
    mutable std::mutex pool_mutex;
    // Returned buffers are added at the back and trim evicts from the front, so roughly the oldest
    // go first. Reuse moves the last entry into the gap, which makes the order approximate.
    std::vector<std::shared_ptr<Tracked>> pool;
    std::mutex flight_mutex;
    std::vector<InFlight> in_flight;

    // Submissions are waited for and released before the pipelines, because their commands refer
    // to those pipelines. The pool and the dummy follow as ordinary members once this body is
    // done.
    ~Shared() {
        {
            std::lock_guard lock(flight_mutex);
            for (auto& f : in_flight) {
                vkWaitForFences(dev->device, 1, &f.fence, VK_TRUE, kReadTimeoutNs);
                vkDestroyFence(dev->device, f.fence, nullptr);
            }
            in_flight.clear();
        }
        for (auto& [name, k] : kernels) {
            vkDestroyPipeline(dev->device, k.pipeline, nullptr);
            vkDestroyPipelineLayout(dev->device, k.layout, nullptr);
            vkDestroyDescriptorSetLayout(dev->device, k.set_layout, nullptr);
        }
    }

    // Creates a buffer and binds its own memory to it, or returns null if a step fails, with
    // ~Tracked cleaning up what exists. `host` asks for mapped memory the CPU can reach; `count`
    // enters the buffer in ALLOCATED and also lets Buf::release return it to the pool.
    std::shared_ptr<Tracked> make(std::uint64_t bytes, VkBufferUsageFlags usage, bool host, bool count) {
        auto t = std::make_shared<Tracked>();
        t->dev = dev;
        t->size = bytes;
        auto bi = vk<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        bi.size = bytes;
        bi.usage = usage;
        bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(dev->device, &bi, nullptr, &t->buffer) != VK_SUCCESS) return nullptr;
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(dev->device, t->buffer, &req);
        // Coherent memory is required for host buffers so that the plain memcpy calls in upload,
        // run and finish_and_read need no flush or invalidate.
        auto want = host ? VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                         : VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        auto type = dev->memory_type(req.memoryTypeBits, want);
        // Device-local memory is a preference, so any allowed type will do instead. A host buffer
        // gets no such fallback, as it could not be mapped.
        if (!type && !host) type = dev->memory_type(req.memoryTypeBits, 0);
        if (!type) return nullptr;
        auto ai = vk<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
        // The driver may need more than `bytes`, for alignment for example, so its own figure is
        // used here.
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = *type;
        if (vkAllocateMemory(dev->device, &ai, nullptr, &t->mem) != VK_SUCCESS) return nullptr;
        vkBindBufferMemory(dev->device, t->buffer, t->mem, 0);
        if (host && vkMapMemory(dev->device, t->mem, 0, VK_WHOLE_SIZE, 0, &t->mapped) != VK_SUCCESS)
            return nullptr;
        if (count) {
            t->counted = true;
            ALLOCATED.fetch_add(bytes);
        }
        return t;
    }

    // Releases submissions whose fence has signalled and leaves the others in place. With wait_all
    // each fence is first waited for, up to the read timeout.
    void reap(bool wait_all) {
        // Declared outside the lock so that the states, and any buffers they were last to hold,
        // are destroyed after flight_mutex is free again.
        std::vector<std::unique_ptr<EncoderState>> done;
        {
            std::lock_guard lock(flight_mutex);
            std::erase_if(in_flight, [&](InFlight& f) {
                if (wait_all) vkWaitForFences(dev->device, 1, &f.fence, VK_TRUE, kReadTimeoutNs);
                // Checked after a wait as well: if the wait timed out, the work is still running
                // and its entry has to stay.
                if (vkGetFenceStatus(dev->device, f.fence) != VK_SUCCESS) return false;
                vkDestroyFence(dev->device, f.fence, nullptr);
                done.push_back(std::move(f.state));
                return true;
            });
        }
        // Buffers whose last holder was this submission are destroyed here, after the queue passed them.
    }

    // Takes buffers back for reuse. Submitted commands may still be using them; that is fine for
    // GPU work, because a new recording starts with a barrier behind earlier submissions, while
    // upload looks for an unused one itself.
    void pool_list(std::vector<std::shared_ptr<Tracked>> list) {
        if (list.empty()) return;
        {
            std::lock_guard lock(pool_mutex);
            for (auto& t : list) {
                POOLED.fetch_add(t->size);
                pool.push_back(std::move(t));
            }
        }
        // Called after the block above has released pool_mutex, since trim locks it again and a
        // std::mutex cannot be locked twice by one thread.
        trim(POOL_LIMIT.load());
    }

    // Evicts from the front until the rest fits in `cap`. Sizes {4, 8, 2} with a cap of 9 total
    // 14, so 4 and then 8 are dropped and 2 stays. A cap of zero empties the pool.
    void trim(std::uint64_t cap) {
        std::vector<std::shared_ptr<Tracked>> evicted;
        {
            std::lock_guard lock(pool_mutex);
            std::uint64_t total = 0;
            for (auto& t : pool) total += t->size;
            std::size_t n = 0;
            while (total > cap && n < pool.size()) {
                total -= pool[n]->size;
                POOLED.fetch_sub(pool[n]->size);
                evicted.push_back(std::move(pool[n]));
                ++n;
            }
            // The evicted entries are removed in one erase, so the survivors are shifted once
            // instead of once for each eviction.
            pool.erase(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Runs without the pool lock, so destroying Vulkan objects does not hold up other threads.
        // The reap then drops references held by finished submissions, without which their evicted
        // buffers would stay allocated.
        if (!evicted.empty()) {
            evicted.clear();  // destroyed now unless pending work still holds them
            reap(false);
        }
    }
};

namespace {

// Buffers released inside a render on this thread, with the context they go back to.
struct Retired {
    // The reference to the context keeps it alive until its buffers have been handed back.
    std::vector<std::pair<std::shared_ptr<Shared>, std::shared_ptr<Tracked>>> list;
    // For a thread that ends with buffers still waiting: they leave the counter and are released
    // without going to a pool.
    ~Retired() {
        for (auto& [s, t] : list) RETIRED_BYTES.fetch_sub(t->size);
    }
    // Returns the waiting buffers to their contexts, grouped so that each context gets one
    // pool_list call, and so one lock and one trim, however many buffers it has.
    void flush() {
        auto taken = std::move(list);
        list.clear();
        std::map<Shared*, std::vector<std::shared_ptr<Tracked>>> by_ctx;
        std::vector<std::shared_ptr<Shared>> owners;
        for (auto& [s, t] : taken) {
            RETIRED_BYTES.fetch_sub(t->size);
            // Has to come before the next line, where operator[] adds the key and would make each
            // context look already known.
            if (!by_ctx.contains(s.get())) owners.push_back(s);
            by_ctx[s.get()].push_back(std::move(t));
        }
        for (auto& s : owners) s->pool_list(std::move(by_ctx[s.get()]));
    }
};
// Per thread, so adding to it needs no lock. It is flushed after a successful submission and when
// the outermost RenderScope ends.
thread_local Retired t_retired;

// Orders shader and transfer work before it against the work after it, for all memory at once.
// Recording one after each command means no one has to track which buffer was written by whom.
void full_barrier(VkCommandBuffer cmd) {
    auto b = vk<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &b, 0, nullptr, 0, nullptr);
}

}  // namespace

RenderScope::RenderScope() {
    ++t_in_render;
}
// The depth is read before it is lowered: a value of 1 means the outermost scope is ending. At
// depth 2 the retired buffers stay put, because the enclosing render may still have unsubmitted
// commands that use them.
RenderScope::~RenderScope() {
    auto before = t_in_render;
    if (t_in_render > 0) --t_in_render;
    if (before <= 1) t_retired.flush();
}

// Gives up the buffer held so far before taking the new one. The self-assignment check is needed
// because release() would otherwise discard the very buffer being moved.
Buf& Buf::operator=(Buf&& o) noexcept {
    if (this != &o) {
        release();
        shared_ = std::move(o.shared_);
        tracked_ = std::move(o.tracked_);
        len_ = o.len_;
    }
    return *this;
}
Buf::~Buf() {
    release();
}
std::uint64_t Buf::capacity_bytes() const {
    return tracked_ ? tracked_->size : 0;
}

// Empties this Buf first, so calling it again, as the destructor does after an explicit release,
// has no effect.
void Buf::release() {
    if (!tracked_) return;
    auto t = std::move(tracked_);
    auto s = std::move(shared_);
    if (!t->counted) return;  // not a pooled kind
    // Commands that use this buffer may be recorded but not yet submitted. Pooling it now could
    // give it to another thread whose submission writes to it first, so it waits in the retired
    // list until the flush.
    if (t_in_render > 0 || !s) {
        RETIRED_BYTES.fetch_add(t->size);
        t_retired.list.emplace_back(std::move(s), std::move(t));
        return;
    }
    std::vector<std::shared_ptr<Tracked>> one;
    one.push_back(std::move(t));
    s->pool_list(std::move(one));
}

Encoder::Encoder(std::unique_ptr<EncoderState> s) : state_(std::move(s)) {}
// Defined here, where EncoderState is complete, because unique_ptr needs the full type to delete
// it. Destroying an Encoder that was not submitted discards its commands.
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

}  // namespace ctx

// ---- Gpu ----

namespace {

using ctx::Device;
using ctx::Shared;
using ctx::Tracked;

bool allow_software() {
    // Copied into a std::string because getenv needs a terminated string, which a string_view does
    // not promise. Only the exact value "1" counts as consent.
    const char* v = std::getenv(std::string(ctx::kAllowSoftwareVar).c_str());
    return v != nullptr && std::string_view(v) == "1";
}

void info(std::string_view m) {
    base::log::record(base::log::Level::Info, kTargetCtx, "{}", m);
}

constexpr std::string_view kNoVulkan13 = "no Vulkan 1.3 device";

std::string no_adapter(std::string_view set_name, std::string_view why) {
    return fmt::format("no GPU adapter among {} ({})", set_name, why);
}

std::string no_instance(std::string_view set_name, int error) {
    return no_adapter(set_name, fmt::format("instance error {}", error));
}

// The only adapter is the processor's: the CPU pipeline renders instead.
DeviceOutcome refuse_software(std::string_view name) {
    info(fmt::format("gpu: only a software adapter ({}), using the CPU pipeline", name));
    return base::unexpected(fmt::format(kSoftwareSkippedFormat, name));
}

// Builds one compute pipeline per entry and files it under the entry's name. Binding 0 is for the
// parameter words and 1 onwards for the caller's buffers, so a module with 3 bindings gets a
// layout of 4. An error text is returned at the first entry that fails.
base::expected<void, std::string> build_kernels(Shared& s) {
    for (const auto& module : kernels::modules()) {
        std::vector<VkDescriptorSetLayoutBinding> binds(module.bindings + 1);
        for (std::uint32_t i = 0; i <= module.bindings; ++i) {
            binds[i].binding = i;
            binds[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            binds[i].descriptorCount = 1;
            binds[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        for (const auto& entry : module.entries) {
            ctx::Kernel k;
            k.bindings = module.bindings;
            auto li =
                vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
            li.bindingCount = static_cast<std::uint32_t>(binds.size());
            li.pBindings = binds.data();
            auto pl = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
            auto mi = vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
            mi.codeSize = entry.spirv.size() * sizeof(std::uint32_t);
            mi.pCode = entry.spirv.data();
            VkShaderModule sm = VK_NULL_HANDLE;
            // Evaluated from left to right, stopping at the first failure. The middle operand
            // fills `pl` by way of the comma operator, as it needs the set layout created just
            // before.
            if (vkCreateDescriptorSetLayout(s.dev->device, &li, nullptr, &k.set_layout) != VK_SUCCESS ||
                (pl.setLayoutCount = 1, pl.pSetLayouts = &k.set_layout,
                 vkCreatePipelineLayout(s.dev->device, &pl, nullptr, &k.layout) != VK_SUCCESS) ||
                vkCreateShaderModule(s.dev->device, &mi, nullptr, &sm) != VK_SUCCESS) {
                return base::unexpected(fmt::format("{}: cannot create its layout", entry.name));
            }
            auto ci = vk<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
            ci.stage =
                vk<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            ci.stage.module = sm;
            // The SPIR-V entry point has this name in each module; entry.name serves for lookup
            // and messages.
            ci.stage.pName = "main";
            ci.layout = k.layout;
            auto r = vkCreateComputePipelines(s.dev->device, VK_NULL_HANDLE, 1, &ci, nullptr, &k.pipeline);
            // The shader module is needed only while the pipeline is being created, whether or not
            // that succeeds.
            vkDestroyShaderModule(s.dev->device, sm, nullptr);
            // Stored before the result is checked, so that ~Shared destroys the layouts even when
            // the pipeline failed. Its handle is then null, which vkDestroyPipeline ignores.
            s.kernels.emplace(std::string(entry.name), k);
            if (r != VK_SUCCESS)
                return base::unexpected(fmt::format("{}: pipeline error {}", entry.name, int(r)));
        }
    }
    return {};
}

}  // namespace

Gpu::Gpu(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
Gpu::~Gpu() = default;

// Goes from adapter choice through limits, queue and device to kernels, and returns a readable
// reason at the first step that rules the GPU out. `dev` owns the handles from the start, so an
// early return needs no cleanup of its own.
DeviceOutcome Gpu::create(backend::BackendSet backends) {
    if (ctx::injected_fault() == ctx::InjectedFault::StartUp)
        base::fault("injected fault in the GPU start-up");
    if ((backends.bits & backend::BackendSet::Vulkan) == 0)
        return base::unexpected(
            fmt::format("no GPU adapter among {} (not in this build)", backend::to_string(backends)));
    auto dev = std::make_shared<Device>();
    auto app = vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "velmora";
    app.apiVersion = VK_API_VERSION_1_3;
    auto ii = vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ii.pApplicationInfo = &app;
    auto set_name = backend::to_string(backends);
    // The adapters listed apart first: a driver refused here is never loaded into this process.
    if (const auto listed = adapters::list_apart()) {
        if (listed->failure) return base::unexpected(no_adapter(set_name, *listed->failure));
        if (listed->instance_error) return base::unexpected(no_instance(set_name, *listed->instance_error));
        // This choice just decides whether to go on. The device to use is picked again below from
        // this process's own list, which is why the software check appears twice.
        const auto best = best_device(listed_types(listed->adapters));
        if (!best) return base::unexpected(no_adapter(set_name, kNoVulkan13));
        const auto& chosen = listed->adapters[*best];
        if (chosen.type == VK_PHYSICAL_DEVICE_TYPE_CPU && !allow_software())
            return refuse_software(chosen.name);
    }
    if (auto r = vkCreateInstance(&ii, nullptr, &dev->instance); r != VK_SUCCESS) {
        // The handle is not meaningful after a failed call. Resetting it keeps ~Device from
        // destroying something that was never created; the same is done for the device further
        // down.
        dev->instance = VK_NULL_HANDLE;
        return base::unexpected(no_instance(set_name, int(r)));
    }
    const auto devices = vulkan13_devices(dev->instance);
    std::vector<VkPhysicalDeviceType> types;
    for (const auto& [p, props] : devices) types.push_back(props.deviceType);
    const auto chosen = best_device(types);
    if (!chosen) return base::unexpected(no_adapter(set_name, kNoVulkan13));
    const VkPhysicalDeviceProperties& best = devices[*chosen].second;
    dev->physical = devices[*chosen].first;
    std::string name = best.deviceName;
    if (best.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !allow_software()) return refuse_software(name);
    const auto& lim = best.limits;
    if (lim.maxPerStageDescriptorStorageBuffers < ctx::kMinStorageBuffers) {
        info(fmt::format("gpu: {} has too few storage buffers per stage", name));
        return base::unexpected(fmt::format("{} has too few storage buffers per shader stage ({} < 10)", name,
                                            lim.maxPerStageDescriptorStorageBuffers));
    }
    // maxBufferSize is reported only through this structure, chained to the extended properties
    // query, and not in the basic limits.
    auto m4 = vk<VkPhysicalDeviceMaintenance4Properties>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    auto p2 = vk<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    p2.pNext = &m4;
    vkGetPhysicalDeviceProperties2(dev->physical, &p2);
    std::uint64_t binding_limit = lim.maxStorageBufferRange;
    std::uint64_t buffer_limit = m4.maxBufferSize;
    // The variable can lower the limits but not raise them, because of the std::min calls. "512"
    // on a device allowing 4096 MiB for both gives 512 MiB bindings and 1024 MiB buffers. A value
    // that is not UTF-8 or does not parse is ignored.
    if (const char* v = std::getenv(std::string(ctx::kLimitsVar).c_str()); v && base::is_utf8(v)) {
        if (auto caps = ctx::parse_limits(v)) {
            binding_limit = std::min(binding_limit, caps->storage_binding);
            buffer_limit = std::min(buffer_limit, caps->buffer);
            info(fmt::format("gpu: VELMORA_GPU_LIMITS: storage bindings ≤ {} MiB, buffers ≤ {} MiB",
                             caps->storage_binding / ctx::kMiB, caps->buffer / ctx::kMiB));
        }
    }
    std::uint32_t nfam = 0;
    // The first call fetches the count, the second fills the array made to that size.
    vkGetPhysicalDeviceQueueFamilyProperties(dev->physical, &nfam, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nfam);
    vkGetPhysicalDeviceQueueFamilyProperties(dev->physical, &nfam, fams.data());
    std::optional<std::uint32_t> family;
    // The first family with compute support is taken; it may support graphics as well.
    for (std::uint32_t i = 0; i < nfam; ++i)
        if (fams[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
            family = i;
            break;
        }
    if (!family) return base::unexpected(fmt::format("{}: device creation failed (no compute queue)", name));
    // Passed by pointer, so it has to live until vkCreateDevice has returned.
    float priority = 1.0f;
    auto qi = vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qi.queueFamilyIndex = *family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    auto di = vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    // Core in 1.3 and always supported there; glslc's SPIR-V for 1.3 declares workgroup sizes by id.
    auto v13 = vk<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    v13.maintenance4 = VK_TRUE;
    di.pNext = &v13;
    if (auto r = vkCreateDevice(dev->physical, &di, nullptr, &dev->device); r != VK_SUCCESS) {
        dev->device = VK_NULL_HANDLE;
        return base::unexpected(fmt::format("{}: device creation failed (error {})", name, int(r)));
    }
    dev->family = *family;
    vkGetDeviceQueue(dev->device, *family, 0, &dev->queue);
    // Must be filled in before the first make() call, which selects its memory type from this
    // table.
    vkGetPhysicalDeviceMemoryProperties(dev->physical, &dev->memory);

    auto s = std::make_shared<Shared>();
    s->dev = dev;
    s->adapter = name;
    // Kernels bind a buffer over its whole size, so it has to satisfy both limits, and the smaller
    // one decides.
    s->max_buffer = std::min(binding_limit, buffer_limit);
    for (int i = 0; i < 3; ++i) s->max_groups[i] = lim.maxComputeWorkGroupCount[i];
    // If this fails, dropping `s` lets ~Shared destroy the pipelines that were already built.
    if (auto k = build_kernels(*s); !k) {
        base::log::record(base::log::Level::Error, kTargetCtx, "gpu: kernels failed to build on {}: {}", name,
                          k.error());
        return base::unexpected(fmt::format("{}: kernels failed to build ({})", name, k.error()));
    }
    s->dummy = s->make(ctx::kPlaceholderBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, false, false);
    if (!s->dummy) return base::unexpected(fmt::format("{}: device creation failed (no memory)", name));
    info(fmt::format("gpu: {} ({}), buffers ≤ {} MiB", name, s->backend, s->max_buffer / ctx::kMiB));
    return std::shared_ptr<Gpu>(new Gpu(std::move(s)));
}

std::string Gpu::adapter_label() const {
    return fmt::format("{} ({})", shared_->adapter, shared_->backend);
}
std::uint64_t Gpu::max_buffer_size() const {
    return shared_->max_buffer;
}
// Reports the limit of the x axis alone; run checks x, y and z each against their own.
std::uint32_t Gpu::max_workgroups() const {
    return shared_->max_groups[0];
}
bool Gpu::has_kernel(std::string_view name) const {
    return shared_->kernels.find(name) != shared_->kernels.end();
}

namespace {
// All buffers that can enter the pool share these flags, so a recycled one can serve as kernel
// binding, copy source or copy target whatever it was made for.
constexpr VkBufferUsageFlags kPooledUsage =
    VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

// The request is rounded up and the limit down, so the text cannot show two equal numbers: 128 MiB
// plus 4 bytes against 128 MiB reads as 129 against 128.
std::string too_large(std::uint64_t bytes, std::uint64_t limit) {
    return fmt::format("a {} MiB buffer exceeds the device's {} MiB storage-buffer limit", ctx::mib_up(bytes),
                       limit / ctx::kMiB);
}
}  // namespace

ctx::Buf Gpu::buffer(std::uint64_t n) {
    std::uint64_t bytes = std::max<std::uint64_t>(n, 1) * 4;
    auto& s = *shared_;
    // The first test is the one that holds for huge n, where the multiplication by 4 wraps: n =
    // 2^62 makes `bytes` zero, yet n is above max_buffer / 4. The message then shows the 64-bit
    // maximum in place of the wrapped size.
    if (n > s.max_buffer / 4 || bytes > s.max_buffer) {
        ctx::fail(FailureKind::TooLarge, too_large(n > (~0ull) / 4 ? ~0ull : bytes, s.max_buffer));
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), n);
    }
    // Limited to renders, so buffers requested outside one are not affected by the injected fault.
    if (ctx::injected_fault() == ctx::InjectedFault::AllocationFailure && ctx::t_in_render > 0) {
        ctx::device_error(true, fmt::format("a {} byte buffer could not be allocated (injected)", bytes));
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), n);
    }
    {
        std::lock_guard lock(s.pool_mutex);
        std::vector<std::uint64_t> sizes;
        sizes.reserve(s.pool.size());
        // The index found in this snapshot is valid only while pool_mutex is held, so search and
        // removal share one lock.
        for (auto& t : s.pool) sizes.push_back(t->size);
        if (auto i = ctx::pick_pooled(sizes, bytes)) {
            auto t = std::move(s.pool[*i]);
            // Fills the gap with the last entry, which avoids shifting the rest. The check avoids
            // moving an entry onto itself when it is the last.
            if (*i + 1 != s.pool.size()) s.pool[*i] = std::move(s.pool.back());
            s.pool.pop_back();
            ctx::POOLED.fetch_sub(t->size);
            return ctx::Buf(shared_, std::move(t), n);
        }
    }
    auto t = s.make(bytes, kPooledUsage, false, true);
    if (!t) {
        ctx::device_error(true, fmt::format("a {} byte buffer could not be allocated", bytes));
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), n);
    }
    return ctx::Buf(shared_, std::move(t), n);
}

// Copies the values straight into mapped memory, without a staging copy or a command. An empty
// span yields a buffer of length 1 with unset contents, since Vulkan has no zero-sized buffers.
ctx::Buf Gpu::upload(std::span<const float> data) {
    if (data.empty()) return buffer(1);
    auto& s = *shared_;
    if (ctx::t_failure)  // nothing recorded from here on reads it
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), data.size());
    std::uint64_t bytes = data.size_bytes();
    if (bytes > s.max_buffer) {
        ctx::fail(FailureKind::TooLarge, too_large(bytes, s.max_buffer));
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), data.size());
    }
    std::shared_ptr<ctx::Tracked> t;
    {
        // A pooled host-visible buffer that no pending command holds any more (the pool's is the only
        // reference) can be written at once.
        std::lock_guard lock(s.pool_mutex);
        // Entries that are not mapped or still have another holder are given size 0, which is
        // below any request and so is skipped. buffer() may take one that is still in use because
        // the queue orders GPU work, but nothing orders this CPU write.
        std::vector<std::uint64_t> sizes;
        sizes.reserve(s.pool.size());
        for (auto& p : s.pool) sizes.push_back(p->mapped != nullptr && p.use_count() == 1 ? p->size : 0);
        if (auto i = ctx::pick_pooled(sizes, bytes)) {
            t = std::move(s.pool[*i]);
            if (*i + 1 != s.pool.size()) s.pool[*i] = std::move(s.pool.back());
            s.pool.pop_back();
            ctx::POOLED.fetch_sub(t->size);
        }
    }
    if (!t) t = s.make(bytes, kPooledUsage, true, true);
    if (!t) {
        ctx::device_error(true, fmt::format("a {} byte upload could not be allocated", bytes));
        return ctx::Buf(shared_, s.make(ctx::kPlaceholderBytes, kPooledUsage, false, true), data.size());
    }
    // Coherent memory needs no flush, and vkQueueSubmit makes host writes that came before it
    // visible to the device.
    std::memcpy(t->mapped, data.data(), bytes);
    return ctx::Buf(shared_, std::move(t), data.size());
}

// Starts a recording in a command pool of its own, so threads can record at the same time without
// sharing a pool. If the pool cannot be created, the failure is set and the Encoder has no command
// buffer, which the recording calls treat as nothing to do.
ctx::Encoder Gpu::encoder() {
    auto st = std::make_unique<ctx::EncoderState>();
    st->dev = shared_->dev;
    auto d = st->dev->device;
    auto pi = vk<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = st->dev->family;
    if (vkCreateCommandPool(d, &pi, nullptr, &st->pool) != VK_SUCCESS) {
        st->pool = VK_NULL_HANDLE;
        ctx::fail(FailureKind::Error, "device error: cannot create a command pool");
        return ctx::Encoder(std::move(st));
    }
    auto ai = vk<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = st->pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    vkAllocateCommandBuffers(d, &ai, &st->cmd);
    auto bi = vk<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(st->cmd, &bi);
    ctx::full_barrier(st->cmd);  // earlier submissions on the queue come first
    return ctx::Encoder(std::move(st));
}

// Records one dispatch, with the parameter words at binding 0 and the buffers from binding 1 in
// the order given; a null entry gets the dummy. Misuse by the caller, such as a wrong number of
// buffers, throws, while an unknown kernel, a short buffer or a bad group count becomes the
// thread's failure. All this is checked before anything is recorded.
void Gpu::run(ctx::Encoder& enc, std::string_view name, std::span<const std::uint32_t> params,
              std::initializer_list<const ctx::Buf*> buffers, ctx::Groups groups) {
    if (ctx::t_failure || !enc.state_ || !enc.state_->cmd) return;
    auto& s = *shared_;
    auto it = s.kernels.find(name);
    if (it == s.kernels.end()) {
        ctx::fail(FailureKind::Error, fmt::format("unknown kernel {}", name));
        return;
    }
    const auto& k = it->second;
    if (buffers.size() != k.bindings) throw ctx::InternalFault(fmt::format("{}: binding count", name));
    for (auto* b : buffers)
        if (b != nullptr && !b->live()) throw ctx::InternalFault("live buffer");
    // A buffer smaller than its length is a stand-in for one that could not be made: binding it
    // would let the kernel reach past its end.
    std::uint32_t index = 1;
    for (auto* b : buffers) {
        if (b != nullptr && b->capacity_bytes() < 4 * static_cast<std::uint64_t>(b->len())) {
            ctx::fail(FailureKind::Error,
                      fmt::format("{}: binding {} holds {} bytes, fewer than its {} values", name, index,
                                  b->capacity_bytes(), b->len()));
            return;
        }
        ++index;
    }
    if (groups.x > s.max_groups[0] || groups.y > s.max_groups[1] || groups.z > s.max_groups[2] ||
        groups.x == 0 || groups.y == 0 || groups.z == 0) {
        ctx::fail(
            FailureKind::Error,
            fmt::format("{}: dispatch of {}×{}×{} workgroups exceeds the device's {}×{}×{}", name, groups.x,
                        groups.y, groups.z, s.max_groups[0], s.max_groups[1], s.max_groups[2]));
        return;
    }
    auto& st = *enc.state_;
    // At least one word, because a kernel without parameters still has binding 0 and a buffer
    // cannot be empty.
    std::uint64_t pbytes = std::max<std::uint64_t>(params.size_bytes(), 4);
    // Made uncounted, so it stays out of ALLOCATED and the pool. Once it is in `keep`, it lives
    // until this submission has finished.
    auto pbuf = s.make(pbytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, true, false);
    if (!pbuf) {
        ctx::device_error(true, "the parameter words could not be allocated");
        return;
    }
    std::memset(pbuf->mapped, 0, pbytes);
    if (!params.empty()) std::memcpy(pbuf->mapped, params.data(), params.size_bytes());
    std::uint32_t nb = k.bindings + 1;
    // Each dispatch gets a descriptor pool sized for exactly one set, so it cannot run short
    // however many dispatches an encoder takes.
    VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nb};
    auto dpi = vk<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpi.maxSets = 1;
    dpi.poolSizeCount = 1;
    dpi.pPoolSizes = &ps;
    VkDescriptorPool dp = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(s.dev->device, &dpi, nullptr, &dp) != VK_SUCCESS) {
        ctx::device_error(true, "a descriptor pool could not be allocated");
        return;
    }
    st.desc_pools.push_back(dp);
    auto dai = vk<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    dai.descriptorPool = dp;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &k.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    vkAllocateDescriptorSets(s.dev->device, &dai, &set);
    // Sized in advance because the writes hold pointers into `infos`, which must not reallocate
    // before vkUpdateDescriptorSets has read them.
    std::vector<VkDescriptorBufferInfo> infos(nb);
    std::vector<VkWriteDescriptorSet> writes(nb);
    infos[0] = {pbuf->buffer, 0, VK_WHOLE_SIZE};
    st.keep.push_back(pbuf);
    std::uint32_t i = 1;
    for (auto* b : buffers) {
        auto t = b != nullptr ? b->tracked_ : s.dummy;
        infos[i] = {t->buffer, 0, VK_WHOLE_SIZE};
        // The recording's own reference, which lets the caller release its Buf before the GPU has
        // run the dispatch.
        st.keep.push_back(std::move(t));
        ++i;
    }
    for (std::uint32_t j = 0; j < nb; ++j) {
        writes[j] = vk<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
        writes[j].dstSet = set;
        writes[j].dstBinding = j;
        writes[j].descriptorCount = 1;
        writes[j].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[j].pBufferInfo = &infos[j];
    }
    vkUpdateDescriptorSets(s.dev->device, nb, writes.data(), 0, nullptr);
    vkCmdBindPipeline(st.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, k.pipeline);
    vkCmdBindDescriptorSets(st.cmd, VK_PIPELINE_BIND_POINT_COMPUTE, k.layout, 0, 1, &set, 0, nullptr);
    vkCmdDispatch(st.cmd, groups.x, groups.y, groups.z);
    // Lets the next command read what this kernel writes.
    ctx::full_barrier(st.cmd);
    ++st.commands;
}

namespace {
constexpr std::string_view kLostAtSubmit = "queue submission";
constexpr std::string_view kLostAtReadback = "readback submission";
constexpr std::string_view kLostAtWait = "readback wait";

// Ends and submits the commands; the returned fence signals when the queue passed them. A lost device
// is reported at `where`; `lost_at` names the same place to the test seam.
VkFence submit_state(Shared& s, std::unique_ptr<ctx::EncoderState> st, std::string_view where,
                     ctx::InjectedFault lost_at) {
    // Nothing was recorded, so there is nothing to wait for; the null handle tells the caller
    // there is no fence.
    if (!st || !st->cmd) return VK_NULL_HANDLE;
    vkEndCommandBuffer(st->cmd);
    auto fi = vk<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(s.dev->device, &fi, nullptr, &fence);
    auto si = vk<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &st->cmd;
    VkResult r;
    {
        std::lock_guard lock(s.dev->queue_mutex);
        r = ctx::lost_injected(lost_at) ? VK_ERROR_DEVICE_LOST : vkQueueSubmit(s.dev->queue, 1, &si, fence);
    }
    if (r != VK_SUCCESS) {
        if (r == VK_ERROR_DEVICE_LOST)
            ctx::device_lost(where);
        else
            ctx::fail(FailureKind::Error, fmt::format("device error: submission failed ({})", int(r)));
        // The queue did not accept the work, so the fence will not signal and can go at once. The
        // recording is destroyed on return, along with its hold on the buffers.
        vkDestroyFence(s.dev->device, fence, nullptr);
        return VK_NULL_HANDLE;
    }
    {
        // From here the in_flight entry owns the fence and the recording, and reap or ~Shared
        // destroys them.
        std::lock_guard lock(s.flight_mutex);
        s.in_flight.push_back({fence, std::move(st)});
    }
    // Once submitted, later work on this queue runs after it: retired buffers may be pooled again.
    ctx::t_retired.flush();
    return fence;
}
}  // namespace

void Gpu::submit(ctx::Encoder&& enc) {
    // Taken out first, so the Encoder is spent even when the commands are dropped because of a
    // failure.
    auto st = std::move(enc.state_);
    if (ctx::t_failure) return;  // commands after a failure are dropped unsubmitted
    (void)submit_state(*shared_, std::move(st), kLostAtSubmit, ctx::InjectedFault::LostAtSubmit);
    // Does not wait; it clears away submissions that happen to be finished, so they do not pile
    // up.
    shared_->reap(false);
}

// Records a copy into a new buffer of the same length. The result can be bound in later commands
// of the same encoder, but holds its values only once the commands have run.
ctx::Buf Gpu::copy(ctx::Encoder& enc, const ctx::Buf& buf) {
    if (!buf.live()) throw ctx::InternalFault("live buffer");
    auto out = buffer(buf.len());
    if (ctx::t_failure || !enc.state_ || !enc.state_->cmd) return out;
    auto& st = *enc.state_;
    // Copies the values, not the spare bytes of a larger pooled buffer, and stays within the
    // source's capacity. A length of 0 still copies 4 bytes, because Vulkan does not allow an
    // empty copy region.
    VkBufferCopy region{0, 0, std::min(buf.capacity_bytes(), std::max<std::uint64_t>(4 * buf.len(), 4))};
    vkCmdCopyBuffer(st.cmd, buf.tracked_->buffer, out.tracked_->buffer, 1, &region);
    ctx::full_barrier(st.cmd);
    ++st.commands;
    st.keep.push_back(buf.tracked_);
    st.keep.push_back(out.tracked_);
    return out;
}

ctx::Buf Gpu::zeroed(ctx::Encoder& enc, std::uint64_t n) {
    auto out = buffer(n);
    if (ctx::t_failure || !enc.state_ || !enc.state_->cmd) return out;
    auto& st = *enc.state_;
    // Fills the whole buffer, including any spare room past n values that a pooled buffer brings
    // along.
    vkCmdFillBuffer(st.cmd, out.tracked_->buffer, 0, VK_WHOLE_SIZE, 0);
    ctx::full_barrier(st.cmd);
    ++st.commands;
    st.keep.push_back(out.tracked_);
    return out;
}

// Offsets and count are in values, not bytes. If src and dst are the same buffer the two ranges
// must not overlap, as vkCmdCopyBuffer requires.
void Gpu::copy_range(ctx::Encoder& enc, const ctx::Buf& src, std::uint64_t src_at, const ctx::Buf& dst,
                     std::uint64_t dst_at, std::uint64_t count) {
    if (!src.live() || !dst.live()) throw ctx::InternalFault("live buffer");
    // Subtracts instead of adding, so large arguments cannot wrap: from 8 in a buffer of 10, a
    // count of 3 exceeds the 2 left and throws. This comes before the failure check, so wrong
    // ranges are reported even when nothing would be recorded.
    if (src_at > src.len() || count > src.len() - src_at || dst_at > dst.len() || count > dst.len() - dst_at)
        throw ctx::InternalFault(fmt::format("copy of {} values outside the buffers", count));
    // A count of zero ends here because an empty copy region is not valid.
    if (ctx::t_failure || !enc.state_ || !enc.state_->cmd || count == 0) return;
    if (src.capacity_bytes() < 4 * (src_at + count) || dst.capacity_bytes() < 4 * (dst_at + count)) {
        ctx::fail(FailureKind::Error, "copy: a buffer holds fewer bytes than its values");
        return;
    }
    auto& st = *enc.state_;
    VkBufferCopy region{4 * src_at, 4 * dst_at, 4 * count};
    vkCmdCopyBuffer(st.cmd, src.tracked_->buffer, dst.tracked_->buffer, 1, &region);
    ctx::full_barrier(st.cmd);
    ++st.commands;
    st.keep.push_back(src.tracked_);
    st.keep.push_back(dst.tracked_);
}

// Zero for an Encoder already given to submit or finish_and_read, as its state has been moved out.
std::size_t Gpu::recorded(const ctx::Encoder& enc) {
    return enc.state_ ? enc.state_->commands : 0;
}

void Gpu::trim(std::uint64_t cap) {
    shared_->trim(cap);
}

std::size_t Gpu::pooled_count() const {
    std::lock_guard lock(shared_->pool_mutex);
    return shared_->pool.size();
}

// Appends a copy to host memory, submits the recording and blocks until the fence signals or the
// timeout passes. The result has n values whatever happens and is all zeros after a failure, so
// the caller has to look at failure() to tell the two apart.
std::vector<float> Gpu::finish_and_read(ctx::Encoder&& enc, const ctx::Buf& buf, std::size_t n) {
    if (n > buf.len())
        throw ctx::InternalFault(fmt::format("readback of {} values from a buffer of {}", n, buf.len()));
    std::vector<float> out(n, 0.0f);
    auto st = std::move(enc.state_);
    if (ctx::t_failure || !st || !st->cmd) {
        if (!ctx::t_failure) ctx::fail(FailureKind::Error, "readback failed: no command buffer");
        return out;
    }
    auto& s = *shared_;
    if (buf.capacity_bytes() < 4 * static_cast<std::uint64_t>(n)) {
        ctx::fail(FailureKind::Error,
                  fmt::format("readback failed: the buffer holds {} bytes, fewer than {} values",
                              buf.capacity_bytes(), n));
        return out;
    }
    std::uint64_t bytes = std::max<std::uint64_t>(4 * static_cast<std::uint64_t>(n), 4);
    // Uncounted and not pooled: it goes away when both this function and the submission have let
    // go of it.
    auto rb = s.make(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true, false);
    if (!rb) {
        ctx::fail(FailureKind::Error, "readback failed: no host memory for the readback buffer");
        return out;
    }
    // With n = 0 there is no copy, but the submission and the wait still take place, so the call
    // then just waits for the recorded work.
    if (n > 0) {
        VkBufferCopy region{0, 0, 4 * static_cast<std::uint64_t>(n)};
        vkCmdCopyBuffer(st->cmd, buf.tracked_->buffer, rb->buffer, 1, &region);
        ctx::full_barrier(st->cmd);
    }
    st->keep.push_back(buf.tracked_);
    st->keep.push_back(rb);
    VkFence fence = submit_state(s, std::move(st), kLostAtReadback, ctx::InjectedFault::LostAtReadback);
    // submit_state has already recorded the reason.
    if (fence == VK_NULL_HANDLE) return out;
    // The fence stays with the submitted work, which is reaped later whatever the wait gave.
    auto r = ctx::lost_injected(ctx::InjectedFault::LostAtWait)
                 ? VK_ERROR_DEVICE_LOST
                 : vkWaitForFences(s.dev->device, 1, &fence, VK_TRUE, ctx::kReadTimeoutNs);
    if (r == VK_ERROR_DEVICE_LOST) {
        ctx::device_lost(kLostAtWait);
        return out;
    }
    // After a timeout the work may still be running. Its state stays in in_flight, so the buffers
    // it uses remain valid.
    if (r != VK_SUCCESS) {
        ctx::fail(FailureKind::Error,
                  fmt::format("readback failed: {}",
                              r == VK_TIMEOUT ? "wait timed out" : fmt::format("wait error {}", int(r))));
        return out;
    }
    // Read only after the fence has signalled, when the copy is complete.
    if (n > 0) std::memcpy(out.data(), rb->mapped, 4 * n);
    s.reap(false);
    return out;
}

}  // namespace vm::gpu
