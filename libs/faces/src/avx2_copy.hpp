#pragma once
// VM_FACES_AVX2_COPY marks a function with vectorised loops that is also compiled for AVX2 (without FMA),
// the copy chosen when the processor has it (GCC on x86-64). The loops keep products and sums apart, so
// both copies give the same values.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VM_FACES_AVX2_COPY __attribute__((target_clones("avx2", "default")))
#else
#define VM_FACES_AVX2_COPY
#endif
