#include "app/driver.h"

#include <optional>
#include <string>

#include "app/catalog.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "core/platform.h"
#include "core/sector_walk.h"
#include "formats/registry.h"

namespace zota {

namespace {

class Reporter {
public:
    explicit Reporter(bool silent) : silent_(silent) {}
    int say(std::uint32_t entry, int exit_code) const {
        if (!silent_) print_message(entry);
        return exit_code;
    }
    int say_with(std::uint32_t entry, std::u16string_view argument, int exit_code) const {
        if (!silent_) print_message_with(entry, argument);
        return exit_code;
    }

private:
    bool silent_;
};

}  // namespace

int dispatch_writer(std::u16string_view full_output_path, std::uint32_t output_type, bool silent,
                    DiskImage& source) {
    Reporter report(silent);
    const WriterRow& row = writer_row(output_type);
    if (!row.write) return report.say(ENTRY_WRITE_FAILED, 5);
    // Both checks come before anything is created: a source that does not fit
    // leaves no output behind.
    if (row.check && !row.check(source)) return report.say(ENTRY_DOES_NOT_FIT, 3);
    if (!source_fits(source, row.capacity)) return report.say(ENTRY_DOES_NOT_FIT, 3);

    // The writer fills a temporary that replaces the output only when the writer
    // and the close both succeeded; any failure leaves an existing output as it was.
    OutputStreamPtr out = create_output_stream(full_output_path);
    ResultCode r = out ? guard_no_memory([&] { return row.write(*out, source); }) : RESULT_CREATE_FAILED;
    if (r == RESULT_OK && !out->commit()) r = RESULT_WRITE_FAILED;
    out.reset();
    if (r == RESULT_OK) return report.say(ENTRY_DONE, 0);
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    return report.say(ENTRY_WRITE_FAILED, 5);
}

int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional) {
    Reporter report(options.silent);
    if (positional.size() != 3) return report.say(ENTRY_ARGUMENT_COUNT, 2);

    std::uint32_t output_type = 0;
    if (!parse_decimal(positional[0], output_type) || output_type >= OUTPUT_TYPE_COUNT)
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[0], 2);

    // Paths of any length are resolved; there is no fixed buffer to overflow.
    std::optional<std::u16string> input = platform::full_path(positional[1]);
    if (!input) return report.say_with(ENTRY_BAD_ARGUMENT, positional[1], 2);
    std::optional<std::u16string> output = platform::full_path(positional[2]);
    if (!output) return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    // Writing the output replaces it; when it is the input, the input would be
    // lost. (The temporary output also keeps the input whole until it is read.)
    if (*input == *output || platform::same_existing_file(*input, *output))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    DiskImagePtr image;
    ResultCode r = open_image(reader_table(), open_input_stream, 0, *input, true, image);
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    if (r == RESULT_OPEN_FAILED) return report.say(ENTRY_OPEN_FAILED, 3);
    if (r != RESULT_OK || !image) return report.say(ENTRY_NOT_RECOGNISED, 3);

    // An index-and-data pair reads a second file, which the output must not replace either.
    const std::u16string data_file = image->data_file_path();
    if (!data_file.empty() && (data_file == *output || platform::same_existing_file(data_file, *output)))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    if (options.entry_given) {
        ResultCode s = guard_no_memory([&] { return image->select_entry(options.entry_number); });
        if (s != RESULT_OK) return report.say(ENTRY_NOT_RECOGNISED, 3);
    }
    return dispatch_writer(*output, output_type, options.silent, *image);
}

}  // namespace zota
