#pragma once
// The BLAS library's own thread pool, which the program never uses.

namespace vm::app {

// Every matrix product of the models runs on the thread that asks for it (their workers spread the work
// themselves), so the BLAS is set to one thread and the pool of threads that threaded OpenBLAS started
// when it was loaded is ended: its idle threads would otherwise spin for the processors while the program
// starts (and in the GPU adapter listing's process). Called first in main; does nothing with a BLAS built
// without threads.
void stop_blas_pool() noexcept;

}  // namespace vm::app
