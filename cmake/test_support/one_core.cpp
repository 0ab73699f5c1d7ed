/*
 * Narrows the calling thread's processor affinity with the Linux scheduler calls, where pid 0
 * means the caller.
 */
#include "one_core.hpp"

namespace vm::test_support {

bool confine_to_one_core() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) == 0) return false;
    // The mask is known to be non-empty here, so this search ends.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
}

FirstProcessors::FirstProcessors(std::size_t count) noexcept {
    CPU_ZERO(&was_);
    if (sched_getaffinity(0, sizeof was_, &was_) != 0) return;
    cpu_set_t some;
    CPU_ZERO(&some);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &was_)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    // With processors 2, 5 and 7 allowed, a count of 2 keeps 2 and 5; a count of 4 takes only
    // three, so the affinity stays untouched.
    enough_ = taken == count;
    confined_ = enough_ && sched_setaffinity(0, sizeof some, &some) == 0;
}

FirstProcessors::~FirstProcessors() {
    if (confined_) (void)sched_setaffinity(0, sizeof was_, &was_);
}

}  // namespace vm::test_support
