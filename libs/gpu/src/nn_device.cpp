// The denoise device: adapter choice, limit checks, creation once per process, the broken flag.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "gpu/gpu.hpp"
#include "gpu/log.hpp"
#include "nn_vk.hpp"
#include "vk_devices.hpp"

namespace vm::gpu::nn {

namespace {

// What the kernels need of a device.
constexpr std::uint32_t kMinStorageBuffers = 6;
// Compared with the adapter's limits in make_device before a device is created. Vulkan 1.3 itself
// promises just 128 invocations and a width of 128, so a conforming adapter can still be refused.
constexpr std::uint32_t kMinInvocations = 256;
constexpr std::uint32_t kMinWorkgroupWidth = 256;
constexpr std::uint32_t kMinWorkgroupMemory = 16384;
constexpr std::string_view kAllowSoftwareVar = "VELMORA_GPU_ALLOW_SOFTWARE";
constexpr std::string_view kDeviceLabel = "velmora-denoise";
constexpr std::string_view kBackendName = "Vulkan";

// The flag and its reason. Nothing here clears them, so a device marked broken stays so until the
// process ends.
std::atomic<bool> BROKEN{false};
std::mutex BROKEN_WHY_MUTEX;
std::optional<std::string> BROKEN_WHY;

// Tells an unset variable (nullopt) from one set to an empty string.
std::optional<std::string> env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::string type_name(VkPhysicalDeviceType t) {
    switch (t) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return "discrete GPU";
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return "integrated GPU";
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return "virtual GPU";
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return "CPU";
        default:
            return "other";
    }
}

std::string no_instance(std::string_view set_name, int error) {
    return fmt::format("no GPU adapter among {} (instance error {})", set_name, error);
}

// The adapter the denoise device uses: the first whose name holds VELMORA_GPU_ADAPTER (ignoring case) when
// that is set, else the best ranked; the software adapter only with VELMORA_GPU_ALLOW_SOFTWARE=1.
base::expected<std::size_t, std::string> choose(const std::vector<std::string>& names,
                                                const std::vector<VkPhysicalDeviceType>& types,
                                                std::string_view set_name) {
    std::optional<std::size_t> chosen;
    const auto wanted = env(kAdapterVar);
    // Trimmed and lowered, so " RTX " matches a name containing "rtx". A blank value counts as not
    // set.
    const std::string like = wanted ? base::to_ascii_lower(base::trim(*wanted)) : std::string();
    if (!like.empty()) {
        // Takes the first match in the order of the list. A name that matches nothing is an error
        // rather than a fall back to the best device, so a mistyped setting shows up.
        for (std::size_t i = 0; i < names.size() && !chosen; ++i)
            if (base::to_ascii_lower(names[i]).find(like) != std::string::npos) chosen = i;
        if (!chosen)
            return base::unexpected(
                fmt::format("no GPU adapter named like `{}` (found: {})", like, fmt::join(names, ", ")));
    } else {
        chosen = best_device(types);
        if (!chosen)
            return base::unexpected(fmt::format("no GPU adapter among {} (no Vulkan 1.3 device)", set_name));
    }
    // Applies to both ways of choosing: naming the software adapter is not enough without the
    // second variable. Its value has to be exactly 1; "true" or "1 " is refused.
    if (types[*chosen] == VK_PHYSICAL_DEVICE_TYPE_CPU &&
        env(kAllowSoftwareVar) != std::optional<std::string>("1"))
        return base::unexpected(fmt::format(kSoftwareSkippedForNetworksFormat, names[*chosen]));
    // An index into names and types, which therefore have to be parallel lists.
    return *chosen;
}

}  // namespace

// The device goes before the instance it came from, and only once its queue is idle, as Vulkan
// requires. The null checks let a Vk abandoned halfway through make_device be destroyed too.
Vk::~Vk() {
    if (device) {
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
}

// Finds the first memory type that the resource allows (bit i of bits) and that has all wanted
// flags. With bits = 0b1010 just types 1 and 3 are looked at. A want of 0 accepts the first
// allowed type.
std::optional<std::uint32_t> Vk::memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::nullopt;
}

// Either handle may be null after a failed make_buffer. Freeing the memory also ends its mapping,
// so there is no unmap call. The shared Vk keeps the device alive until this has run.
Buffer::~Buffer() {
    if (buffer) vkDestroyBuffer(vk->device, buffer, nullptr);
    if (mem) vkFreeMemory(vk->device, mem, nullptr);
}

