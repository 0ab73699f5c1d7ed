#include "samples_dir.hpp"

namespace vm::test_support {

const char* samples_dir_default() noexcept {
    return VM_SAMPLES_DIR_DEFAULT;
}

}  // namespace vm::test_support
