// VELK_VECTOR_CLONES marks a function whose loops pay for wider vectors: GCC compiles it for
// AVX2 and for the baseline processor, and the loader picks one copy at start-up, so that one
// binary runs everywhere and is fast where it can be. Both copies do the same operations in
// the same order (no contraction), so their results, and every output byte, are the same.
// Elsewhere (clang, other processors) the function is compiled once.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELK_VECTOR_CLONES
#endif
