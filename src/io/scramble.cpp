#include "io/scramble.h"

namespace scramble {

// A plain loop that the compiler turns into wide vector code; on x86-64 an AVX2 version is
// chosen at load time where the processor has it. Not under ThreadSanitizer: the load-time
// choice runs before the sanitizer's runtime is ready and the program dies before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KN_WIDE_LOOP __attribute__((target_clones("avx2", "default"), optimize("tree-vectorize", "vect-cost-model=dynamic")))
#else
#define KN_WIDE_LOOP
#endif

KN_WIDE_LOOP void ApplyEntryKey(uint8_t key, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] ^= key;
}

KN_WIDE_LOOP void CopyWithEntryKey(uint8_t key, uint8_t* __restrict to, const uint8_t* __restrict from, size_t count) {
  for (size_t i = 0; i < count; ++i) to[i] = from[i] ^ key;
}

}  // namespace scramble
