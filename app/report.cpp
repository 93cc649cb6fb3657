/*
 * Turns what the readers, the writers' checks and the disk walks found into short English phrases
 * in UTF-16. Nearly every function takes one record or code and returns finished text, and no
 * state is kept between calls. The smaller helpers (decimal, hex, plural, track_place) supply the
 * pieces that the longer messages join. count_disk and damage_map instead walk an image, from disk
 * to track to sector descriptions, and pass over what is marked absent. Only print_verbose and
 * print_reader_trace send text on; the rest leave printing to the caller.
 */
#include "app/report.h"

#include <algorithm>

#include "app/catalog.h"
#include "core/sector_walk.h"
#include "core/platform.h"
#include "formats/registry.h"

namespace zota {

// Widens each byte to one UTF-16 unit without decoding, so the text must be plain ASCII: a
// multi-byte UTF-8 character would come out as several wrong units.
std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The parameter is unsigned and 64 bits wide, so a negative number would print as a huge one.
// Callers with signed fields test them for a negative value or cast them first.
std::u16string decimal(std::uint64_t value) { return ascii(std::to_string(value)); }

std::u16string container_name(const ReaderRow& row) { return ascii(row.title ? row.title : row.name); }

// The view owns nothing; container_name_of copies it into a string before returning it.
std::u16string_view output_type_name(std::uint32_t type) { return writer_row(type).name; }

// A type that has no reader is named by its writer row instead. That name can be empty for a type
// outside the table, and a_file_of relies on seeing it empty.
std::u16string container_name_of(std::uint32_t type) {
    const ReaderRow* reader = reader_for_output(type);
    return reader ? container_name(*reader) : std::u16string(output_type_name(type));
}

std::u16string a_file_of(std::uint32_t type) {
    const std::u16string name = container_name_of(type);
    // Without this return an empty name would count as an acronym below and give "a  file" with
    // nothing between the article and the noun.
    if (name.empty()) return name;
    // An acronym (D88, FDD, DCP/DCU) is said letter by letter: A, E, F, H, I, L,
    // M, N, O, R, S and X then start with a vowel sound.
    const bool acronym = name.find(u' ') == std::u16string::npos;
    // A name without a space is tested against capitals only, one with spaces against small
    // vowels. "FDD" starts with F and gives "an FDD file"; "raw sector image" gives "a raw sector
    // image", with no noun added as it already has one. A one-word small-letter name such as "raw"
    // matches no capital and gives "a raw file". U is left out of the capitals because its letter
    // name starts with a consonant sound.
    const std::u16string_view vowel_sounds = acronym ? u"AEFHILMNORSX" : u"aeiou";
    const bool an = vowel_sounds.find(name[0]) != std::u16string_view::npos;
    return (an ? u"an " : u"a ") + name + (acronym ? u" file" : u"");
}

// Builds the list from the bits in the writer row's holds. The sectors' data is put in first
// without a condition, so the text is not empty even for a type whose bits are all clear.
std::u16string keeps_text(std::uint32_t type) {
    const WriterHolds& holds = writer_row(type).holds;
    const std::uint32_t f = holds.fields;
    std::vector<std::u16string> kept;
    // Takes a bool so that a masked field can be passed straight in: whatever bit is left by the
    // mask converts to true.
    auto keep = [&](bool held, const char16_t* what) {
        if (held) kept.emplace_back(what);
    };
    // The first entry is chosen by a bit rather than kept by one: HOLDS_LINEAR_ONLY changes the
    // wording to say that only the order of the data survives.
    kept.emplace_back(f & HOLDS_LINEAR_ONLY ? u"the sectors' data in order" : u"the sectors' data");
    keep(f & HOLDS_GEOMETRY, u"the tracks' layout");
    keep(f & HOLDS_IDS, u"sector IDs");
    keep(f & HOLDS_FM, u"FM/MFM");
    keep(f & HOLDS_FM_BY_TRACK, u"FM/MFM by track");
    keep(f & HOLDS_DELETED, u"deleted marks");
    // Bits outside KEEPS_ALL_STATUS are masked off before the comparison, so a stray bit can't
    // make a full set look partial. No bit left drops the entry, the full set reads "error
    // statuses", and a part of it gets the narrower wording.
    const std::uint8_t statuses = holds.statuses & KEEPS_ALL_STATUS;
    keep(statuses, statuses == KEEPS_ALL_STATUS ? u"error statuses" : u"CRC errors and missing data");
    keep(f & HOLDS_DENSITY, u"density");
    keep(f & HOLDS_HIGH_DENSITY, u"2HD or not");
    keep(f & HOLDS_WRITE_PROTECT, u"write protection");
    keep(f & HOLDS_NFD_BYTES, u"NFD controller bytes");
    // One entry stands for two bits; either of them is enough to list it.
    keep(f & (HOLDS_GAPS | HOLDS_CRCS), u"gaps, marks and CRCs");
    if (holds.comment_bytes) kept.push_back(u"a comment of " + decimal(holds.comment_bytes) + u" bytes");
    std::u16string text;
    // The separator goes before each entry but the first, told by the text still being empty, so
    // none is left hanging at the end.
    for (const std::u16string& k : kept) text += (text.empty() ? u"" : u", ") + k;
    return text;
}

namespace {

// The output type of an extension, the lowest type first (a later type that
// writes files of the same extension is reached by its number or name).
bool output_type_of_extension(std::u16string_view ext, std::uint32_t& type) {
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        // Rows that can't write or have no usual extension are passed over, so a low type without
        // a writer doesn't hide a higher one that writes the same extension.
        if (!row.write || row.extension.empty()) continue;
        bool match = extension_equals(ext, row.extension);
        // The usual extension and the others count alike within a row; the order of the rows alone
        // decides between two types.
        for (std::u16string_view other : row.other_extensions) match = match || extension_equals(ext, other);
        if (match) {
            type = t;
            return true;
        }
    }
    return false;
}

}  // namespace

