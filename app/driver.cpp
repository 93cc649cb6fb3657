#include "app/driver.h"

#include <memory>
#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "core/platform.h"
#include "core/raw_image.h"
#include "core/read_back.h"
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
    // What the catalog's line alone would leave unsaid: told on standard error
    // without -VERBOSE too (not with -S).
    void warn(std::u16string_view text) const {
        if (!silent_) print_verbose(text);
    }

private:
    bool silent_;
    bool verbose_;
};

void print_verbose_line(std::u16string_view text) { print_verbose(text); }


// "-" stands for standard input or output; "./-" reaches a file of that name.
bool is_standard_stream(std::u16string_view argument) { return argument == u"-"; }

// Where the image goes: a path, or standard output.
struct OutputTarget {
    std::u16string full_path;  // empty for standard output
    std::u16string name;       // as the user wrote it, shown
};

// The read-back's open callback: the written file under the output's own name,
// so that a reader that takes hints from the name (raw images) reads it as the
// user will; nothing else can be opened.
struct ReadBackFile {
    std::u16string_view path;
    OutputStream* written;
};

int open_written(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) {
    const auto* file = reinterpret_cast<const ReadBackFile*>(static_cast<std::uintptr_t>(user_data));
    if (path != file->path) return -1;
    out = read_back_stream(*file->written);
    return out ? 0 : -1;
}

std::u16string value_text(const ReadBackDifference& d, std::uint64_t value) {
    if (!d.bytes) return decimal(value);
    static const char digits[] = "0123456789ABCDEF";
    std::u16string hex;
    do {
        hex.insert(hex.begin(), static_cast<char16_t>(digits[value & 15]));
        value >>= 4;
    } while (value);
    if (hex.size() < 2) hex.insert(hex.begin(), u'0');
    return u"0x" + hex;
}

std::u16string difference_text(const ReadBackDifference& d) {
    std::u16string where;
    switch (d.where) {
        case ReadBackDifference::DISK:
            where = u"the disk";
            break;
        case ReadBackDifference::DATA:
            where = u"the data";
            break;
        case ReadBackDifference::TRACK:
            where = u"track slot " + decimal(d.track);
            break;
        case ReadBackDifference::SECTOR:
            where = u"track slot " + decimal(d.track) + u", sector slot " + decimal(static_cast<std::uint64_t>(d.sector));
            break;
    }
    return where + u", " + ascii(d.field) + u": " + value_text(d, d.source_value) + u" in the source, " +
           value_text(d, d.written_value) + u" read back";
}

// One line for each kind of thing the source had and the target did not keep.
void tell_not_kept(const Reporter& report, const NotKept& lost, const std::u16string& container,
                   const WriterHolds& holds) {
    const std::u16string no_field = u": " + container + u" has no field for them";
    auto line = [&](std::uint64_t count, const char16_t* what, const std::u16string& why) {
        if (count) report.tell(decimal(count) + u" " + what + u" not kept" + why);
    };
    line(lost.ids, u"sector IDs", u": " + container + u" numbers its sectors itself");
    line(lost.fm_flags, u"FM flags",
         (holds.fields & HOLDS_FM_BY_TRACK) ? u": " + container + u" has one encoding per track" : no_field);
    line(lost.deleted, u"deleted marks", no_field);
    line(lost.statuses, u"error statuses", no_field);
    line(lost.nfd_bytes, u"sectors' NFD controller bytes", no_field);
    line(lost.gaps, u"sectors' recorded gaps, marks and CRCs", no_field);
    line(lost.other_reads, u"further reads of unstable sectors", u": " + container + u" keeps one read of a sector");
    if (lost.track_order)
        report.tell(u"the order of the sectors on " + decimal(lost.track_order) + u" tracks not kept: " + container +
                    u" keeps them by R");
    if (lost.padded)
        report.tell(decimal(lost.padded) + u" sectors of zeros added: " + container + u" has a fixed layout");
    if (lost.comment_length > lost.comment_kept) {
        if (lost.comment_kept == 0)
            report.tell(u"the comment (" + decimal(lost.comment_length) + u" bytes) not kept: " + container +
                        u" has no place for one");
        else
            report.tell(u"the comment cut to " + decimal(lost.comment_kept) + u" of its " +
                        decimal(lost.comment_length) + u" bytes: " + container + u" has room for no more");
    }
    if (lost.density_from != DENSITY_UNSET)
        report.tell(u"the density reads back as " + density_name(lost.density_to) + u", not " +
                    density_name(lost.density_from) + u": " + container + u" does not record it as such");
    if (lost.write_protect) report.tell(u"the write protection not kept: " + container + u" has no field for it");
}

