#pragma once
// Failure propagation inside the face runtime: evaluate a result, return its failure, else name it.

#include <utility>

#define VM_FACES_TRY(var, expr) \
    auto var = (expr);          \
    if (!var) return vm::unexpected(std::move(var).error())

#define VM_FACES_CHECK(expr)                                                               \
    do {                                                                                   \
        auto vm_faces_status_ = (expr);                                                    \
        if (!vm_faces_status_) return vm::unexpected(std::move(vm_faces_status_).error()); \
    } while (0)
