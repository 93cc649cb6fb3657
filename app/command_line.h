// Options and positional arguments of the one conversion a run performs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zota {

struct CommandOptions {
    bool silent = false;        // S: the driver prints no catalog message
    bool entry_given = false;   // ENTRYNO n
    bool print_result = false;  // R: print the exit code at the end
    std::uint32_t entry_number = 0;
    bool info = false;     // INFO: show what each file holds instead of converting
    bool verbose = false;  // VERBOSE: say on standard error what happened on the way
};

enum OptionIndex : int {
    OPTION_NONE = -1,
    OPTION_S = 0,
    OPTION_ENTRYNO = 1,
    OPTION_R = 2,
    OPTION_INFO = 3,
    OPTION_VERBOSE = 4,
};
inline constexpr int OPTION_COUNT = 5;

// "/" or "-" followed by an option name in full, ASCII case ignored.
int recognise_option(std::u16string_view argument);

// Unsigned decimal between optional blanks, modulo 2^32.
bool parse_decimal(std::u16string_view text, std::uint32_t& value);

// The outcome of the two passes over the arguments.
struct ParsedCommandLine {
    enum Kind { RUN, INFO, USAGE, ARGUMENT_COUNT, BAD_ARGUMENT } kind = RUN;
    CommandOptions options;
    std::vector<std::u16string_view> positional;  // refer to the arguments
    std::u16string_view bad_argument;             // for BAD_ARGUMENT
};

// args excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::u16string>& args);

// The whole program after start-up: catalog, passes, driver. Returns the exit code.
int program_main(const std::vector<std::u16string>& args);

}  // namespace zota
