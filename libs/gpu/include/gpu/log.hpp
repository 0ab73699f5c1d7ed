#pragma once
// The log targets of the GPU back end and of its denoise device. Their records go through the
// program's logger (base/log.hpp), whose sink the application installs.

#include <string_view>

namespace vm::gpu {

inline constexpr std::string_view kTargetBackend = "velmora_gpu::backend";
inline constexpr std::string_view kTargetCtx = "velmora_gpu::ctx";
inline constexpr std::string_view kTargetRender = "velmora_gpu";
inline constexpr std::string_view kTargetNn = "velmora_gpu::nn";

}  // namespace vm::gpu
