#include "app/driver.h"

#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "core/platform.h"
#include "core/sector_walk.h"
#include "formats/registry.h"

namespace zota {

namespace {

// The catalog messages of a conversion, and with -VERBOSE (unless -S) the lines
// on standard error that say what happened on the way.
class Reporter {
public:
    Reporter(bool silent, bool verbose) : silent_(silent), verbose_(verbose && !silent) {}
    int say(std::uint32_t entry, int exit_code) const {
        if (!silent_) print_message(entry);
        return exit_code;
    }
    int say_with(std::uint32_t entry, std::u16string_view argument, int exit_code) const {
        if (!silent_) print_message_with(entry, argument);
        return exit_code;
    }
    bool verbose() const { return verbose_; }
    void tell(std::u16string_view text) const {
        if (verbose_) print_verbose(text);
    }

private:
    bool silent_;
    bool verbose_;
};

void print_verbose_line(std::u16string_view text) { print_verbose(text); }

// One file, by its full path or through a link or another spelling.
bool same_file(const std::u16string& a, const std::u16string& b) {
    return a == b || platform::same_existing_file(a, b);
}

int write_output(std::u16string_view full_output_path, std::u16string_view output_name, std::uint32_t output_type,
                 const Reporter& report, DiskImage& source) {
    const WriterRow& row = writer_row(output_type);
    if (!row.write) return report.say(ENTRY_WRITE_FAILED, 5);
    const std::u16string type_name(output_type_name(output_type));
    // Both checks come before anything is created: a source that does not fit
    // leaves no output behind.
    if (row.check && !row.check(source)) {
        report.tell(u"the disk's layout has no form in a " + type_name + u" file");
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }
    if (!source_fits(source, row.capacity)) {
        report.tell(u"a " + type_name + u" file cannot hold every sector of the disk (track slots, sectors per "
                                        u"track or sector size)");
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }

    // The writer fills a temporary that replaces the output only when the writer
    // and the close both succeeded; any failure leaves an existing output as it was.
    OutputStreamPtr out = create_output_stream(full_output_path);
    if (!out) {
        report.tell(u"cannot create " + std::u16string(output_name) + u": " + platform::last_open_error());
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    ResultCode r = guard_no_memory([&] { return row.write(*out, source); });
    if (r == RESULT_OK && !out->commit()) r = RESULT_WRITE_FAILED;
    out.reset();
    if (r == RESULT_OK) {
        if (report.verbose()) {
            std::u16string line = u"wrote " + std::u16string(output_name) + u" (" + type_name + u"): " +
                                  counts_text(count_disk(source)) + u", 0 not held";
            if (source.entry_count() > 1)
                line += u"; entry " + decimal(source.selected_entry()) + u" of the input's " +
                        decimal(source.entry_count());
            report.tell(line);
        }
        return report.say(ENTRY_DONE, 0);
    }
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    report.tell(u"writing " + std::u16string(output_name) + u" failed: " +
                (r == RESULT_WRITE_FAILED ? std::u16string(u"a write failed")
                 : r == RESULT_NO_MEMORY  ? std::u16string(u"out of memory")
                                          : u"the input could not be read (" + refusal_phrase(r, REFUSED_UNSPECIFIED) +
                                                u")"));
    return report.say(ENTRY_WRITE_FAILED, 5);
}

}  // namespace

int dispatch_writer(std::u16string_view full_output_path, std::uint32_t output_type, bool silent,
                    DiskImage& source) {
    return write_output(full_output_path, full_output_path, output_type, Reporter(silent, false), source);
}

int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional) {
    Reporter report(options.silent, options.verbose);
    if (positional.size() != 3) return report.say(ENTRY_ARGUMENT_COUNT, 2);

    std::uint32_t output_type = 0;
    if (!parse_output_type(positional[0], output_type) &&
        (!parse_decimal(positional[0], output_type) || output_type >= OUTPUT_TYPE_COUNT))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[0], 2);

    // Paths of any length are resolved; there is no fixed buffer to overflow.
    std::optional<std::u16string> input = platform::full_path(positional[1]);
    if (!input) return report.say_with(ENTRY_BAD_ARGUMENT, positional[1], 2);
    std::optional<std::u16string> output = platform::full_path(positional[2]);
    if (!output) return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    // Writing the output replaces it; when it is the input, the input would be
    // lost. (The temporary output also keeps the input whole until it is read.)
    if (same_file(*input, *output))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    DiskImagePtr image;
    std::vector<ReaderAttempt> trace;
    ResultCode r =
        open_image(reader_table(), open_input_stream, 0, *input, true, image, report.verbose() ? &trace : nullptr);
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    if (r == RESULT_OPEN_FAILED) {
        report.tell(u"cannot open " + std::u16string(positional[1]) + u": " + platform::last_open_error());
        return report.say(ENTRY_OPEN_FAILED, 3);
    }
    if (r != RESULT_OK || !image) {
        if (report.verbose()) {
            report.tell(std::u16string(positional[1]) + u" is not recognised; every reader, in the order tried:");
            print_reader_trace(trace, print_verbose_line);
        }
        return report.say(ENTRY_NOT_RECOGNISED, 3);
    }

    // An index-and-data pair reads a second file, which the output must not replace either.
    const std::u16string data_file = image->data_file_path();
    if (!data_file.empty() && same_file(data_file, *output))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);

    if (options.entry_given) {
        ResultCode s = guard_no_memory([&] { return image->select_entry(options.entry_number); });
        if (s != RESULT_OK) {
            report.tell(std::u16string(positional[1]) + u" has no entry " + decimal(options.entry_number) +
                        u" that can be read; it holds " + decimal(image->entry_count()));
            return report.say(ENTRY_NOT_RECOGNISED, 3);
        }
    }
    return write_output(*output, positional[2], output_type, report, *image);
}

}  // namespace zota
