#pragma once
// For tests of what a program sizes by the processors it may use.

namespace vm::test_support {
// Confines the calling thread to the first processor it may run on now; false when the system refuses.
// Run it on a thread of the test's own: the confinement stays with the thread.
bool confine_to_one_core() noexcept;
}  // namespace vm::test_support
