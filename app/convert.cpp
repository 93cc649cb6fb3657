#include "app/convert.h"

#include <algorithm>
#include <memory>
#include <string>

#include "app/catalog.h"
#include "app/report.h"
#include "core/format_selection.h"
#include "core/memory_stream.h"
#include "core/read_back.h"
#include "core/read_settings.h"
#include "core/sector_walk.h"
#include "formats/registry.h"

namespace zota {

namespace {

// The outcome being made: the entry and exit code that end it, and with verbose
// the lines that say why.
class Teller {
public:
    Teller(const ConversionRequest& request, ConversionOutcome& outcome)
        : verbose_(request.verbose), outcome_(outcome) {}
    bool verbose() const { return verbose_; }
    void tell(std::u16string line) const {
        if (verbose_) outcome_.told.push_back(std::move(line));
    }
    // What the catalog's line alone would leave unsaid: told without verbose too.
    void warn(std::u16string line) const { outcome_.told.push_back(std::move(line)); }
    void sum_up(std::u16string line) const {
        if (verbose_) outcome_.summary.push_back(std::move(line));
    }
    ConversionOutcome& end(std::uint32_t entry, int exit_code) const {
        outcome_.entry = entry;
        outcome_.exit_code = exit_code;
        return outcome_;
    }

private:
    bool verbose_;
    ConversionOutcome& outcome_;
};

// What the readers may open: the files given, then whatever open_more opens.
struct FileSet {
    const ConversionRequest* request;
};

int open_in_set(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) {
    const ConversionRequest& request = *reinterpret_cast<const FileSet*>(static_cast<std::uintptr_t>(user_data))->request;
    for (const InputFile& file : request.files)
        if (file.name == path) {
            out = memory_input_stream(file.bytes);
            return out ? 0 : -1;
        }
    return request.open_more ? request.open_more(path, out) : -1;
}

// The read-back's open callback: the written image under the output's own name,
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
void tell_not_kept(const Teller& teller, const NotKept& lost, const std::u16string& container,
                   const WriterHolds& holds) {
    const std::u16string no_field = u": " + container + u" has no field for them";
    auto line = [&](std::uint64_t count, const char16_t* what, const std::u16string& why) {
        if (count) teller.sum_up(decimal(count) + u" " + what + u" not kept" + why);
    };
    line(lost.ids, u"sector IDs", u": " + container + u" numbers its sectors itself");
    line(lost.fm_flags, u"FM flags",
         (holds.fields & HOLDS_FM_BY_TRACK) ? u": " + container + u" has one encoding per track" : no_field);
    line(lost.deleted, u"deleted marks", no_field);
    line(lost.statuses, u"error statuses", no_field);
    line(lost.nfd_bytes, u"sectors' NFD controller bytes", no_field);
    line(lost.gaps, u"sectors' recorded gaps, marks and CRCs", no_field);
    line(lost.other_reads, u"further reads of unstable sectors", u": " + container + u" keeps one read of a sector");
    line(lost.weak, u"weak sectors' weak cells",
         u": " + container + u" records none (their data as read and their data CRC error are kept)");
    if (lost.other_reads_as_weak)
        teller.sum_up(decimal(lost.other_reads_as_weak) + u" further reads of unstable sectors kept as weak cells: " +
                      container + u" records that the reads differ, not what they read");
    if (lost.track_order)
        teller.sum_up(u"the order of the sectors on " + decimal(lost.track_order) + u" tracks not kept: " + container +
                      u" keeps them by R");
    if (lost.padded)
        teller.sum_up(decimal(lost.padded) + u" sectors of zeros added: " + container + u" has a fixed layout");
    if (lost.comment_length > lost.comment_kept) {
        if (lost.comment_kept == 0)
            teller.sum_up(u"the comment (" + decimal(lost.comment_length) + u" bytes) not kept: " + container +
                          u" has no place for one");
        else
            teller.sum_up(u"the comment cut to " + decimal(lost.comment_kept) + u" of its " +
                          decimal(lost.comment_length) + u" bytes: " + container + u" has room for no more");
    }
    if (lost.density_from != DENSITY_UNSET)
        teller.sum_up(u"the density reads back as " + density_name(lost.density_to) + u", not " +
                      density_name(lost.density_from) + u": " + container + u" does not record it as such");
    if (lost.write_protect) teller.sum_up(u"the write protection not kept: " + container + u" has no field for it");
}

bool raw_refused_by_size(const std::vector<ReaderAttempt>& trace) {
    for (const ReaderAttempt& a : trace)
        if (std::string_view(a.row->name) == "raw") return a.reason == REFUSED_SIZE;
    return false;
}

bool input_size(FileSet& set, std::uint64_t& size) {
    FileStreamPtr stream;
    return open_in_set(set.request->input_path, true, stream, reinterpret_cast<std::uintptr_t>(&set)) == 0 && stream &&
           stream->size(size);
}

// The output types that can hold a source another type refused: "raw, D88 or IMD".
std::u16string holders(DiskImage& source) {
    std::vector<std::u16string> names;
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        // The containers that keep the most of a disk; raw keeps its data.
        const std::u16string_view name = row.name;
        if (!row.write || (name != u"raw" && name != u"d88" && name != u"imd")) continue;
        if ((!row.check || row.check(source)) && source_fits(source, row.capacity))
            names.push_back(name == u"raw" ? std::u16string(u"raw") : container_name_of(t));
    }
    std::u16string text;
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? u"" : k + 1 == names.size() ? u" or " : u", ") + names[k];
    return text.empty() ? text : u"; " + text + u" can hold it";
}

