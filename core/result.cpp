/*
 * Keeps one refusal reason per thread: each refuse() overwrites it, and clear_refusal() resets it
 * to REFUSED_UNSPECIFIED.
 */
#include "core/result.h"

namespace zota {

namespace {
thread_local RefusalReason noted = REFUSED_UNSPECIFIED;
}

ResultCode refuse(ResultCode result, RefusalReason why) noexcept {
    noted = why;
    return result;
}

RefusalReason last_refusal() noexcept { return noted; }

void clear_refusal() noexcept { noted = REFUSED_UNSPECIFIED; }

}  // namespace zota
