/*
 * Picks the samples folder at run time; an empty environment variable counts as unset.
 */
#include "samples_dir.hpp"

#include <cstdlib>

namespace vm::test_support {

const char* samples_dir_default() noexcept {
    const char* set = std::getenv("VM_SAMPLES_DIR");
    return set != nullptr && *set != '\0' ? set : VM_SAMPLES_DIR_DEFAULT;
}

}  // namespace vm::test_support