constexpr std::size_t DAMAGE_MAP_LINES = 40;
constexpr std::uint64_t MIN_RAW_HINT = 64 * 1024;

class Conversion {
public:
    Conversion(const ConversionRequest& request, ConversionOutcome& outcome)
        : request_(request),
          teller_(request, outcome),
          outcome_(outcome),
          input_label_(request.input_label.empty() ? request.input_path : request.input_label),
          output_label_(request.output_label.empty() ? request.output_path : request.output_label) {}

    void run() {
        const WriterRow& row = writer_row(request_.output_type);
        if (!row.write) {
            teller_.end(ENTRY_WRITE_FAILED, 5);
            return;
        }
        DiskImagePtr image;
        if (!open(image)) return;
        write(*image);
    }

private:
    bool open(DiskImagePtr& image) {
        std::vector<ReaderAttempt> trace;
        FileSet set{&request_};
        ResultCode r = open_image(reader_table(), open_in_set, reinterpret_cast<std::uintptr_t>(&set),
                                  request_.input_path, true, image, &trace,
                                  &request_.told);
        if (r == RESULT_STOP) {
            teller_.end(ENTRY_STOPPED, 0);
            return false;
        }
        if (r == RESULT_OPEN_FAILED) {
            // The command line tells the system's reason itself.
            if (!request_.open_more) teller_.tell(u"cannot open " + input_label_ + u": it is not among the files given");
            teller_.end(ENTRY_OPEN_FAILED, 3);
            return false;
        }
        if (r != RESULT_OK || !image) {
            const std::u16string closest = closest_reader(trace);
            teller_.warn(input_label_ + u": not a disk image that zota reads" +
                         (closest.empty() ? std::u16string() : u" (closest: " + closest + u")") +
                         (teller_.verbose() ? u"" : u"; -VERBOSE says what each reader found"));
            // Headerless data of a size no layout has: how to say its layout. A
            // file smaller than any disk is no disk's dump.
            std::uint64_t size = 0;
            if (!request_.told.has_geometry && raw_refused_by_size(trace) && input_size(set, size) &&
                size >= MIN_RAW_HINT)
                teller_.warn(input_label_ + u": if it is a raw image, its " + decimal(size) +
                             u" bytes are the size of no layout zota knows: -GEOMETRY C,H,S,N says it (zota -GEOMETRY ? " +
                             u"lists the named ones; nearest: " + nearest_layouts(size) + u")");
            if (teller_.verbose()) {
                teller_.tell(input_label_ + u" is not recognised; every reader, in the order tried:");
                for (std::u16string& line : reader_trace_lines(trace)) teller_.tell(std::move(line));
                if (request_.told.has_geometry)
                    teller_.tell(u"a raw image of the geometry given has " + decimal(request_.told.data_size()) +
                                 u" bytes of sector data (a DIP file as many behind its header)");
            }
            teller_.end(ENTRY_NOT_RECOGNISED, 3);
            return false;
        }

        if (request_.told.has_geometry && (!image->raw_core() || image->raw_core()->choice() != RawChoice::told))
            teller_.tell(input_label_ + u" has a layout of its own: -GEOMETRY is for raw and DIP images");
        // A size that fits several layouts: which one was taken, and how to ask
        // for the others.
        if (const RawCore* raw = image->raw_core()) {
            const std::u16string others = other_layouts_of_size(*raw, image->linear_size());
            if (!others.empty())
                teller_.warn(input_label_ + u": read as " + raw_layout_words(*raw) +
                             u", by its size; other layouts have that size too: " + others);
        }
        if (request_.opened && !request_.opened(*image, outcome_)) return false;
        if (!accept_damage(*image)) {
            teller_.end(ENTRY_NOT_RECOGNISED, 3);
            return false;
        }
        if (teller_.verbose()) {
            std::vector<ImageWarning> warnings;
            guard_no_memory([&] {
                image->check_integrity(warnings);
                return RESULT_OK;
            });
            for (const ImageWarning& w : warnings)
                teller_.tell(input_label_ + u": " + warning_text(w, image->slot_heads()));
        }
        if (request_.entry_given) {
            ResultCode s = guard_no_memory([&] { return image->select_entry(request_.entry_number); });
            if (s != RESULT_OK) {
                teller_.warn(input_label_ + u": has no disk " + decimal(request_.entry_number) +
                             u" that can be read; it holds " + decimal(image->entry_count()) +
                             (image->entry_count() > 1 ? u", from 0" : u""));
                teller_.end(ENTRY_NOT_RECOGNISED, 3);
                return false;
            }
        } else if (image->entry_count() > 1) {
            // A multi-disk file converts its first disk unless told: the others are said.
            teller_.warn(input_label_ + u": disk 0 of " + decimal(image->entry_count()) +
                         u" converted; -ENTRYNO 1 converts the next, -ENTRYNO ALL -OUTDIR <folder> every one");
        }
        return true;
    }

