// The test before a shared photo record is changed in place: whether the catalog holds the only
// handle left to it.
#pragma once

#include <atomic>
#include <memory>

namespace vm::catalog::detail {

// True when `handle` is the record's only holder; everything the other holders did with the record
// happened before the caller goes on to change it.
template <class T>
bool sole_holder(const std::shared_ptr<T>& handle) noexcept {
    if (handle.use_count() != 1) return false;
    // use_count() is a relaxed load; this fence pairs with the release in the last other holder's
    // decrement, so that holder's reads of the record happen before the change that follows.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace vm::catalog::detail
