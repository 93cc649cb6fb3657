#include "app/driver.h"

#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/convert.h"
#include "app/input_files.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/platform.h"
#include "formats/registry.h"

namespace zota {

namespace {

// "-" stands for standard input or output; "./-" reaches a file of that name.
bool is_standard_stream(std::u16string_view argument) { return argument == u"-"; }

// Standard input read whole, so that any reader can probe it by content. The
// largest inputs are flux captures of a whole disk, under 100 MB.
constexpr std::uint64_t MAX_STANDARD_INPUT = std::uint64_t{128} << 20;

// The memory an image was built in, kept for the next conversion on the thread
// (a batch's next job).
thread_local ByteBuffer output_room;

void print_lines(const std::vector<std::u16string>& lines) {
    for (const std::u16string& line : lines) print_verbose(line);
}

}  // namespace

bool same_file(const std::u16string& a, const std::u16string& b) {
    return a == b || platform::same_existing_file(a, b);
}

bool is_output_type(std::u16string_view text) {
    std::uint32_t type = 0;
    return parse_output_type(text, type) || (parse_decimal(text, type) && writer_row(type).write);
}

int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional) {
    const bool verbose = options.verbose && !options.silent;
    auto say = [&](std::uint32_t entry, int exit_code) {
        if (!options.silent) print_message(entry);
        return exit_code;
    };
    auto say_with = [&](std::uint32_t entry, std::u16string_view argument, int exit_code) {
        if (!options.silent) print_message_with(entry, argument);
        return exit_code;
    };
    auto tell = [&](std::u16string_view text) {
        if (verbose) print_verbose(text);
    };
    if (positional.size() != 3) return say(ENTRY_ARGUMENT_COUNT, 2);

    std::uint32_t output_type = 0;
    if (!parse_output_type(positional[0], output_type) &&
        (!parse_decimal(positional[0], output_type) || !writer_row(output_type).write))
        return say_with(ENTRY_BAD_ARGUMENT, positional[0], 2);

    // Paths of any length are resolved; there is no fixed buffer to overflow.
    const bool from_stdin = is_standard_stream(positional[1]);
    const bool to_stdout = is_standard_stream(positional[2]);
    // Standard output then carries the image: the messages go to standard error.
    if (to_stdout) print_messages_to_stderr(true);
    std::u16string input = u"-";
    if (!from_stdin) {
        std::optional<std::u16string> full = platform::full_path(positional[1]);
        if (!full) return say_with(ENTRY_BAD_ARGUMENT, positional[1], 2);
        input = std::move(*full);
        // A folder holding a KryoFlux stream set is that set.
        if (platform::is_directory(input)) {
            const std::map<std::u16string, std::u16string> sets = stream_sets(input);
            if (sets.size() > 1) {
                if (!options.silent)
                    print_verbose(shown(positional[1]) + u": holds " + decimal(sets.size()) +
                                  u" KryoFlux stream sets: name a file of one, or -OUTDIR converts each");
                return say(ENTRY_OPEN_FAILED, 3);
            }
            if (sets.size() == 1) {
                if (input.back() != u'/' && input.back() != platform::path_separator)
                    input.push_back(platform::path_separator);
                input += sets.begin()->second;
            }
        }
    }
    std::u16string output;  // empty for standard output
    if (!to_stdout) {
        std::optional<std::u16string> full = platform::full_path(positional[2]);
        if (!full) return say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
        output = std::move(*full);
    }

    // Writing the output replaces it; when it is the input, the input would be
    // lost. (The output is also written only once the input has been read.)
    if (!from_stdin && !to_stdout && same_file(input, output)) {
        if (!options.silent) print_verbose(shown(positional[2]) + u": is the input file; it would be lost");
        return say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
    }

    ConversionRequest request;
    request.input_path = input;
    request.input_label = shown(positional[1]);
    request.output_path = output;
    request.output_label = shown(positional[2]);
    request.output_type = output_type;
    request.told = options.told;
    request.entry_given = options.entry_given;
    request.entry_number = options.entry_number;
    request.verbose = verbose;
    request.salvage = options.salvage;
    // One conversion decodes a flux capture's tracks on every core.
    request.decode_threads = decode_threads(options);

    std::vector<std::uint8_t> standard_input;
    InputFile stdin_file;
    if (from_stdin) {
        const platform::InputRead read = platform::read_standard_input(standard_input, MAX_STANDARD_INPUT);
        if (read == platform::InputRead::TOO_LARGE) {
            if (!options.silent)
                print_verbose(u"the standard input is too large: over " + decimal(MAX_STANDARD_INPUT >> 20) +
                              u" MiB, more than any disk image or flux capture holds");
            return say(ENTRY_NOT_RECOGNISED, 3);
        }
        if (read != platform::InputRead::DONE) {
            tell(u"cannot read the standard input: " + platform::last_open_error());
            return say(ENTRY_OPEN_FAILED, 3);
        }
        stdin_file = InputFile{u"-", standard_input};
        request.files = {&stdin_file, 1};
    }
    InputFiles files;
    if (!from_stdin)
        request.open_more = [&files](std::u16string_view path, FileStreamPtr& out) { return files.open(path, out); };

    // An index-and-data pair or a flux capture's set reads other files, which the
    // output must not replace either, nor join.
    request.opened = [&](DiskImage& image, ConversionOutcome& outcome) {
        if (to_stdout) return true;
        auto refuse_output = [&](std::u16string why) {
            outcome.told.push_back(u"the output " + shown(output) + why);
            outcome.entry = ENTRY_BAD_ARGUMENT;
            outcome.entry_argument = std::u16string(positional[2]);
            outcome.exit_code = 2;
            return false;
        };
        for (const std::u16string& other : image.other_file_paths())
            if (same_file(other, output))
                return refuse_output(u" is a file the input reads" +
                                     (other == output ? std::u16string() : u" (" + shown(other) + u")") +
                                     u"; it would be lost");
        if (image.would_read(output))
            return refuse_output(u" would be a file of the input's set; the set would no longer read as it does");
        return true;
    };
    // The image is built in memory and sent in one write once it reads back
    // equal: to a temporary beside the output that then replaces it, or, for a
    // device, pipe or standard output, front to back. Any failure leaves an
    // existing output as it was.
    request.create_output = [&](ConversionOutcome& outcome) {
        OutputBuffering buffering;
        buffering.room = std::move(output_room);
        OutputStreamPtr out = to_stdout ? create_standard_output_stream(std::move(buffering))
                                        : create_output_stream(output, std::move(buffering));
        if (!out) {
            outcome.told.push_back(shown(positional[2]) + u": cannot create: " + platform::last_open_error());
            outcome.entry = ENTRY_WRITE_FAILED;
            outcome.exit_code = 5;
        }
        return out;
    };

    ConversionOutcome outcome = convert(request);
    if (outcome.entry == ENTRY_OPEN_FAILED && !from_stdin)
        outcome.told.push_back(shown(positional[1]) + u": cannot open: " + platform::last_open_error());
    // Without verbose, only what the catalog's line would leave unsaid is there.
    if (!options.silent) print_lines(outcome.told);
    if (outcome.exit_code == 0 && outcome.output) {
        OutputStream& out = *outcome.output;
        const bool sent = out.write_out();
        if (!sent || !out.commit()) {
            const std::u16string why = to_stdout ? platform::last_write_error() : std::u16string();
            const std::u16string system = platform::last_write_error();
            if (!options.silent)
                print_verbose(shown(positional[2]) + u": " +
                              (!why.empty()    ? why
                               : sent          ? std::u16string(u"the file could not be closed and put in place")
                               : !system.empty() ? system
                                               : std::u16string(u"a write failed")));
            output_room = out.take_room();
            return say(ENTRY_WRITE_FAILED, 5);
        }
        output_room = out.take_room();
        if (verbose) print_lines(outcome.summary);
        if (!options.silent) print_lines(outcome.damage);
        // -STRICT: written, but the exit code says the source was damaged.
        if (options.strict && outcome.damaged) {
            if (!options.silent) print_verbose(u"written, but the source had damaged sectors (-STRICT)");
            return say(outcome.entry, 4);
        }
    }
    if (outcome.entry_argument) return say_with(outcome.entry, *outcome.entry_argument, outcome.exit_code);
    return say(outcome.entry, outcome.exit_code);
}

}  // namespace zota