// Goes through the names of all writing types before it tries an extension. A type's own name
// therefore wins over the same word used as an extension by a lower type. On failure type keeps
// the value the caller gave it.
bool parse_output_type(std::u16string_view text, std::uint32_t& type) {
    for (std::uint32_t t = 0; t < writer_count(); ++t)
        if (writer_row(t).write && extension_equals(text, writer_row(t).name)) {
            type = t;
            return true;
        }
    // Empty text is refused here and not passed on as an extension to look up.
    return !text.empty() && output_type_of_extension(text, type);
}

// A path without an extension gives false and leaves type as it was, so the caller can set a
// default before the call.
bool output_type_of_path(std::u16string_view path, std::uint32_t& type) {
    const std::u16string_view ext = path_extension(path);
    return !ext.empty() && output_type_of_extension(ext, type);
}

std::u16string extensions_of(std::uint32_t type) {
    const WriterRow& row = writer_row(type);
    std::u16string text(row.extension);
    for (std::u16string_view other : row.other_extensions) text += u", " + std::u16string(other);
    return text;
}

// The reason is looked at first because it says more than the result. Only REFUSED_UNSPECIFIED, or
// a reason without a case here, goes on to the second switch, where the result code gives the
// phrase. A specific reason is thus printed whatever the result is.
std::u16string refusal_phrase(ResultCode result, RefusalReason reason) {
    switch (reason) {
        case REFUSED_SIGNATURE:
            return u"no signature of this format";
        case REFUSED_SIZE:
            return u"its size does not match what the format needs";
        case REFUSED_HEADER_VALUE:
            return u"a header value is out of range";
        case REFUSED_PAST_END:
            return u"data past the end of the file";
        case REFUSED_LAYOUT:
            return u"its tables contradict each other";
        case REFUSED_EMPTY:
            return u"no sector found";
        case REFUSED_MISSING_FILE:
            return u"a file of its set is missing";
        case REFUSED_CHECKSUM:
            return u"its header checksum does not match";
        case REFUSED_UNSUPPORTED:
            return u"a variant of the format that is not read";
        case REFUSED_DAMAGED:
            return u"its coded data does not decode";
        case REFUSED_UNSPECIFIED:
            break;
    }
    // RESULT_OK has a phrase too, since a trace can hold the answer of a reader that took the
    // file. Codes without a case become the general "not this format".
    switch (result) {
        case RESULT_OK:
            return u"accepted";
        case RESULT_READ_FAILED:
            return u"a read failed: the file ends too soon";
        case RESULT_SIZE_FAILED:
            return u"its size cannot be read";
        case RESULT_NO_MEMORY:
            return u"out of memory";
        case RESULT_NO_MATCH:
            return u"it holds no disk";
        case RESULT_OPEN_FAILED:
            return u"it cannot be opened";
        case RESULT_STOP:
            return u"stopped";
        default:
            return u"not this format";
    }
}

std::u16string density_name(std::int32_t density) {
    switch (density) {
        case DENSITY_2D:
            return u"2D";
        case DENSITY_2DD:
            return u"2DD";
        case DENSITY_2HD:
            return u"2HD";
        case DENSITY_1D:
            return u"1D";
        case DENSITY_1DD:
            return u"1DD";
        // The parameter is a plain integer, so values outside the named densities can arrive and
        // end here.
        default:
            return u"not given";
    }
}

// The deleted flag and the status are judged apart: a deleted sector with a data CRC error adds
// one to deleted and one to with_error. A status of STATUS_DELETED is no error here.
void DiskCounts::add(const SectorInfo& sector) {
    ++sectors;
    bytes += sector.size;
    if (sector.deleted) ++deleted;
    if (sector.status != STATUS_OK && sector.status != STATUS_DELETED) ++with_error;
    other_reads += sector.other_reads;
}

// Reads descriptions track by track and leaves the sector totals to DiskCounts::add; only the
// track total is kept here, as it needs the whole track to be seen first.
DiskCounts count_disk(DiskImage& image) {
    DiskCounts counts;
    DiskInfo disk;
    image.get_disk_info(disk);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        // Set by the first present sector. A track that is present but has no sectors, or only
        // absent ones, adds nothing to the track count.
        bool any = false;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            if (info.absent) continue;
            any = true;
            counts.add(info);
        }
        if (any) ++counts.tracks;
    }
    return counts;
}

