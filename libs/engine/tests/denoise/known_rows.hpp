#pragma once
// Rows the tests add to the table of known denoise models, which this system ships empty: a binary that
// links known_rows.cpp defines the table's test seam, and `KnownRow` puts one row in it for its lifetime.

#include <denoise_core/manifest.hpp>
#include <vector>

extern "C" std::vector<vm::denoise_core::known::Known>* vm_denoise_known_test_rows();

namespace denoise_test {

struct KnownRow {
    explicit KnownRow(vm::denoise_core::known::Known row) {
        vm_denoise_known_test_rows()->push_back(std::move(row));
    }
    ~KnownRow() { vm_denoise_known_test_rows()->clear(); }
    KnownRow(const KnownRow&) = delete;
    KnownRow& operator=(const KnownRow&) = delete;
};

}  // namespace denoise_test
