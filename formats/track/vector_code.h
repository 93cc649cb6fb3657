// Where the track codecs run 256-bit vector code. It is built for x86-64 with GCC
// or Clang, but not on Windows, where GCC may spill 256-bit registers to a stack
// that is only 16-byte aligned; it runs where the processor has AVX2.
#pragma once

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define ZOTA_TRACK_AVX2 1
#define ZOTA_AVX2_TARGET __attribute__((target("avx2")))
#include <immintrin.h>

namespace zota {

inline bool cpu_has_avx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }();
    return avx2;
}

}  // namespace zota
#endif