// The last part appears only when there are further reads, so the line for an ordinary disk ends
// after the error count.
std::u16string counts_text(const DiskCounts& c) {
    return decimal(c.tracks) + u" tracks, " + decimal(c.sectors) + u" sectors, " + decimal(c.bytes) + u" bytes, " +
           decimal(c.deleted) + u" deleted, " + decimal(c.with_error) + u" with error status" +
           (c.other_reads ? u", " + decimal(c.other_reads) + u" further reads of unstable sectors" : u"");
}

namespace {

// Prints exactly the given number of digits, highest first. With digits 4 the shifts are 12, 8, 4
// and 0, so 0x1A gives "0x001A". Higher bits are cut off without notice: 0x1234 with 2 digits
// gives "0x34". The shift is signed because the loop ends by going below zero.
std::u16string hex(std::uint64_t v, int digits) {
    const char16_t* hex_digits = u"0123456789ABCDEF";
    std::u16string t = u"0x";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) t.push_back(hex_digits[(v >> shift) & 15]);
    return t;
}

std::u16string hex32(std::uint64_t v) { return hex(v, 8); }

// Only 1 takes the singular, so 0 reads "0 bytes".
std::u16string plural(std::uint64_t n, std::u16string_view one, std::u16string_view many) {
    return decimal(n) + u" " + std::u16string(n == 1 ? one : many);
}

// Slots run through the heads of a cylinder before the next cylinder. Slot 4 with two heads is c2
// h0, and with one head c4 h0. The text ends in ": " so that a message can follow directly;
// shortfall_text cuts those two characters off again. Without a track the result is empty and the
// message stands alone.
std::u16string track_place(std::uint32_t track, std::uint32_t slot_heads) {
    if (track == WARNING_NO_TRACK) return {};
    // A head count of 0 is taken as 1, as it is the divisor below.
    const std::uint32_t heads = slot_heads ? slot_heads : 1;
    return u"track slot " + decimal(track) + u" (c" + decimal(track / heads) + u" h" + decimal(track % heads) + u"): ";
}

// "C2 H1 R3", the ID a warning names.
std::u16string sector_id(const ImageWarning& w) {
    // The sector field is signed, so it is cast before printing; the kinds that use this helper
    // need a real sector number in it.
    return u"C" + decimal(w.c) + u" H" + decimal(w.h) + u" R" + decimal(static_cast<std::uint32_t>(w.sector));
}

// What a warning describes, without the disk or track it is about.
std::u16string warning_body(const ImageWarning& w, const std::u16string& where) {
    // The count includes the warning itself: a count of 5 adds "; 4 more alike", while 0 or 1 adds
    // nothing.
    const std::u16string alike = w.count > 1 ? u"; " + decimal(w.count - 1) + u" more alike" : u"";
    // The size a size code stands for: 3 gives 128 << 3 = 1024 and 7 gives 16384. The mask keeps
    // the shift within 0 to 7, so a code of 8 would show as 128; the message for sizes that can't
    // be prints the code itself instead.
    const std::u16string size = decimal(std::uint64_t{128} << (w.n & 7));
    // The fields expected and found change their meaning with the kind, so a new case must agree
    // with the code that fills the warning. Cases about a track begin with where; those about the
    // whole disk leave it out. An empty result tells warning_text that the kind is not one of
    // these.
    switch (w.kind) {
        case WARN_DISK_SIZE_FIELD:
            return u"disk-size field is " + decimal(w.expected) + u"; used " + decimal(w.found) +
                   u", the end of its last track";
        case WARN_AFTER_LAST_DISK:
            return plural(w.found, u"byte", u"bytes") + u" after the last disk start no disk; not read";
        case WARN_SLOT_PAST_DISK:
            return where + u"offset " + hex32(w.expected) + u" lies at or past the end of the disk; read as no track" +
                   alike;
        case WARN_TRACKS_OUT_OF_ORDER:
            return where + u"stored after track slot " + decimal(w.expected) + u", out of slot order; each track "
                   u"read at its offset" + alike;
        case WARN_GAP_AFTER_TRACK:
            return where + plural(w.found, u"byte", u"bytes") + u" between its sectors and the next track; not read" +
                   alike;
        case WARN_COUNT_BIG_ENDIAN:
            // The stored word is shown as it stands, and its high byte is the count: 0x0800 reads
            // as 8 sectors.
            return where + u"sector count " + hex(w.expected, 4) + u" stored big-endian; read as " +
                   decimal(w.expected >> 8) + alike;
        case WARN_COUNT_RAISED:
            return where + u"sector count disagrees: the first header counts " + decimal(w.expected) +
                   u", the later ones " + decimal(w.found) + u"; " + decimal(w.found) + u" headers read" + alike;
        case WARN_COUNT_ZERO_TRACK:
            return where + u"unformatted track stored as a 0-count header; read as a track without sectors" + alike;
        case WARN_COUNTS_DIFFER:
            return where + u"sector count disagrees: later headers count otherwise; " + decimal(w.found) +
                   u" headers read, as the first counts" + alike;
        case WARN_SECTOR_N7:
            return where + sector_id(w) + u" is of size code 7 (16384 bytes); kept" + alike;
        case WARN_SECTOR_SHORT:
            return where + sector_id(w) + u" holds " + decimal(w.found) + u" of " + size +
                   u" bytes; padded with zeros" + alike;
        case WARN_SECTOR_LONG:
            return where + sector_id(w) + u" holds " + decimal(w.found) + u" bytes, its size code " + size +
                   u"; the rest not read" + alike;
        case WARN_SECTOR_NO_DATA:
            return where + sector_id(w) + u" has data size 0; read as an ID without data" + alike;
        case WARN_SECTOR_SIZE0_DATA:
            return where + sector_id(w) + u" has data size 0, but its " + size + u" bytes follow; read as its data" +
                   alike;
        case WARN_SECTOR_TOO_LARGE:
            return where + sector_id(w) + u" N " + decimal(w.n) + u" (" + plural(w.found, u"byte", u"bytes") +
                   u" stored) has no size a sector can have; left out, and software that checks it will not run "
                   u"from a converted image" +
                   alike;
        case WARN_ONE_SIDED_PACKED:
            return u"one-sided disk whose track table is packed by cylinder (slot k holds cylinder k); read as "
                   u"stored";
        case WARN_MEDIA_MISMATCH:
            // This kind borrows fields for other numbers: found is the media byte, sector the
            // number of cylinders, h the number of heads, and expected the bytes on a typical
            // track.
            return u"media byte " + hex(w.found, 2) + u" disagrees with the tracks (" +
                   plural(static_cast<std::uint32_t>(w.sector), u"cylinder", u"cylinders") + u", " +
                   plural(w.h, u"head", u"heads") + u", " + decimal(w.expected) +
                   u" bytes on a typical track); the density is the byte's";
        case WARN_MIXED_ENCODING:
            return where + u"FM and MFM sectors on one track; each read as it is" + alike;
        case WARN_DUPLICATE_COPY:
            return where + sector_id(w) + u" stands twice on the track, a copy with the same data; both kept" +
                   alike;
        case WARN_DUPLICATE_ID:
            return where + sector_id(w) + u" stands twice on the track, with other data; both kept" + alike;
        case WARN_PROTECT_BYTE:
            return u"write-protect byte " + hex(w.found, 2) + u"; read as protected";
        default:
            return {};
    }
}

}  // namespace