bool out_of_memory(VkResult r) {
    return r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Returns a bound buffer with VK_SUCCESS, or null with the error. On the error paths the
// unique_ptr releases whatever had been made so far, which is why a handle is set back to null
// when its create call fails.
Made make_buffer(const std::shared_ptr<Vk>& vk, std::uint64_t bytes, VkBufferUsageFlags usage, bool host) {
    auto b = std::make_unique<Buffer>();
    b->vk = vk;
    b->size = bytes;
    auto bi = vk_struct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = bytes;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (auto r = vkCreateBuffer(vk->device, &bi, nullptr, &b->buffer); r != VK_SUCCESS) {
        b->buffer = VK_NULL_HANDLE;
        return {nullptr, r};
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(vk->device, b->buffer, &req);
    // Host buffers have to be mappable, and coherent memory needs no flush or invalidate calls
    // around access through the mapping.
    const auto want = host ? VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                           : VkMemoryPropertyFlags(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    auto type = vk->memory_type(req.memoryTypeBits, want);
    // Device-local memory is a preference, so a device buffer falls back to any allowed type. A
    // host buffer gets no such fallback, because it could not be mapped.
    if (!type && !host) type = vk->memory_type(req.memoryTypeBits, 0);
    if (!type) return {nullptr, VK_ERROR_OUT_OF_DEVICE_MEMORY};
    auto ai = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    // The driver's size, which may be larger than the bytes asked for.
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = *type;
    if (auto r = vkAllocateMemory(vk->device, &ai, nullptr, &b->mem); r != VK_SUCCESS) {
        b->mem = VK_NULL_HANDLE;
        return {nullptr, r};
    }
    if (auto r = vkBindBufferMemory(vk->device, b->buffer, b->mem, 0); r != VK_SUCCESS) return {nullptr, r};
    if (host) {
        // Mapped once and left so for the buffer's life; mapped stays usable until the destructor.
        if (auto r = vkMapMemory(vk->device, b->mem, 0, VK_WHOLE_SIZE, 0, &b->mapped); r != VK_SUCCESS)
            return {nullptr, r};
    }
    return {std::move(b), VK_SUCCESS};
}

// Goes through adapter choice, limit checks and device creation, and turns each refusal into a
// message naming the backends or the adapter. An early return leaves the cleanup to the last
// shared_ptr to vk.
DevOutcome make_device(backend::BackendSet backends) {
    const std::string set_name = backend::to_string(backends);
    if ((backends.bits & backend::BackendSet::Vulkan) == 0)
        return base::unexpected(fmt::format("no GPU adapter among {} (not in this build)", set_name));
    auto vk = std::make_shared<Vk>();
    auto app = vk_struct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    // Vulkan wants a zero-terminated string. The view spans a whole literal, so its data() is one.
    app.pApplicationName = kDeviceLabel.data();
    app.apiVersion = VK_API_VERSION_1_3;
    auto ii = vk_struct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    ii.pApplicationInfo = &app;
    // The adapters listed apart first: a driver refused here is never loaded into this process.
    if (const auto listed = adapters::list_apart()) {
        if (listed->failure)
            return base::unexpected(fmt::format("no GPU adapter among {} ({})", set_name, *listed->failure));
        if (listed->instance_error) return base::unexpected(no_instance(set_name, *listed->instance_error));
        std::vector<std::string> names;
        for (const auto& a : listed->adapters) names.push_back(a.name);
        // Only a refusal counts here and the index is dropped: this process lists its own devices
        // below, perhaps in another order, and chooses again by the same rules. When list_apart
        // returns nothing, the later choice is the only one.
        if (auto chosen = choose(names, listed_types(listed->adapters), set_name); !chosen)
            return base::unexpected(std::move(chosen.error()));
    }
    if (auto r = vkCreateInstance(&ii, nullptr, &vk->instance); r != VK_SUCCESS) {
        vk->instance = VK_NULL_HANDLE;
        return base::unexpected(no_instance(set_name, int(r)));
    }
    const auto usable = vulkan13_devices(vk->instance);
    // Built in step with usable, so the chosen index is valid for all three.
    std::vector<std::string> names;
    std::vector<VkPhysicalDeviceType> types;
    for (const auto& [p, props] : usable) {
        names.emplace_back(props.deviceName);
        types.push_back(props.deviceType);
    }
    const auto chosen = choose(names, types, set_name);
    if (!chosen) return base::unexpected(chosen.error());
    const auto& [physical, props] = usable[*chosen];
    const std::string name = props.deviceName;
    const auto& lim = props.limits;
    if (lim.maxPerStageDescriptorStorageBuffers < kMinStorageBuffers ||
        lim.maxComputeWorkGroupInvocations < kMinInvocations ||
        lim.maxComputeWorkGroupSize[0] < kMinWorkgroupWidth)
        return base::unexpected(fmt::format("{} is too limited for the denoise kernels", name));
    if (lim.maxComputeSharedMemorySize < kMinWorkgroupMemory)
        return base::unexpected(
            fmt::format("{} has too little workgroup memory for the denoise kernels", name));

    vk->physical = physical;
    // The largest buffer size is not among the basic limits; it has to be asked for through the
    // pNext chain, which must be linked before the query.
    auto m4 = vk_struct<VkPhysicalDeviceMaintenance4Properties>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES);
    auto p2 = vk_struct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    p2.pNext = &m4;
    vkGetPhysicalDeviceProperties2(physical, &p2);
    std::uint32_t nfam = 0;
    // Asked twice: first for the count, then to fill a vector of that size.
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &nfam, nullptr);
    std::vector<VkQueueFamilyProperties> fams(nfam);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &nfam, fams.data());
    // The first family that can compute, which may be one that also does graphics.
    auto family = std::find_if(fams.begin(), fams.end(), [](const VkQueueFamilyProperties& f) {
        return f.queueFlags & VK_QUEUE_COMPUTE_BIT;
    });
    if (family == fams.end())
        return base::unexpected(fmt::format("{}: device creation failed (no compute queue)", name));
    vk->family = static_cast<std::uint32_t>(family - fams.begin());
    float priority = 1.0f;
    auto qi = vk_struct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    qi.queueFamilyIndex = vk->family;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    auto di = vk_struct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    di.queueCreateInfoCount = 1;
    di.pQueueCreateInfos = &qi;
    // Core in 1.3: glslc's SPIR-V for 1.3 declares workgroup sizes by id.
    auto v13 =
        vk_struct<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    v13.maintenance4 = VK_TRUE;
    di.pNext = &v13;
    if (auto r = vkCreateDevice(physical, &di, nullptr, &vk->device); r != VK_SUCCESS) {
        vk->device = VK_NULL_HANDLE;
        return base::unexpected(fmt::format("{}: device creation failed (error {})", name, int(r)));
    }
    vkGetDeviceQueue(vk->device, vk->family, 0, &vk->queue);
    vkGetPhysicalDeviceMemoryProperties(physical, &vk->memory);

    auto d = std::make_shared<Dev>();
    d->name = name;
    d->backend = std::string(kBackendName);
    d->device_type = type_name(props.deviceType);
    // Two separate caps: how much of a buffer one binding may cover, and how large a buffer may be
    // at all.
    d->max_storage_binding = lim.maxStorageBufferRange;
    d->max_buffer = m4.maxBufferSize;
    d->uniform_alignment = static_cast<std::uint32_t>(lim.minUniformBufferOffsetAlignment);
    // Moved from, so vk must not be used after this line.
    d->vk = std::move(vk);
    base::log::record(base::log::Level::Info, kTargetNn, "gpu (denoise): {} ({})", d->name, d->backend);
    return std::shared_ptr<const Dev>(std::move(d));
}

