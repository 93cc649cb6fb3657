// One conversion: open the input, select an entry, write the output, report.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace zota {

// Returns the exit code: 0 done or stopped, 2 command-line error, 3 input not
// opened, recognised or fitting, 5 writer failed.
int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional);

// One file, by its full path or through a link or another spelling.
bool same_file(const std::u16string& a, const std::u16string& b);

// True for a type the driver takes: a number or a name of a written container.
bool is_output_type(std::u16string_view text);

// zota TYPE -OUTDIR DIR INPUT...: each input converted on its own into DIR,
// several at once, one result line per input in input order. 0 when all went
// well, else the highest exit code met.
// The KryoFlux stream sets in a folder, by name prefix, each with the name of its
// first file: a folder given as an input is the set in it.
std::map<std::u16string, std::u16string> stream_sets(std::u16string_view folder);

int run_batch(const CommandOptions& options, const std::vector<std::u16string_view>& positional);

}  // namespace zota
