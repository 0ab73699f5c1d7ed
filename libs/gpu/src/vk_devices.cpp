#include "vk_devices.hpp"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VM_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VM_LEAK_CHECKER 1
#endif
#endif
#if defined(VM_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

namespace vm::gpu {
namespace {

// Mesa's drivers allocate blocks once per process while they list their devices and never free them; the
// loader unloads the driver when the instance goes, so a leak report could not even name it. Under the
// leak checker, what the listing allocates on this thread is not counted as a leak of the program's.
class DriverAllocations {
  public:
#if defined(VM_LEAK_CHECKER)
    DriverAllocations() {
        __lsan_disable();
    }
    ~DriverAllocations() {
        __lsan_enable();
    }
#else
    // Not defaulted: a scope that holds one is not an unused variable.
    DriverAllocations() {}
    ~DriverAllocations() {}
#endif
    DriverAllocations(const DriverAllocations&) = delete;
    DriverAllocations& operator=(const DriverAllocations&) = delete;
};

}  // namespace

std::vector<std::pair<VkPhysicalDevice, VkPhysicalDeviceProperties>> vulkan13_devices(VkInstance instance) {
    std::vector<VkPhysicalDevice> all;
    {
        const DriverAllocations driver_owned;
        std::uint32_t count = 0;
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        all.resize(count);
        vkEnumeratePhysicalDevices(instance, &count, all.data());
        all.resize(count);
    }
    std::vector<std::pair<VkPhysicalDevice, VkPhysicalDeviceProperties>> usable;
    for (auto p : all) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(p, &props);
        if (props.apiVersion >= VK_API_VERSION_1_3) usable.emplace_back(p, props);
    }
    return usable;
}

int device_rank(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return 4;
        default:
            return 3;
    }
}

std::optional<std::size_t> best_device(const std::vector<VkPhysicalDeviceType>& types) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < types.size(); ++i)
        if (!best || device_rank(types[i]) < device_rank(types[*best])) best = i;
    return best;
}

std::vector<VkPhysicalDeviceType> listed_types(const std::vector<adapters::Listed>& listed) {
    std::vector<VkPhysicalDeviceType> types;
    types.reserve(listed.size());
    for (const auto& a : listed) types.push_back(static_cast<VkPhysicalDeviceType>(a.type));
    return types;
}

}  // namespace vm::gpu