int finish_read_back(ResultCode r, const ReadBackResult& result, const OutputTarget& target, const Reporter& report,
                     const std::u16string& file, NotKept& lost) {
    if (r != RESULT_OK) {
        report.tell(u"reading back " + target.name + u" failed: " +
                    (r == RESULT_NO_MEMORY ? std::u16string(u"out of memory") : refusal_phrase(r, REFUSED_UNSPECIFIED)));
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    if (result.difference.found) {
        report.tell(file + u" cannot hold this disk as it is (read back, " + difference_text(result.difference) +
                    u"); nothing was written");
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }
    lost = result.not_kept;
    return 0;
}

// Opens what was just written with its container's reader and compares it with
// the source. 0 when it reads back equal, else the exit code (the reason told).
int read_back(const OutputTarget& target, std::uint32_t output_type, const Reporter& report, DiskImage& source,
              OutputStream& written, NotKept& lost) {
    const WriterRow& row = writer_row(output_type);
    const ReaderRow* reader = reader_for_output(output_type);
    const std::u16string file = a_file_of(output_type);
    if (!reader || !reader->open) {
        report.tell(u"the file written (" + container_name_of(output_type) + u") has no reader to read it back");
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    // Standard output has no name; the reader then gets one without hints.
    const std::u16string path = target.full_path.empty() ? std::u16string(u"-") : target.full_path;
    ReadBackFile opened{path, &written};
    DiskImagePtr image;
    clear_refusal();
    ResultCode r = reader->open(open_written, reinterpret_cast<std::uintptr_t>(&opened), path, true, image);
    ReadBackResult result;
    if ((r != RESULT_OK || !image) && (row.holds.fields & HOLDS_BARE_VIEW)) {
        // A raw dump of a layout the reader cannot infer from its size is still
        // every byte of the view; its bytes are what is checked.
        ResultCode c = compare_bare_view(source, written, row.holds, result);
        return finish_read_back(c, result, target, report, file, lost);
    }
    if (r != RESULT_OK || !image) {
        report.tell(u"the file written (" + container_name_of(output_type) + u") does not read back: " +
                    refusal_phrase(r, last_refusal()) + u"; nothing was written");
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }
    r = compare_read_back(source, *image, row.holds, result);
    return finish_read_back(r, result, target, report, file, lost);
}

int write_output(const OutputTarget& target, std::uint32_t output_type, const Reporter& report,
                 DiskImage& source) {
    const WriterRow& row = writer_row(output_type);
    if (!row.write) return report.say(ENTRY_WRITE_FAILED, 5);
    const std::u16string file = a_file_of(output_type);
    // Both checks come before anything is created: a source that does not fit
    // leaves no output behind.
    if (row.check && !row.check(source)) {
        LayoutMismatch why;
        if (report.verbose() && row.why_not && row.why_not(source, why))
            report.tell(file + u" cannot hold this disk: " + mismatch_text(why, container_name_of(output_type)) +
                        u"; nothing was written");
        else
            report.tell(u"the disk's layout has no form in " + file);
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }
    if (!source_fits(source, row.capacity)) {
        report.tell(file + u" cannot hold every sector of the disk (track slots, sectors per track or sector size)");
        return report.say(ENTRY_DOES_NOT_FIT, 3);
    }

    // The writer fills a temporary (or, for a device, pipe or standard output, a
    // copy in memory) that becomes the output only when the writer, the read-back
    // and the close all succeeded; any failure leaves an existing output as it was.
    OutputStreamPtr out =
        target.full_path.empty() ? create_standard_output_stream() : create_output_stream(target.full_path);
    if (!out) {
        report.tell(u"cannot create " + target.name + u": " + platform::last_open_error());
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    ResultCode r = guard_no_memory([&] { return row.write(*out, source); });
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    if (r == RESULT_OK && !out->finish()) r = RESULT_WRITE_FAILED;
    if (r != RESULT_OK) {
        report.tell(u"writing " + target.name + u" failed: " +
                    (r == RESULT_WRITE_FAILED ? std::u16string(u"a write failed")
                     : r == RESULT_NO_MEMORY  ? std::u16string(u"out of memory")
                                              : u"the input could not be read (" +
                                                    refusal_phrase(r, REFUSED_UNSPECIFIED) + u")"));
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    NotKept lost;
    if (int refused = read_back(target, output_type, report, source, *out, lost)) return refused;
    if (!out->commit()) {
        const std::u16string why = target.full_path.empty() ? platform::last_write_error() : std::u16string();
        report.tell(u"writing " + target.name + u" failed: " +
                    (why.empty() ? std::u16string(u"the file could not be closed and put in place") : why));
        return report.say(ENTRY_WRITE_FAILED, 5);
    }
    if (report.verbose()) {
        std::u16string line = u"wrote " + target.name + u" (" +
                              std::u16string(output_type_name(output_type)) + u"): " +
                              counts_text(count_disk(source)) + u"; read back equal in what it keeps";
        if (source.entry_count() > 1)
            line += u"; entry " + decimal(source.selected_entry()) + u" of the input's " +
                    decimal(source.entry_count());
        report.tell(line);
        tell_not_kept(report, lost, container_name_of(output_type), row.holds);
    }
    return report.say(ENTRY_DONE, 0);
}

// A damaged input (a file cut short) converts only with -SALVAGE; either way
// what is missing is said, without -VERBOSE too.
bool accept_damage(const DiskImage& image, const std::u16string& input_name, bool salvage, const Reporter& report) {
    const std::vector<ImageDamage> damage = image.damage();
    if (damage.empty()) return true;
    for (std::size_t k = 0; k < damage.size() && k < DAMAGE_LINES; ++k)
        report.warn(input_name + u" is damaged: " + damage_text(damage[k], image.slot_heads()));
    if (damage.size() > DAMAGE_LINES)
        report.warn(input_name + u" is damaged in " + decimal(damage.size() - DAMAGE_LINES) + u" more places");
    report.warn(salvage ? u"converting what can be read of it (-SALVAGE): what is missing there is missing from the "
                          u"output"
                        : u"nothing was written: -SALVAGE converts what can be read of a damaged input");
    return salvage;
}

// Standard input read whole, so that any reader can probe it by content. The
// largest inputs are flux captures of a whole disk, under 100 MB.
constexpr std::uint64_t MAX_STANDARD_INPUT = std::uint64_t{128} << 20;

struct StandardInput {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

int open_standard_input(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) {
    const auto* input = reinterpret_cast<const StandardInput*>(static_cast<std::uintptr_t>(user_data));
    if (path != u"-") return -1;
    out = memory_stream(input->bytes);
    return out ? 0 : -1;
}

}  // namespace

bool same_file(const std::u16string& a, const std::u16string& b) {
    return a == b || platform::same_existing_file(a, b);
}

bool is_output_type(std::u16string_view text) {
    std::uint32_t type = 0;
    return parse_output_type(text, type) || (parse_decimal(text, type) && writer_row(type).write);
}

int dispatch_writer(std::u16string_view full_output_path, std::uint32_t output_type, bool silent,
                    DiskImage& source) {
    return write_output(OutputTarget{std::u16string(full_output_path), shown(full_output_path)}, output_type,
                        Reporter(silent, false), source);
}

int run_conversion(const CommandOptions& options, const std::vector<std::u16string_view>& positional) {
    Reporter report(options.silent, options.verbose);
    if (positional.size() != 3) return report.say(ENTRY_ARGUMENT_COUNT, 2);

    std::uint32_t output_type = 0;
    if (!parse_output_type(positional[0], output_type) &&
        (!parse_decimal(positional[0], output_type) || !writer_row(output_type).write))
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[0], 2);

    // Paths of any length are resolved; there is no fixed buffer to overflow.
    const bool from_stdin = is_standard_stream(positional[1]);
    const bool to_stdout = is_standard_stream(positional[2]);
    // Standard output then carries the image: the messages go to standard error.
    if (to_stdout) print_messages_to_stderr(true);
    std::u16string input = u"-";
    if (!from_stdin) {
        std::optional<std::u16string> full = platform::full_path(positional[1]);
        if (!full) return report.say_with(ENTRY_BAD_ARGUMENT, positional[1], 2);
        input = std::move(*full);
    }
    OutputTarget target{{}, shown(positional[2])};
    const std::u16string input_name = shown(positional[1]);
    if (!to_stdout) {
        std::optional<std::u16string> full = platform::full_path(positional[2]);
        if (!full) return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
        target.full_path = std::move(*full);
    }

    // Writing the output replaces it; when it is the input, the input would be
    // lost. (The temporary output also keeps the input whole until it is read.)
    if (!from_stdin && !to_stdout && same_file(input, target.full_path)) {
        report.tell(u"the output " + shown(target.full_path) + u" is the input file; it would be lost");
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
    }

    DiskImagePtr image;
    std::vector<ReaderAttempt> trace;
    StandardInput standard_input;
    OpenCallback open = open_input_stream;
    std::uint64_t user_data = 0;
    if (from_stdin) {
        std::vector<std::uint8_t> bytes;
        const platform::InputRead read = platform::read_standard_input(bytes, MAX_STANDARD_INPUT);
        if (read == platform::InputRead::TOO_LARGE) {
            report.warn(u"the standard input is too large: over " + decimal(MAX_STANDARD_INPUT >> 20) +
                        u" MiB, more than any disk image or flux capture holds");
            return report.say(ENTRY_NOT_RECOGNISED, 3);
        }
        if (read != platform::InputRead::DONE) {
            report.tell(u"cannot read the standard input: " + platform::last_open_error());
            return report.say(ENTRY_OPEN_FAILED, 3);
        }
        standard_input.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        open = open_standard_input;
        user_data = reinterpret_cast<std::uintptr_t>(&standard_input);
    }
    ResultCode r = open_image(reader_table(), open, user_data, input, true, image, report.verbose() ? &trace : nullptr,
                              &options.told);
    if (r == RESULT_STOP) return report.say(ENTRY_STOPPED, 0);
    if (r == RESULT_OPEN_FAILED) {
        report.tell(u"cannot open " + input_name + u": " + platform::last_open_error());
        return report.say(ENTRY_OPEN_FAILED, 3);
    }
    if (r != RESULT_OK || !image) {
        if (report.verbose()) {
            report.tell(input_name + u" is not recognised; every reader, in the order tried:");
            print_reader_trace(trace, print_verbose_line);
            if (options.told.has_geometry)
                report.tell(u"a raw image of the geometry given has " + decimal(options.told.data_size()) +
                            u" bytes of sector data (a DIP file as many behind its header)");
        }
        return report.say(ENTRY_NOT_RECOGNISED, 3);
    }

    if (options.told.has_geometry && (!image->raw_core() || image->raw_core()->choice() != RawChoice::told))
        report.tell(input_name + u" has a layout of its own: -GEOMETRY is for raw and DIP images");

    // An index-and-data pair or a flux capture's set reads other files, which the
    // output must not replace either.
    for (const std::u16string& other : image->other_file_paths())
        if (!to_stdout && same_file(other, target.full_path)) {
            report.tell(u"the output " + shown(target.full_path) + u" is a file the input reads" +
                        (other == target.full_path ? std::u16string() : u" (" + shown(other) + u")") +
                        u"; it would be lost");
            return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
        }
    if (!to_stdout && image->would_read(target.full_path)) {
        report.tell(u"the output " + shown(target.full_path) + u" would be a file of the input's set; the set would "
                    u"no longer read as it does");
        return report.say_with(ENTRY_BAD_ARGUMENT, positional[2], 2);
    }
    if (!accept_damage(*image, input_name, options.salvage, report)) return report.say(ENTRY_NOT_RECOGNISED, 3);
    if (report.verbose()) {
        std::vector<ImageWarning> warnings;
        guard_no_memory([&] {
            image->check_integrity(warnings);
            return RESULT_OK;
        });
        for (const ImageWarning& w : warnings)
            report.tell(input_name + u": " + warning_text(w, image->slot_heads()));
    }

    if (options.entry_given) {
        ResultCode s = guard_no_memory([&] { return image->select_entry(options.entry_number); });
        if (s != RESULT_OK) {
            report.tell(input_name + u" has no entry " + decimal(options.entry_number) +
                        u" that can be read; it holds " + decimal(image->entry_count()));
            return report.say(ENTRY_NOT_RECOGNISED, 3);
        }
    }
    return write_output(target, output_type, report, *image);
}

}  // namespace zota