std::u16string status_name(std::uint8_t status, bool deleted) {
    switch (status) {
        case STATUS_OK:
            return u"normal";
        case STATUS_ID_CRC:
            return u"ID CRC error";
        case STATUS_DATA_CRC:
            return u"data CRC error";
        case STATUS_NO_ID:
            return u"no ID";
        case STATUS_NO_DATA:
            return u"no data";
        default:
            // The deleted status is only called "deleted" when the sector's flag agrees. Without
            // the flag it is printed as a number like an unknown status, and damage_map lists such
            // a sector.
            if (status == STATUS_DELETED && deleted) return u"deleted";
            return u"status " + hex(status, 2);
    }
}

// Puts the message together from the left: the track if there is one, the file if it is named,
// then what happened. An unknown kind still returns the place and file.
std::u16string damage_text(const ImageDamage& d, std::uint32_t slot_heads) {
    std::u16string t = track_place(d.track, slot_heads);
    if (!d.file.empty()) t += shown(d.file) + u": ";
    // With no offset known this stays empty, and the sentences below are worded to read right
    // without it: "the file ends inside C2 H0 R3".
    const std::u16string at = d.offset == DAMAGE_NO_OFFSET ? std::u16string() : u" at byte " + decimal(d.offset);
    switch (d.kind) {
        case DAMAGE_TRUNCATED:
            // A sector number of 0 or more means the end falls inside that sector, so its ID can
            // be given. A negative one means no sector is known, and the general wording follows.
            if (d.sector >= 0)
                return t + u"the file ends" + at + u" inside C" + decimal(d.c) + u" H" + decimal(d.h) + u" R" +
                       decimal(static_cast<std::uint32_t>(d.sector)) + u"; it and what follows are missing";
            return t + u"the file ends" + at + u", before what its records describe";
        case DAMAGE_STREAM_END:
            return t + u"the stream stops" + at + u" without its end block: the file was cut short";
        case DAMAGE_NO_REVOLUTION:
            return t + u"its flux holds no whole revolution of the track";
        case DAMAGE_MISSING_FILE:
            return t + u"the file is missing: the set has the tracks before and after it";
    }
    return t;
}

std::u16string shortfall_text(const CapacityShortfall& c, std::uint32_t slot_heads, std::u16string_view container) {
    const std::u16string place = track_place(c.track, slot_heads);
    // Takes the closing ": " off the track's place so that the sector slot can join it: "track
    // slot 4 (c2 h0): " becomes "track slot 4 (c2 h0), sector slot 1: ".
    const std::u16string where = place.substr(0, place.size() - 2) + u", sector slot " + decimal(c.sector) + u": ";
    const std::u16string name(container);
    switch (c.kind) {
        // Here found is a slot number counted with two heads, whatever slot_heads is: 165 gives
        // cylinder 82, head 1. The limit is a number of slots, counted the same way.
        case CapacityShortfall::TRACK_SLOT:
            return where + u"a sector on cylinder " + decimal(c.found / 2) + u" head " + decimal(c.found % 2) +
                   u", past the " + decimal(c.limit) + u" track slots (cylinder x 2 + head) " + name + u" holds";
        // For this kind found and limit are size codes, not bytes; each is printed both as the
        // size it stands for and as N.
        case CapacityShortfall::SIZE_CODE:
            return where + u"a sector of " + decimal(size_from_code(c.found)) + u" bytes (N = " + decimal(c.found) +
                   u"), where " + name + u" holds sectors of up to " + decimal(size_from_code(c.limit)) +
                   u" bytes (N = " + decimal(c.limit) + u")";
        // Only the limit is told, as "more than"; found is not used for this kind.
        case CapacityShortfall::SECTORS_PER_TRACK:
            return where + u"a track of more than " + decimal(c.limit) + u" sectors, the most a track of " + name +
                   u" holds";
    }
    return where;
}