    // A damaged input (a file cut short) converts only with salvage; either way
    // what is missing is said, without verbose too.
    bool accept_damage(const DiskImage& image) {
        const std::vector<ImageDamage> damage = image.damage();
        if (damage.empty()) return true;
        for (std::size_t k = 0; k < damage.size() && k < DAMAGE_LINES; ++k)
            teller_.warn(input_label_ + u" is damaged: " + damage_text(damage[k], image.slot_heads()));
        if (damage.size() > DAMAGE_LINES)
            teller_.warn(input_label_ + u" is damaged in " + decimal(damage.size() - DAMAGE_LINES) + u" more places");
        teller_.warn(request_.salvage ? u"converting what can be read of it (-SALVAGE): what is missing there is "
                                        u"missing from the output"
                                      : u"nothing was written: -SALVAGE converts what can be read of a damaged input");
        return request_.salvage;
    }

    void write(DiskImage& source) {
        const std::uint32_t type = request_.output_type;
        const WriterRow& row = writer_row(type);
        const std::u16string file = a_file_of(type);
        // Both checks come before anything is created: a source that does not fit
        // leaves no output behind.
        if (row.check && !row.check(source)) {
            LayoutMismatch why;
            if (row.why_not && row.why_not(source, why))
                teller_.warn(output_label_ + u": " + file + u" cannot hold this disk: " +
                             mismatch_text(why, container_name_of(type)) + u"; nothing was written" + holders(source));
            else
                teller_.warn(output_label_ + u": the disk's layout has no form in " + file + holders(source));
            teller_.end(ENTRY_DOES_NOT_FIT, 3);
            return;
        }
        if (CapacityShortfall short_of; capacity_shortfall(source, row.capacity, short_of)) {
            teller_.warn(output_label_ + u": " + file + u" cannot hold this disk: " +
                         shortfall_text(short_of, source.slot_heads(), container_name_of(type)) +
                         u"; nothing was written" + holders(source));
            teller_.end(ENTRY_DOES_NOT_FIT, 3);
            return;
        }

        // The image is written and read back in memory (or, on the command line,
        // in a stream that holds it there up to its limit); it leaves here only
        // when the writer and the read-back both succeeded.
        OutputStreamPtr out;
        if (request_.create_output) {
            out = request_.create_output(outcome_);
            if (!out) return;
        } else {
            out.reset(new (std::nothrow) MemoryOutputStream);
            if (!out) {
                teller_.warn(output_label_ + u": out of memory");
                teller_.end(ENTRY_WRITE_FAILED, 5);
                return;
            }
        }
        out->expect_size(expected_size(source));
        ResultCode r = guard_no_memory([&] { return row.write(*out, source); });
        if (r == RESULT_STOP) {
            teller_.end(ENTRY_STOPPED, 0);
            return;
        }
        if (r == RESULT_OK && !out->finish()) r = RESULT_WRITE_FAILED;
        if (r != RESULT_OK) {
            teller_.warn(output_label_ + u": " +
                         (r == RESULT_WRITE_FAILED ? std::u16string(u"a write failed")
                          : r == RESULT_NO_MEMORY  ? std::u16string(u"out of memory")
                                                   : u"the input could not be read (" +
                                                         refusal_phrase(r, REFUSED_UNSPECIFIED) + u")"));
            teller_.end(ENTRY_WRITE_FAILED, 5);
            return;
        }
        NotKept lost;
        if (!read_back(source, *out, lost)) return;
        if (teller_.verbose()) {
            std::u16string line = u"wrote " + output_label_ + u" (" + std::u16string(output_type_name(type)) +
                                  u"): " + counts_text(count_disk(source)) + u"; read back equal in what it keeps";
            if (source.entry_count() > 1)
                line += u"; entry " + decimal(source.selected_entry()) + u" of the input's " +
                        decimal(source.entry_count());
            teller_.sum_up(std::move(line));
            tell_not_kept(teller_, lost, container_name_of(type), row.holds);
        }
        tell_damage(source, row);
        tell_salvaged(source, row);
        if (request_.create_output)
            outcome_.output = std::move(out);
        else
            outcome_.bytes = out->take_room();
        teller_.end(ENTRY_DONE, 0);
    }

