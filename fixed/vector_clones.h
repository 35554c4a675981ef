// Loops that carry a frame's arithmetic over flat arrays are compiled twice,
// for the x86-64 baseline and for AVX2 (eight 32-bit lanes with a 32-bit
// multiply), and the loader picks the one the processor runs. Integer
// results and correctly rounded double divisions are the same either way.
// The build option POLYSPIN_BASELINE_ONLY defines the macro empty, so that
// the baseline code can be tested on an AVX2 machine.
#pragma once

#if defined(POLYSPIN_VECTOR_CLONES)
// set by the build
#elif defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define POLYSPIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define POLYSPIN_VECTOR_CLONES
#endif
