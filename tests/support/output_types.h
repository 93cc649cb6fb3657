// What the program says on standard error after a type no writer has (for the
// end-to-end tests, which link the registry).
#pragma once

#include <string>

#include "formats/registry.h"

namespace zota::test {

// "zota: 99 is no output type; they are: 0 raw, 1 d88, ...\n", every type there is.
inline std::string bad_type_line(const std::string& argument) {
    std::string types;
    for (std::uint32_t t = 0; t < writer_count(); ++t)
        if (writer_row(t).write) {
            const std::u16string_view name = writer_row(t).name;
            types += (types.empty() ? "" : ", ") + std::to_string(t) + " " + std::string(name.begin(), name.end());
        }
    return "zota: " + argument + " is no output type; they are: " + types + " (zota --help lists their extensions)\n";
}

}  // namespace zota::test
