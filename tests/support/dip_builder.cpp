/*
 * Builds a DIP file in one buffer: 16 header bytes with big-endian fields, the comment area if the
 * data offset leaves room for one, then the data.
 */
#include "support/dip_builder.h"

#include <algorithm>

#include "base/bytes.h"

namespace zota::test {

Bytes dip_bytes(const DipFile& file) {
    Bytes out(16, 0);
    put_be16(out.data(), 0, file.signature);
    put_be16(out.data(), 6, file.data_offset);
    std::copy(file.reserved.begin(), file.reserved.end(), out.begin() + 8);
    if (file.data_offset > 16) {
        Bytes comment = file.comment;
        comment.resize(file.data_offset - 16, 0);
        out.insert(out.end(), comment.begin(), comment.end());
    }
    out.insert(out.end(), file.data.begin(), file.data.end());
    // The default size counts comment and data, so it can be stored only once both are in place.
    put_be32(out.data(), 2, file.size_field.value_or(static_cast<std::uint32_t>(out.size())));
    return out;
}

}  // namespace zota::test
