#pragma once
// A routine kept in two copies, a plain one and one built for x86-64-v3 processors that does the same
// arithmetic in the same order, chooses between them with a WideCopy switch: on where this build makes
// wide copies and the processor runs them, and settable for the whole process (tests compare the two).
// The wide copies are made by g++ for x86-64 (`[[gnu::target("arch=x86-64-v3")]]`); the fuzz tree's
// clang builds only the plain ones.
//
//   base::WideCopy& wide() { static base::WideCopy w; return w; }
//   #if VM_WIDE_COPY
//       if (wide().on()) return fast_wide(...);
//   #endif
//       return fast_plain(...);

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_WIDE_COPY 1
#else
#define VM_WIDE_COPY 0
#endif

namespace vm::base {

// Whether this build makes wide copies and this processor runs them.
bool wide_copy_available() noexcept;

class WideCopy {
  public:
    WideCopy() noexcept : on_(wide_copy_available()) {}
    bool on() const noexcept { return on_.load(std::memory_order_relaxed); }
    // Chooses the wide copy (where available) or the plain one; returns the choice before.
    bool use(bool wide) noexcept {
        return on_.exchange(wide && wide_copy_available(), std::memory_order_relaxed);
    }

  private:
    std::atomic<bool> on_;
};

}  // namespace vm::base