// Works in two stages. warning_body is asked first, and the switch below handles the kinds for
// which it returns nothing. A kind given text in both places would never reach the second.
std::u16string warning_text(const ImageWarning& w, std::uint32_t slot_heads) {
    const std::u16string where = track_place(w.track, slot_heads);
    // A warning with an entry of 0 or more is led by that disk's number, printed as stored with
    // nothing added. The kinds of the switch below get neither this prefix nor the "more alike"
    // count.
    if (std::u16string body = warning_body(w, where); !body.empty())
        return w.entry >= 0 ? u"disk " + decimal(static_cast<std::uint32_t>(w.entry)) + u": " + body : body;
    switch (w.kind) {
        case WARN_CHECKSUM:
            return where + u"the file's checksum is " + hex32(w.found) + u", its header says " + hex32(w.expected);
        case WARN_STREAM_POSITION:
            return where + u"a position block says " + decimal(w.found) + u", the stream is at " +
                   decimal(w.expected);
        case WARN_STREAM_RESULT:
            // Codes 1 and 2 get an explanation; others are shown by number alone.
            return where + u"the capture ended with error code " + decimal(w.found) +
                   (w.found == 1   ? u" (data lost in buffering)"
                    : w.found == 2 ? u" (no index signal)"
                                   : u"");
        case WARN_VERSION:
            return u"version " + decimal(w.found) + u" is none of those known; read as they are";
        case WARN_COMMENT_CHECKSUM:
            return u"the comment's checksum is " + hex(w.found, 4) + u", the file says " + hex(w.expected, 4);
        case WARN_TRACK_CHECKSUM:
            return where + u"the track header's checksum is " + hex(w.found, 2) + u", the file says " +
                   hex(w.expected, 2);
        case WARN_SECTOR_CHECKSUM:
            return where + u"sector R " + hex(static_cast<std::uint32_t>(w.sector), 2) +
                   u": its data's checksum is " + hex(w.found, 2) + u", the file says " + hex(w.expected, 2);
        case WARN_TRAILING_BYTES:
            return decimal(w.found) + u" bytes after the last record, too few to start one, are not read";
        case WARN_TRACK_REPLACED:
            return where + u"a later record of this track takes the place of an earlier one";
        case WARN_SECTOR_DROPPED:
            return where + u"sector R " + hex(static_cast<std::uint32_t>(w.sector), 2) + u" of size code " +
                   decimal(w.found) + u", recorded without data, is left out";
        case WARN_DIAGNOSTIC_READS:
            // Here found counts the records and expected their bytes of data; the two are not
            // compared.
            return where + plural(w.found, u"diagnostic read record", u"diagnostic read records") + u" (" +
                   plural(w.expected, u"byte", u"bytes") + u" of data): not sectors of the track, skipped";
        case WARN_ONE_READ_LAYOUT:
            return u"the file stores one read of each sector, not the " + decimal(w.found) +
                   u" retries its records count (a writer that left them out); read that way";
        case WARN_BYTES_AFTER_DATA:
            return plural(w.found, u"byte", u"bytes") + u" after the end of the data, not read";
        case WARN_TRACK_AFTER_GAP:
            return where + u"stored after a track that is not: readers that seat each track by its slot read "
                           u"another track here";
        case WARN_FLAG_VALUE:
            return where + u"its stored flag is " + hex(w.found, 2) + u", taken as stored";
        case WARN_LAYOUT_UNSURE:
            return where + u"the container's readers disagree on this track's layout; read as its disk type says, " +
                   plural(w.found, u"byte", u"bytes") + u" of its room unread";
        case WARN_LAYOUT_MISLABEL:
            return u"the boot sector describes " + decimal(w.found) + u" sectors a track, where the disk type has " +
                   decimal(w.expected) + u": the file may come from a tool that takes the type for another layout";
        case WARN_MORE:
            return u"and " + decimal(w.found) + u" more of the same";
        default:
            break;
    }
    // An unknown kind leaves just the track's place, which is empty when the warning has no track.
    return where;
}

