#pragma once
// The Vulkan objects of the denoise device and its buffers.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "gpu/nn.hpp"

namespace vm::gpu::nn {

// A Vulkan structure with its type set and every other member zero.
template <class T>
T vk_struct(VkStructureType type) {
    T v{};
    v.sType = type;
    return v;
}

struct Vk {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    std::mutex queue_mutex;  // submissions
    Vk() = default;
    Vk(const Vk&) = delete;
    Vk& operator=(const Vk&) = delete;
    ~Vk();
    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const;
};

// One buffer with its own memory; host buffers stay mapped.
struct Buffer {
    std::shared_ptr<Vk> vk;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* mapped = nullptr;
    std::uint64_t size = 0;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
};

// A buffer of `bytes` (device-local unless `host`), or the Vulkan result that refused it.
struct Made {
    std::unique_ptr<Buffer> buffer;
    VkResult result = VK_SUCCESS;
};
Made make_buffer(const std::shared_ptr<Vk>& vk, std::uint64_t bytes, VkBufferUsageFlags usage, bool host);

bool out_of_memory(VkResult r);

}  // namespace vm::gpu::nn