// Gives the one denoise device of the process. The broken flag and the off switch are looked at on
// each call, ahead of the stored result, so either can stop later callers although a device
// exists. Dereferencing broken_reason() is valid because the flag is not cleared once set.
DevOutcome dev() {
    if (broken()) return base::unexpected(fmt::format("stopped after a GPU failure: {}", *broken_reason()));
    if (auto off = gpu::switched_off()) return base::unexpected(*off);
    // Initialised once, with concurrent first callers waiting for it. A failure is stored like a
    // success, so creation is not tried again in this process.
    static const DevOutcome DEV = []() -> DevOutcome {
        const auto backends = backend::compute_backends();
        if (!backends) return base::unexpected(std::string("disabled by VELMORA_GPU_BACKEND=off"));
        auto made = base::catch_fault(
            [&] { return backend::with_init_marker(*backends, [&] { return make_device(*backends); }); });
        // There are two layers: an empty made means that catch_fault reported a failure, while a
        // refusal by make_device is the inner value and is returned as it is.
        if (!made)
            return base::unexpected(fmt::format("the denoise device could not be created: {}", made.error()));
        return std::move(*made);
    }();
    return DEV;
}

// The first reason is kept and later ones are dropped, since they may just follow from it. The
// flag is set after the reason is stored, so a thread that sees the flag also finds the reason.
void mark_broken(std::string reason) {
    {
        std::lock_guard lock(BROKEN_WHY_MUTEX);
        if (!BROKEN_WHY) BROKEN_WHY = std::move(reason);
    }
    BROKEN.store(true);
}

bool broken() {
    return BROKEN.load();
}

std::optional<std::string> broken_reason() {
    if (!BROKEN.load()) return std::nullopt;
    std::lock_guard lock(BROKEN_WHY_MUTEX);
    return BROKEN_WHY.value_or("device error");
}

}  // namespace vm::gpu::nn
