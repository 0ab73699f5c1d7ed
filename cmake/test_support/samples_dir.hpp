#pragma once
// Included into every test source by vm_test (cmake/Velmora.cmake).
//
// VM_SAMPLES_DIR: the configured folder of shared sample files, the fallback when the environment
// variable of that name is not set. It comes from one compiled object rather than a definition on
// every test source, so test objects do not depend on where the checkout is.

namespace vm::test_support {
const char* samples_dir_default() noexcept;
}  // namespace vm::test_support

#define VM_SAMPLES_DIR (::vm::test_support::samples_dir_default())