    // Damage is never silent: how many sectors of the source hold an error
    // status, a map of them, and what the target keeps of it.
    void tell_damage(DiskImage& source, const WriterRow& row) {
        const DamageMap map = damage_map(source, DAMAGE_MAP_LINES);
        if (map.count == 0) return;
        outcome_.damaged = true;
        outcome_.damage.push_back(input_label_ + u": " + decimal(map.count) + u" of " + decimal(map.of) +
                                  u" sectors damaged (their status, by cylinder and head):");
        for (const std::u16string& line : map.lines) outcome_.damage.push_back(u"  " + line);
        if ((map.kinds & ~row.holds.statuses) != 0)
            outcome_.damage.push_back(
                (row.name == u"raw" ? std::u16string(u"raw") : container_name_of(request_.output_type)) +
                (row.holds.statuses == 0 ? u" keeps their data, not their status"
                                         : u" keeps their data, not all of their status"));
    }

    // A salvaged input is damage too (-STRICT counts it). A container that keeps
    // only the sectors one after another has no place for a missing track:
    // every sector after it moves up, which the user must know.
    void tell_salvaged(DiskImage& source, const WriterRow& row) {
        const std::vector<ImageDamage> damage = source.damage();
        if (damage.empty()) return;
        outcome_.damaged = true;
        if (!(row.holds.fields & HOLDS_LINEAR_ONLY)) return;
        DiskInfo disk;
        source.get_disk_info(disk);
        std::uint32_t last = 0;
        bool any = false;
        for (std::uint32_t t = 0; t < disk.track_count; ++t) {
            TrackInfo track;
            source.get_track_info(t, track);
            if (!track.absent && track.sector_count > 0) last = t, any = true;
        }
        const bool moved = any && std::any_of(damage.begin(), damage.end(), [&](const ImageDamage& d) {
            return d.track != WARNING_NO_TRACK && d.track < last;
        });
        if (moved)
            outcome_.damage.push_back(
                (row.name == u"raw" ? std::u16string(u"raw") : container_name_of(request_.output_type)) +
                u" has no place for what is missing: the sectors after it moved up; D88, IMD or HFE keep the gap");
    }