// Each message says what the disk has and then what the container can't do with it. The
// container's name is passed in, so one wording serves several formats.
std::u16string mismatch_text(const LayoutMismatch& m, std::u16string_view container) {
    const std::u16string name(container);
    std::u16string where;
    // The density concerns the whole disk and gets no place, nor does a mismatch without a slot.
    // The cylinder and head always come from two heads to a cylinder here: slot 3 is c1 h1.
    if (m.kind != LayoutMismatch::DENSITY && m.track != WALK_NO_SLOT) {
        where = u"track slot " + decimal(m.track) + u" (c" + decimal(m.track / 2) + u" h" + decimal(m.track % 2) + u")";
        // A negative sector means the mismatch is about the track as a whole.
        if (m.sector >= 0) where += u", sector slot " + decimal(static_cast<std::uint64_t>(m.sector));
        where += u": ";
    }
    // A size of 0 stands for a track of mixed sizes: 9 and 512 give "9 sectors of 512 bytes", 9
    // and 0 give "9 sectors of several sizes".
    auto layout = [](std::uint32_t count, std::uint32_t size) {
        return plural(count, u"sector", u"sectors") + (size ? u" of " + decimal(size) + u" bytes" : u" of several sizes");
    };
    // The layout's name may be null for kinds that have none. It must be tested first, because
    // making a string view from a null pointer is undefined.
    const std::u16string type = m.layout ? ascii(m.layout) : std::u16string();
    switch (m.kind) {
        case LayoutMismatch::NONE:
            break;
        case LayoutMismatch::NO_LAYOUT:
            return where + layout(m.count, m.size) + u", a track " + name + u" has no form for";
        case LayoutMismatch::OTHER_LAYOUT:
            return where + layout(m.count, m.size) + u", where the disk's first track is " + type + u" (" +
                   decimal(m.want_count) + u" x " + decimal(m.want_size) + u"): " + name +
                   u" has one layout for the whole disk";
        case LayoutMismatch::UNSURE_LAYOUT:
            return where + layout(m.count, m.size) + u": the readers of " + name + u" read its " + type +
                   u" type each in their own way";
        case LayoutMismatch::ID_FIELD:
            // The field holds the character to print for the ID field, so it is turned directly
            // into a one-letter string.
            return where + u"its " + std::u16string(1, static_cast<char16_t>(m.field)) + u" is " + hex(m.found, 2) +
                   u", where " + name + u"'s " + type + u" type gives " + hex(m.expected, 2) + u": " + name +
                   u" stores no IDs, its disk type makes them up";
        case LayoutMismatch::FM:
            return where + u"an FM sector: " + name + u" has none";
        case LayoutMismatch::DELETED:
            return where + u"a deleted-data mark: " + name + u" has no field for it";
        case LayoutMismatch::STATUS:
            return where + u"its status is " + hex(m.found, 2) + u": " + name + u" has no field for it";
        case LayoutMismatch::SIZE:
            return where + u"its data is " + decimal(m.found) + u" bytes, its size code says " +
                   decimal(m.expected) + u": " + name + u" keeps whole sectors only";
        case LayoutMismatch::PLACE:
            // This kind covers two limits. Without a slot it is about a head the container can't
            // hold; with one it is about the cylinder. The last cylinder named is want_count - 1,
            // so 80 gives "0 to 79", and want_count must be at least 1.
            if (m.track == WALK_NO_SLOT) return u"sectors on a third head: " + name + u" has two";
            return where + name + u" has cylinders 0 to " + decimal(m.want_count - 1) + u" only";
        case LayoutMismatch::HEAD:
            return where + u"its H is " + hex(m.found, 2) + u": " + name + u" records a head of 0 or 1 only";
        case LayoutMismatch::EMPTY_C:
            return where + u"its C is " + hex(m.found, 2) + u": " + name + u" marks an empty entry so";
        case LayoutMismatch::DRIVE_TYPE:
            return where + u"its drive type is " + hex(m.found, 2) + u" (by the sector size): " + name +
                   u" records 0x10, 0x30 or 0x90 only";
        case LayoutMismatch::SLF_PLACES:
            return u"the C of its tracks' first sectors names neither the cylinder " + name +
                   u" would lay each on nor its own: " + name + u"'s reader would take its tracks for others";
        case LayoutMismatch::DENSITY:
            return u"the disk is " + density_name(static_cast<std::int32_t>(m.found)) + u": " + name +
                   u" holds 2HD disks only";
    }
    // Reached by NONE and by kinds without a case, so the caller gets a sentence in every event.
    return u"its layout has no form in " + name;
}

std::u16string capture_text(const TrackCapture& c) {
    std::u16string t = plural(c.revolutions, u"revolution", u"revolutions");
    if (c.revolutions_unread) t += u" (" + decimal(c.revolutions_unread) + u" more not read)";
    // A data rate of 0 marks a track where no sector was found. The counts after this would say
    // nothing then, so the text ends here.
    if (c.data_rate == 0) return t + u", no sector found";
    t += u", " + decimal(c.data_rate) + u" kbit/s, " +
         plural(c.from_later_revolution, u"sector", u"sectors") + u" from a later revolution";
    // Named only when the slower loop gave sectors; the count of later revolutions above is
    // printed even when it is 0.
    if (c.from_slow_loop) t += u", " + plural(c.from_slow_loop, u"sector", u"sectors") + u" by the slower loop";
    return t;
}

std::u16string cells_text(const TrackCells& c) {
    // The weak cells are limited before the cast to 32 bits. A larger count then shows as
    // 4294967295; the cast alone would wrap it, so that 4294967301 would read as 5.
    return decimal(c.data_rate) + u" kbit/s, " + plural(c.rate_changes, u"rate change", u"rate changes") + u", " +
           plural(static_cast<std::uint32_t>(std::min<std::uint64_t>(c.weak_cells, 0xFFFFFFFFu)), u"weak cell",
                  u"weak cells");
}

