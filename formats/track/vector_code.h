// Where the track codecs run 256-bit vector code. It is built for x86-64 with GCC
// or Clang, but not on Windows, where GCC may spill 256-bit registers to a stack
// that is only 16-byte aligned; it runs where the processor has AVX2.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>

namespace zota {

// What the processor offers, and the system saves, of the instructions the track
// codecs may use, read once. The compiler's own detection (__builtin_cpu_supports)
// asks the processor a dozen questions as every run starts, each a trap to the
// hypervisor on a virtual machine (3 us here); these take three.
struct X86Features {
    bool avx2 = false;
    bool pclmul_ssse3 = false;
};

inline const X86Features& x86_features() {
    static const X86Features features = [] {
        X86Features f;
        unsigned a = 0, b = 0, c = 0, d = 0;
        __cpuid(0, a, b, c, d);
        const unsigned max_leaf = a;
        if (max_leaf < 1) return f;
        __cpuid(1, a, b, c, d);
        f.pclmul_ssse3 = (c & bit_PCLMUL) && (c & bit_SSSE3);
        // 256-bit registers only where the system saves them (XCR0 bits 1 and 2).
        if (!(c & bit_OSXSAVE) || !(c & bit_AVX) || max_leaf < 7) return f;
        unsigned xcr0 = 0, xcr0_high = 0;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
        if ((xcr0 & 6) != 6) return f;
        __cpuid_count(7, 0, a, b, c, d);
        f.avx2 = (b & bit_AVX2) != 0;
        return f;
    }();
    return features;
}

}  // namespace zota
#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define ZOTA_TRACK_AVX2 1
#define ZOTA_AVX2_TARGET __attribute__((target("avx2")))
#include <immintrin.h>

namespace zota {

inline bool cpu_has_avx2() { return x86_features().avx2; }

}  // namespace zota
#endif