    // Room enough for a sector container's image at once: the sector data, a
    // header of 16 bytes for each sector of 128, a table. A writer that knows
    // better (a track image) says so itself.
    static std::uint64_t expected_size(DiskImage& source) {
        const std::uint64_t data = source.linear_size();
        return data + data / 8 + 65536;
    }

    bool finish_read_back(ResultCode r, const ReadBackResult& result, NotKept& lost) {
        if (r != RESULT_OK) {
            teller_.warn(u"reading back " + output_label_ + u" failed: " +
                         (r == RESULT_NO_MEMORY ? std::u16string(u"out of memory")
                                                : refusal_phrase(r, REFUSED_UNSPECIFIED)));
            teller_.end(ENTRY_WRITE_FAILED, 5);
            return false;
        }
        if (result.difference.found) {
            teller_.warn(a_file_of(request_.output_type) + u" cannot hold this disk as it is (read back, " +
                         difference_text(result.difference) + u"); nothing was written");
            teller_.end(ENTRY_DOES_NOT_FIT, 3);
            return false;
        }
        lost = result.not_kept;
        return true;
    }

    // Opens what was just written with its container's reader and compares it
    // with the source. True when it reads back equal, else the outcome says why.
    bool read_back(DiskImage& source, OutputStream& written, NotKept& lost) {
        const std::uint32_t type = request_.output_type;
        const WriterRow& row = writer_row(type);
        const ReaderRow* reader = reader_for_output(type);
        if (!reader || !reader->open) {
            teller_.tell(u"the file written (" + container_name_of(type) + u") has no reader to read it back");
            teller_.end(ENTRY_WRITE_FAILED, 5);
            return false;
        }
        // An output without a name gets one without hints.
        const std::u16string path = request_.output_path.empty() ? std::u16string(u"-") : request_.output_path;
        ReadBackFile opened{path, &written};
        DiskImagePtr image;
        clear_refusal();
        ResultCode r = reader->open(open_written, reinterpret_cast<std::uintptr_t>(&opened), path, true, image);
        ReadBackResult result;
        if ((r != RESULT_OK || !image) && (row.holds.fields & HOLDS_BARE_VIEW)) {
            // A raw dump of a layout the reader cannot infer from its size is still
            // every byte of the view; its bytes are what is checked.
            return finish_read_back(compare_bare_view(source, written, row.holds, result), result, lost);
        }
        if (r != RESULT_OK || !image) {
            teller_.warn(u"the file written (" + container_name_of(type) + u") does not read back: " +
                         refusal_phrase(r, last_refusal()) + u"; nothing was written");
            teller_.end(ENTRY_DOES_NOT_FIT, 3);
            return false;
        }
        return finish_read_back(compare_read_back(source, *image, row.holds, result), result, lost);
    }

    const ConversionRequest& request_;
    Teller teller_;
    ConversionOutcome& outcome_;
    const std::u16string input_label_;
    const std::u16string output_label_;
};

}  // namespace

ConversionOutcome convert(const ConversionRequest& request) {
    ConversionOutcome outcome;
    ReadSettings settings;
    settings.threads = request.decode_threads;
    settings.progress = request.progress;
    ReadSettingsScope scope(settings);
    Conversion(request, outcome).run();
    return outcome;
}

}  // namespace zota
