#pragma once
// Failure propagation inside the segmentation library: evaluate a result, return its failure, else name it.

#include <utility>

#define VM_SEGMENT_TRY(var, expr) \
    auto var = (expr);            \
    if (!var) return ::vm::segment::fail(std::move(var.error()))
