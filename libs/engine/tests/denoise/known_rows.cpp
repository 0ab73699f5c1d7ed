// The test binaries' definition of the known-model table's seam (see known_rows.hpp).
#include "known_rows.hpp"

extern "C" std::vector<vm::denoise_core::known::Known>* vm_denoise_known_test_rows() {
    static std::vector<vm::denoise_core::known::Known> rows;
    return &rows;
}
