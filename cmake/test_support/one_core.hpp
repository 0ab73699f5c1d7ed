#pragma once
// For tests of what a program sizes by the processors it may use.

#include <sched.h>

#include <cstddef>

namespace vm::test_support {
// Confines the calling thread to the first processor it may run on now; false when the system refuses.
// Run it on a thread of the test's own: the confinement stays with the thread.
bool confine_to_one_core() noexcept;

// Confines the calling thread to the first `count` processors it may run on now, and gives it back all
// of them when it goes out of scope. `enough()` is false when it may run on fewer, and `confined()` when
// it may run on fewer or the system refuses.
class FirstProcessors {
  public:
    explicit FirstProcessors(std::size_t count) noexcept;
    ~FirstProcessors();
    FirstProcessors(const FirstProcessors&) = delete;
    FirstProcessors& operator=(const FirstProcessors&) = delete;

    bool enough() const noexcept { return enough_; }
    bool confined() const noexcept { return confined_; }

  private:
    cpu_set_t was_{};
    bool enough_ = false;
    bool confined_ = false;
};
}  // namespace vm::test_support
