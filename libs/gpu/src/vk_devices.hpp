#pragma once

// The Vulkan devices an instance offers, for the render context and the network runner alike.

#include <vulkan/vulkan.h>

#include <utility>
#include <vector>

namespace vm::gpu {

// Each Vulkan 1.3 device of the instance with its properties, in the driver's order.
std::vector<std::pair<VkPhysicalDevice, VkPhysicalDeviceProperties>> vulkan13_devices(VkInstance instance);

// High performance first: discrete, integrated, virtual, anything else, then the processor. Lower wins.
int device_rank(VkPhysicalDeviceType type);

}  // namespace vm::gpu
