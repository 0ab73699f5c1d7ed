#include <base/wide_copy.hpp>

namespace vm::base {

bool wide_copy_available() noexcept {
#if VM_WIDE_COPY
    __builtin_cpu_init();  // in case a static initializer asks before the processor test is ready
    return __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

}  // namespace vm::base
