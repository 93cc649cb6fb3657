// Result codes shared by every reader, writer and image operation.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

namespace zota {

enum ResultCode : std::int32_t {
    RESULT_OK = 0,
    RESULT_STOP = 1,
    RESULT_OPEN_FAILED = -201,
    RESULT_READ_FAILED = -202,
    RESULT_WRITE_FAILED = -203,
    RESULT_SIZE_FAILED = -204,
    RESULT_NO_MEMORY = -205,
    RESULT_BAD_FORMAT = -206,
    RESULT_NO_MATCH = -207,
    RESULT_CREATE_FAILED = -208,
    RESULT_UNSUPPORTED = -216,
};

// Why a reader refused a file, for the verbose report of a conversion that found
// no reader. A reader notes it where a check fails (return refuse(RESULT_BAD_FORMAT,
// REFUSED_SIGNATURE)); format selection clears it before each reader and reads it
// after. Only the last note counts.
enum RefusalReason : std::uint8_t {
    REFUSED_UNSPECIFIED = 0,
    REFUSED_SIGNATURE,     // the format's signature or magic is not there
    REFUSED_SIZE,          // a size or count field disagrees with the file's size
    REFUSED_HEADER_VALUE,  // a header value is out of range
    REFUSED_PAST_END,      // data or a table lies past the end of the file
    REFUSED_LAYOUT,        // records or tables contradict each other
    REFUSED_EMPTY,         // nothing to convert: no track or sector found
    REFUSED_MISSING_FILE,  // a file of the set it belongs to is missing
    REFUSED_CHECKSUM,      // a checksum that identifies the format does not match
    REFUSED_UNSUPPORTED,   // a variant of the format that is not read (an old compression, a later volume)
    REFUSED_DAMAGED,       // compressed or coded data that does not decode
};

// Notes why and returns result, so that a check reads as one line.
ResultCode refuse(ResultCode result, RefusalReason why) noexcept;
RefusalReason last_refusal() noexcept;
void clear_refusal() noexcept;

// Runs f and turns an allocation failure (std::bad_alloc, or std::length_error
// from a container asked for more than it can hold) into RESULT_NO_MEMORY, so that
// no exception leaves a reader or writer. Any other exception is a bug, not a lack
// of memory: it ends the program here (noexcept) rather than pass for one.
template <class F>
ResultCode guard_no_memory(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return RESULT_NO_MEMORY;
    } catch (const std::length_error&) {
        return RESULT_NO_MEMORY;
    }
}

}  // namespace zota