// Gathers the totals, the kinds of damage and the text lines in a single walk. The limit on lines
// affects the text only: count, of and kinds still cover the whole disk.
DamageMap damage_map(DiskImage& image, std::size_t max_lines) {
    DamageMap map;
    DiskInfo disk;
    image.get_disk_info(disk);
    // An image that gives 0 heads is treated as having one, since the slot number is divided by it
    // below.
    const std::uint32_t heads = image.slot_heads() ? image.slot_heads() : 1;
    std::size_t tracks = 0;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        std::u16string line;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            if (info.absent) continue;
            // Counted before the status is tested, so that this total takes in the good sectors
            // too.
            ++map.of;
            // A deleted sector is passed over only when status and flag agree; a deleted status
            // without the flag goes on as damage.
            if (info.status == STATUS_OK || (info.status == STATUS_DELETED && info.deleted)) continue;
            ++map.count;
            // The bits add up over all tracks. A status without a bit of its own sets
            // KEEPS_OTHER_STATUS, so kinds is not zero once a damaged sector was found.
            map.kinds |= info.status == STATUS_ID_CRC     ? KEEPS_ID_CRC
                         : info.status == STATUS_DATA_CRC ? KEEPS_DATA_CRC
                         : info.status == STATUS_NO_DATA  ? KEEPS_NO_DATA
                         : info.status == STATUS_NO_ID    ? KEEPS_NO_ID
                                                          : KEEPS_OTHER_STATUS;
            // The first damaged sector opens the line with its cylinder and head, taken from the
            // slot; later ones are added after a comma. A line still empty after the loop
            // therefore means an undamaged track.
            line += (line.empty() ? u"C" + decimal(t / heads) + u" H" + decimal(t % heads) + u": " : u", ") + u"R" +
                    decimal(info.r) + u" " + status_name(info.status, info.deleted != 0);
        }
        if (line.empty()) continue;
        // The counter goes up for each damaged track, even once no more lines are stored, because
        // the closing line needs the full number. With 20 such tracks and a limit of 16 there are
        // 16 lines and then "and 4 more tracks", so lines can hold one more than max_lines.
        if (++tracks <= max_lines) map.lines.push_back(std::move(line));
    }
    if (tracks > max_lines) map.lines.push_back(u"and " + decimal(tracks - max_lines) + u" more tracks");
    return map;
}

namespace {

// For a fixed layout the geometry is not consulted, only the family named. A table layout is
// written as cylinders x heads x sectors x sector size.
std::u16string layout_shape(const ToldLayout& t) {
    if (t.fixed != RAW_TABLE) return u"Disk BASIC";
    return decimal(t.geometry.cylinders) + u" x " + decimal(t.geometry.heads) + u" x " + decimal(t.geometry.sectors) +
           u" x " + decimal(t.geometry.sector_size);
}

}  // namespace

// Only RAW_TABLE takes its numbers from the core. The other layouts are fixed, so their words are
// constants that must change along with the layouts themselves.
std::u16string raw_layout_words(const RawCore& core) {
    std::u16string what;
    switch (core.layout()) {
        case RAW_TABLE: {
            const Geometry g = core.raw_geometry();
            const std::u16string sectors = decimal(static_cast<std::uint32_t>(g.sectors_per_track)) +
                                           u" sectors of " + decimal(static_cast<std::uint32_t>(g.sector_size)) +
                                           u" bytes";
            // Track slots are counted two to a cylinder even for a one-sided disk, so the number
            // is halved: 80 slots give 40 cylinders.
            what = core.sides() == 1 ? u"one side, " + decimal(core.track_slots() / 2) + u" cylinders of " + sectors
                                     : decimal(core.track_slots()) + u" track slots of " + sectors;
            break;
        }
        case RAW_BASIC_2HD:
            what = u"Disk BASIC 2HD: track 0 of 26 FM sectors of 128 bytes, then 26 sectors of 256 bytes";
            break;
        case RAW_BASIC_2DD:
            what = u"Disk BASIC 2DD: 160 track slots of 16 sectors of 256 bytes";
            break;
        case RAW_BASIC_2D:
            what = u"Disk BASIC 2D: 80 track slots of 16 sectors of 256 bytes";
            break;
        case RAW_BASIC_1D35:
            what = u"Disk BASIC 1D: one side, 35 cylinders of 16 sectors of 256 bytes";
            break;
        case RAW_BASIC_1D40:
            what = u"Disk BASIC 1D: one side, 40 cylinders of 16 sectors of 256 bytes";
            break;
        case RAW_1S_8X512:
            what = u"one side, 40 cylinders of 8 sectors of 512 bytes";
            break;
        case RAW_1S_9X512:
            what = u"one side, 40 cylinders of 9 sectors of 512 bytes";
            break;
    }
    return what;
}

