// Options and positional arguments of the one conversion a run performs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/raw_image.h"

namespace zota {

struct CommandOptions {
    bool silent = false;        // S: the driver prints no catalog message
    bool entry_given = false;   // ENTRYNO n
    bool print_result = false;  // R: print the exit code at the end
    std::uint32_t entry_number = 0;
    bool entry_all = false;  // ENTRYNO ALL: every disk of a multi-disk file (with OUTDIR)
    bool info = false;       // INFO: show what each file holds instead of converting
    bool verbose = false;    // VERBOSE: say on standard error what happened on the way
    bool json = false;       // JSON: -INFO as one JSON document
    ToldLayout told;         // GEOMETRY, DENSITY: the layout of a headerless input
    bool out_dir_given = false;
    std::u16string out_dir;  // OUTDIR: convert each of many inputs into this folder
    std::uint32_t jobs = 0;  // JOBS n: conversions, or a flux capture's decoding threads, at once (0: one per core)
    bool salvage = false;    // SALVAGE: convert what can be read of a damaged input
    bool strict = false;     // STRICT: exit 4 when the source had damaged sectors
    // Threads a flux capture's decoding takes (0: one per core); a batch, whose
    // conversions keep the cores busy already, gives each 1.
    std::uint32_t decode_threads = 0;
};

enum OptionIndex : int {
    OPTION_NONE = -1,
    OPTION_S = 0,
    OPTION_ENTRYNO = 1,
    OPTION_R = 2,
    OPTION_INFO = 3,
    OPTION_VERBOSE = 4,
    OPTION_GEOMETRY = 5,
    OPTION_DENSITY = 6,
    OPTION_OUTDIR = 7,
    OPTION_JOBS = 8,
    OPTION_JSON = 9,
    OPTION_SALVAGE = 10,
    OPTION_STRICT = 11,
};
inline constexpr int OPTION_COUNT = 12;

// "/" or "-" followed by an option name in full, ASCII case ignored; or one of
// the GNU spellings (--verbose, -v, --quiet, --outdir, ...), as written.
int recognise_option(std::u16string_view argument);
// The option as the usage names it: "-ENTRYNO".
std::u16string option_name(int option);

// Unsigned decimal between optional blanks, modulo 2^32.
bool parse_decimal(std::u16string_view text, std::uint32_t& value);

// "C,H,S,N[,FM|MFM][,R0]" or a name of named_layouts(), ASCII case ignored.
bool parse_geometry(std::u16string_view text, ToldLayout& told);
// 2D, 2DD, 2HD, 1D or 1DD.
bool parse_density(std::u16string_view text, std::int32_t& density);

// The outcome of the two passes over the arguments.
struct ParsedCommandLine {
    enum Kind {
        RUN,             // one conversion
        BATCH,           // OUTDIR: type and inputs
        INFO,            // listing
        USAGE,           // too few arguments: the catalog's usage
        HELP,            // --help, -h, -?, /?
        VERSION,         // --version
        GEOMETRY_LIST,   // -GEOMETRY ?
        ARGUMENT_COUNT,  // an option's value is missing
        BAD_ARGUMENT,    // a value or a repeated option
        UNKNOWN_OPTION,  // something like an option that zota has not
    } kind = RUN;
    CommandOptions options;
    std::vector<std::u16string_view> positional;  // refer to the arguments
    std::u16string_view bad_argument;             // for BAD_ARGUMENT and UNKNOWN_OPTION
    int bad_option = OPTION_NONE;  // the option whose value is missing or wrong, or that is repeated
    bool repeated = false;         // BAD_ARGUMENT: bad_argument repeats an option
    // A line for standard error after the catalog's: what is missing or wrong,
    // and what would do. Empty when the catalog says it all.
    std::u16string hint;
};

// args excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::u16string>& args);

// The whole program after start-up: catalog, passes, driver. Returns the exit code.
int program_main(const std::vector<std::u16string>& args);

}  // namespace zota
