#pragma once

// The Vulkan devices an instance offers, for the render context and the network runner alike.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "gpu/adapter_listing.hpp"

namespace vm::gpu {

// Each Vulkan 1.3 device of the instance with its properties, in the driver's order.
std::vector<std::pair<VkPhysicalDevice, VkPhysicalDeviceProperties>> vulkan13_devices(VkInstance instance);

// High performance first: discrete, integrated, virtual, anything else, then the processor. Lower wins.
int device_rank(VkPhysicalDeviceType type);

// The index of the first device of the best rank among `types`; none when there is none.
std::optional<std::size_t> best_device(const std::vector<VkPhysicalDeviceType>& types);

// The types of the devices listed apart (adapter_listing.hpp), in their order.
std::vector<VkPhysicalDeviceType> listed_types(const std::vector<adapters::Listed>& listed);

}  // namespace vm::gpu
