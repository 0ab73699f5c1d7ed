#pragma once
// Whether this build's heap is a sanitizer's (the address, thread or memory sanitizer): malloc and free are
// then the sanitizer's own, and the C library's heap calls (malloc_trim, mallopt, mallinfo2) act on a heap
// that holds nothing, or are answered by the sanitizer without effect.

namespace vm::base {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitizerHeap = true;
#else
inline constexpr bool kSanitizerHeap = false;
#endif
#else
inline constexpr bool kSanitizerHeap = false;
#endif

}  // namespace vm::base
