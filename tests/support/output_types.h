// What the program says after the message of a type no writer has (for the
// end-to-end tests, which link the registry).
#pragma once

#include <string>

#include "formats/registry.h"

namespace zota::test {

// "Output types: 0 raw 1 d88 ...\n", every type there is.
inline std::string output_types_line() {
    std::string line = "Output types:";
    for (std::uint32_t t = 0; t < writer_count(); ++t)
        if (writer_row(t).write) {
            const std::u16string_view name = writer_row(t).name;
            line += " " + std::to_string(t) + " " + std::string(name.begin(), name.end());
        }
    return line + "\n";
}

}  // namespace zota::test
