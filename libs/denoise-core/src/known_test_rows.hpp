#pragma once
// Rows that only test binaries add to the table of known models, which this system ships empty. The
// library refers to `vm_denoise_known_test_rows` weakly: a program that does not define it (every program
// but the tests) has no such rows.

#include <denoise_core/manifest.hpp>
#include <vector>

// Defined only in test binaries.
extern "C" std::vector<vm::denoise_core::known::Known>* vm_denoise_known_test_rows() __attribute__((weak));

namespace vm::denoise_core::known::detail {
inline const std::vector<Known>* test_rows() {
    return vm_denoise_known_test_rows != nullptr ? vm_denoise_known_test_rows() : nullptr;
}
}  // namespace vm::denoise_core::known::detail
