/*
 * Keeps one process-wide choice of vector path and maps it to a kernel set. The choice starts at
 * the widest available path. A later change must pass the same availability test, so a lookup
 * never yields kernels the processor cannot run.
 */
#include "formats/track/decode/kernels.h"

namespace zota {

namespace decode {

namespace {

// Being a function-local static, the path is chosen on the first call, whichever of lookup or
// change comes first.
std::atomic<CellPath>& cell_path() {
    static std::atomic<CellPath> path{bitstream_paths::best()};
    return path;
}

}  // namespace

// Plain words: no blocks, the candidate filter a byte at a time.
const FieldKernels WORD_KERNELS{CellPath::WORDS, {nullptr, nullptr}, next_candidate};

const FieldKernels& field_kernels() {
    switch (cell_path().load(std::memory_order_relaxed)) {
#ifdef ZOTA_CELLS_AVX2
    case CellPath::AVX2:
        return AVX2_KERNELS;
#endif
#ifdef ZOTA_CELLS_SSE2
    case CellPath::SSE2:
        return SSE2_KERNELS;
#endif
    default:
        return WORD_KERNELS;
    }
}

}  // namespace decode

namespace bitstream_paths {

bool available(CellPath path) {
    switch (path) {
    case CellPath::WORDS:
        return true;
    case CellPath::SSE2:
#ifdef ZOTA_CELLS_SSE2
        return true;
#else
        return false;
#endif
    // Being built in is not enough here: the processor is asked too.
    case CellPath::AVX2:
#ifdef ZOTA_CELLS_AVX2
        return cpu_has_avx2();
#else
        return false;
#endif
    }
    return false;
}

CellPath best() {
    // Order matters: the first available path wins, so the wider must stand first.
    for (CellPath path : {CellPath::AVX2, CellPath::SSE2})
        if (available(path)) return path;
    return CellPath::WORDS;
}

bool use(CellPath path) {
    if (!available(path)) return false;
    // Relaxed order suffices, as the value publishes no other data.
    decode::cell_path().store(path, std::memory_order_relaxed);
    return true;
}

}  // namespace bitstream_paths

}  // namespace zota
