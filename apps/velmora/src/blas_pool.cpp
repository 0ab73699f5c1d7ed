#include "blas_pool.hpp"

// Threaded OpenBLAS's calls, declared weak: a build of the library without threads has no pool and no
// shutdown, and the program then starts as well.
extern "C" {
void openblas_set_num_threads(int threads) __attribute__((weak));
int blas_thread_shutdown_() __attribute__((weak));
}

namespace vm::app {

void stop_blas_pool() noexcept {
    // One thread first: a later product then runs where it is asked and never starts the pool again.
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
    // Ends the pool's threads and waits for them (OpenBLAS runs the same before a fork).
    if (blas_thread_shutdown_ != nullptr) (void)blas_thread_shutdown_();
}

}  // namespace vm::app