std::u16string other_layouts_of_size(const RawCore& core, std::uint64_t data_size) {
    // Alternatives are offered only where the size alone led to the layout. Where something
    // stronger decided it, the empty text tells the caller to suggest nothing.
    if (core.choice() != RawChoice::size_row && core.choice() != RawChoice::fixed_size) return {};
    std::u16string text;
    // A layout of the right size is still left out when it is the one in use. Fixed layouts are
    // compared by their identifier alone; table layouts by the number of track slots, the sectors
    // per track and the sector size. A geometry of 40 x 2 x 16 x 256, for example, is compared as
    // 80 slots of 16 sectors of 256 bytes.
    for (const NamedLayout& n : named_layouts()) {
        const ToldLayout& t = n.layout;
        if (t.data_size() != data_size) continue;
        // The layout taken is no other.
        if (t.fixed != RAW_TABLE ? core.layout() == t.fixed
                                 : core.layout() == RAW_TABLE &&
                                       t.geometry.cylinders * t.geometry.heads == core.track_slots() &&
                                       static_cast<std::int32_t>(t.geometry.sectors) ==
                                           core.raw_geometry().sectors_per_track &&
                                       static_cast<std::int32_t>(t.geometry.sector_size) ==
                                           core.raw_geometry().sector_size)
            continue;
        // Each entry is worded as the option to type, so it can be copied from the message.
        text += (text.empty() ? u"-GEOMETRY " : u", -GEOMETRY ") + std::u16string(n.name) + u" (" + layout_shape(t) +
                u")";
    }
    return text;
}

// Keeps the largest size below and the smallest above in one pass, so the table needs no order.
// The two pointers refer to its rows, which must outlive the loop.
std::u16string nearest_layouts(std::uint64_t size) {
    const NamedLayout* below = nullptr;
    const NamedLayout* above = nullptr;
    for (const NamedLayout& n : named_layouts()) {
        const std::uint64_t s = n.layout.data_size();
        // Both comparisons are strict: a layout of exactly this size is taken for neither side,
        // and of several with equal sizes the first in the table stays.
        if (s < size && (!below || s > below->layout.data_size())) below = &n;
        if (s > size && (!above || s < above->layout.data_size())) above = &n;
    }
    std::u16string text;
    // The smaller layout is named first. Either pointer is null when the size lies beyond that end
    // of the table, and with an empty table the text is empty.
    for (const NamedLayout* n : {below, above})
        if (n)
            text += (text.empty() ? u"" : u", ") + std::u16string(n->name) + u" " + decimal(n->layout.data_size()) +
                    u" bytes";
    return text;
}

std::u16string closest_reader(const std::vector<ReaderAttempt>& trace) {
    // The reader the file's extension names is asked first: what it found is
    // what the user expects to hear.
    const std::vector<ReaderAttempt> answers = first_answers(trace);
    // Fewer first answers than attempts means a reader was asked twice, which is the sign that the
    // extension picked the first one. Attempts A, B, A, C leave A, B, C, and A is reported.
    // Without a repeat the first answer is merely the first of the probing order and has no
    // special claim. An unspecified reason gives nothing worth telling, so the search goes on.
    if (!answers.empty() && answers.size() < trace.size() && answers[0].reason != REFUSED_UNSPECIFIED)
        return container_name(*answers[0].row) + u", " + refusal_phrase(answers[0].result, answers[0].reason);
    // Else a reader that found its signature, or a header it checked, got
    // furthest; one that only looked at the size or the signature did not look
    // inside.
    for (const ReaderAttempt& a : answers)
        if (a.reason != REFUSED_SIGNATURE && a.reason != REFUSED_SIZE && a.reason != REFUSED_UNSPECIFIED)
            return container_name(*a.row) + u", " + refusal_phrase(a.result, a.reason);
    // Every answer was about the signature or the size, or gave no reason, so no reader can be
    // said to have come closest.
    return {};
}

// The line is put together whole and handed over in one call. The text is appended as data, so a
// percent sign in a file name has no effect.
void print_verbose(std::u16string_view text) {
    std::u16string line = u"zota: ";
    line.append(text);
    line.push_back(u'\n');
    print_error_text(line);
}

// Keeps the order of the attempts and compares readers by the address of their row, not by name.
// Attempts for D88, FDD, D88 give D88, FDD with the first D88 answer. closest_reader depends both
// on the order and on the shortened length.
std::vector<ReaderAttempt> first_answers(const std::vector<ReaderAttempt>& trace) {
    std::vector<ReaderAttempt> first;
    for (const ReaderAttempt& a : trace)
        if (std::none_of(first.begin(), first.end(), [&](const ReaderAttempt& f) { return f.row == a.row; }))
            first.push_back(a);
    return first;
}

// Each attempt must have a row, as it is read for the name. The two leading spaces set the lines
// off below whatever heading the caller prints.
std::vector<std::u16string> reader_trace_lines(const std::vector<ReaderAttempt>& trace) {
    std::vector<std::u16string> lines;
    for (const ReaderAttempt& a : first_answers(trace))
        lines.push_back(u"  " + container_name(*a.row) + u": " + refusal_phrase(a.result, a.reason));
    return lines;
}

// The view passed to print is valid only during that call, since the lines are freed when the loop
// ends; a callback that keeps the text must copy it.
void print_reader_trace(const std::vector<ReaderAttempt>& trace, void (*print)(std::u16string_view)) {
    for (const std::u16string& line : reader_trace_lines(trace)) print(line);
}

}  // namespace zota
