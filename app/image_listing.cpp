/*
 * Lists what disk image files hold, as readable text or as one JSON document. Both forms share one
 * path: a name is opened through the table of format readers, the image is walked once into a
 * plain record of tracks, sectors, counts and damage, and a renderer turns that record into
 * output. The renderers work from the record and not from the image, so both report the same
 * reading. A file that fails sets exit code 3 and the loop goes on with the next name. The JSON
 * builders exist just when ZOTA_HAVE_JSON is set; otherwise json_listing returns -1 and its caller
 * answers for it.
 */
#include "app/image_listing.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/input_files.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/platform.h"
#include "core/raw_image.h"
#include "core/read_settings.h"
#include "formats/registry.h"
#include "text/text.h"
#include "text/utf16.h"

#if ZOTA_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace zota {

namespace {

// A track of 18 sectors takes three lines, with 8, 8 and 2 IDs.
constexpr std::uint32_t IDS_PER_LINE = 8;

// The newline is joined to a copy of the text, so that each line reaches print_text in a single
// call.
void line(std::u16string_view text) {
    std::u16string out(text);
    out.push_back(u'\n');
    print_text(out);
}

// Two digits from the low eight bits; higher bits are dropped, so 0x1A5 gives "A5".
std::u16string hex2(std::uint32_t v) {
    const char16_t* digits = u"0123456789ABCDEF";
    return std::u16string{digits[(v >> 4) & 15], digits[v & 15]};
}

std::u16string raw_layout_text(const RawCore& core) {
    const std::u16string what = raw_layout_words(core);
    switch (core.choice()) {
        case RawChoice::size_row:
            return what + u", chosen by the file's size (size table)";
        case RawChoice::fixed_size:
            return what + u", chosen by the file's size";
        case RawChoice::extension:
            return what + u", chosen by the file's extension";
        case RawChoice::file_system:
            return what + u", chosen by its Disk BASIC file system";
        case RawChoice::header:
            return what + u", as its header states";
        case RawChoice::told:
            return what + u", as told on the command line";
    }
    // Reached by a choice that has no case above: the layout is then named without a reason.
    return what;
}

// The comment in the image's own encoding (Shift-JIS as a rule); bytes that do
// not convert are shown in hex.
std::u16string comment_text(const std::uint8_t* bytes, std::uint32_t length) {
    OwnedTextBuffer wide;
    // The conversion yields UTF-16LE bytes, which from_utf16le turns into the program's own string
    // form before display.
    if (convert_to_new_buffer(wide, ENC_UTF16LE, TextView{bytes, length}, ENC_SJIS))
        return u"\"" + shown(from_utf16le(wide.view())) + u"\"";
    std::u16string hex = u"bytes";
    for (std::uint32_t i = 0; i < length; ++i) hex += u" " + hex2(bytes[i]);
    return hex;
}

// fill_byte has a meaning just when fill is true.
struct ListedSector {
    SectorInfo info;
    bool fill;
    std::uint8_t fill_byte;
};

std::u16string sector_text(const SectorInfo& s, bool fill, std::uint8_t fill_byte) {
    std::u16string t = hex2(s.c) + u"." + hex2(s.h) + u"." + hex2(s.r) + u"." + hex2(s.n);
    if (s.deleted) t += u" D";
    if (s.status == STATUS_ID_CRC)
        t += u" I";
    else if (s.status == STATUS_DATA_CRC)
        t += u" E";
    else if (s.status != STATUS_OK && !(s.status == STATUS_DELETED && s.deleted))
        t += u" !" + hex2(s.status);
    if (fill) t += u" F=" + hex2(fill_byte);
    return t;
}

// One track slot worth listing. capture and cells are to be read just when captured and has_cells
// are true. sectors may be empty, for a captured track in which no sector was found or for the
// track where reading stopped.
struct ListedTrack {
    std::uint32_t slot = 0, cylinder = 0, head = 0;
    std::u16string encoding;  // "MFM", "FM", "FM+MFM"
    std::vector<ListedSector> sectors;
    bool captured = false;  // a flux capture's track: how it was read
    TrackCapture capture;
    bool has_cells = false;  // a track image's: what it records beyond the sectors
    TrackCells cells;
};

// What -INFO shows of one image, gathered once for the text and the JSON.
struct ListedImage {
    std::u16string container;
    std::u16string layout;  // raw images and the headers over raw data
    std::uint32_t entries = 1, entry = 0;
    DiskInfo disk;
    bool has_comment = false;
    std::vector<std::uint8_t> comment;
    // As the image states it; a negative sectors_per_track or sector_size means that the value
    // differs within the image.
    Geometry geometry;
    // The highest number in use plus one, not a count of those in use: sectors on cylinders 0 and
    // 39 alone give 40 cylinders.
    std::uint32_t cylinders = 0, heads = 0;  // of the tracks that hold sectors
    std::vector<ListedTrack> tracks;
    DiskCounts counts;
    // Also the flag for a failed read: it ends the track loop in gather and makes both listings
    // report an error.
    std::u16string stopped;  // empty when every sector was read
    // Kept for warning_text and damage_text, which are given it along with each finding. At least
    // 1.
    std::uint32_t slot_heads = 1;
    std::vector<ImageWarning> warnings;  // what the image's own checks found
    std::vector<ImageDamage> damage;     // what the file is missing
};

// Reads every sector as a conversion would; stops at the first that cannot be read.
ListedImage gather(DiskImage& image, const ReaderRow& row) {
    ListedImage out;
    out.container = container_name(row);
    if (const RawCore* raw = image.raw_core()) out.layout = raw_layout_text(*raw);
    out.entries = image.entry_count();
    out.entry = image.selected_entry();
    image.get_disk_info(out.disk);
    std::vector<std::uint8_t> comment(4096);
    std::uint32_t length = 0;
    if (image.get_comment(comment.data(), static_cast<std::uint32_t>(comment.size()), length) && length > 0) {
        out.has_comment = true;
        // Cut to the bytes really held: a reported length of 5000 keeps 4096, and a shorter
        // comment loses the unused tail of the buffer.
        comment.resize(std::min<std::size_t>(length, comment.size()));
        out.comment = std::move(comment);
    }
    out.geometry = image.get_geometry();

    // An image that gives 0 counts as one head, since the slot number is divided by this below.
    // With two heads, slot 5 is cylinder 2, head 1.
    const std::uint32_t heads = image.slot_heads() ? image.slot_heads() : 1;
    out.slot_heads = heads;
    // One buffer for every sector. The data itself is not used; reading it shows whether a
    // conversion could.
    std::vector<std::uint8_t> buffer(MAX_SECTOR_SIZE);
    for (std::uint32_t t = 0; t < out.disk.track_count && out.stopped.empty(); ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        ListedTrack listed;
        listed.slot = t;
        listed.cylinder = t / heads;
        listed.head = t % heads;
        // Asked before the absent test, so that a captured track without sectors can still be
        // listed with how it was read.
        listed.captured = image.get_track_capture(t, listed.capture);
        listed.has_cells = image.get_track_cells(t, listed.cells);
        if (track.absent) {
            if (listed.captured) out.tracks.push_back(std::move(listed));
            continue;
        }
        bool fm = false, mfm = false;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            // Absent sector slots are passed over, so a listed track may hold fewer sectors than
            // sector_count.
            if (info.absent) continue;
            std::uint8_t flag = 0, byte = 0;
            image.get_sector_fill(t, s, flag, byte);
            // A sector flagged as filled is described by its one fill byte and is listed without a
            // read.
            if (!flag) {
                // A sector larger than the buffer counts as failed without a read being tried.
                const ResultCode r = info.size <= buffer.size() ? image.read_sector(t, s, buffer) : RESULT_READ_FAILED;
                if (r != RESULT_OK) {
                    out.stopped = u"the data of sector slot " + decimal(s) + u" on track slot " + decimal(t) +
                                  u" cannot be read";
                    // Leaves the sector loop alone; the code below still files this track with the
                    // sectors read so far, then the outer loop ends because stopped is set.
                    break;
                }
            }
            (info.fm ? fm : mfm) = true;
            // Counted after the read, so that the sector that stopped the listing is not in the
            // totals.
            out.counts.add(info);
            listed.sectors.push_back({info, flag != 0, byte});
        }
        // Tracks without sectors add nothing to the track count or to the cylinders and heads
        // shown.
        if (!listed.sectors.empty()) {
            ++out.counts.tracks;
            out.cylinders = std::max(out.cylinders, listed.cylinder + 1);
            out.heads = std::max(out.heads, listed.head + 1);
        }
        // With bitstream_detail the track's own encoding decides; otherwise the sectors found do,
        // and both kinds together give "FM+MFM". A track with no sectors falls through to "MFM",
        // which neither renderer shows.
        listed.encoding = track.bitstream_detail ? (track.encoding == 1 ? u"FM" : u"MFM")
                          : fm && mfm            ? u"FM+MFM"
                          : fm                   ? u"FM"
                                                 : u"MFM";
        // An empty track is kept if it is a captured one or the one where reading stopped.
        if (!listed.sectors.empty() || !out.stopped.empty() || listed.captured) out.tracks.push_back(std::move(listed));
    }
    guard_no_memory([&] {
        // Run even when reading stopped early. The JSON form then still carries these findings,
        // while the text form ends before it reaches them. The guard's result is not looked at, so
        // the tracks gathered above are listed either way.
        image.check_integrity(out.warnings);
        out.damage = image.damage();
        return RESULT_OK;
    });
    return out;
}

// A negative value is the mark for "not the same throughout"; the JSON form writes null for it.
std::u16string or_varying(std::int32_t v) {
    return v >= 0 ? decimal(static_cast<std::uint32_t>(v)) : std::u16string(u"varying");
}

// Prints one image; false when a sector's data cannot be read.
bool show_image(const ListedImage& image) {
    line(u"  container: " + image.container);
    if (!image.layout.empty()) line(u"  layout: " + image.layout);
    if (image.entries > 1)
        line(u"  entries: " + decimal(image.entries) + u", showing entry " + decimal(image.entry) +
             u" (-ENTRYNO n shows another)");
    line(u"  write protected: " + std::u16string(image.disk.write_protected ? u"yes" : u"no"));
    line(u"  density: " + density_name(image.disk.density));
    // A negative revision means there is none to show; double step is then left out too.
    if (image.disk.revision >= 0) {
        line(u"  revision: " + decimal(static_cast<std::uint32_t>(image.disk.revision)));
        line(u"  double step: " + std::u16string(image.disk.double_step ? u"yes" : u"no"));
    }
    if (image.has_comment)
        line(u"  comment: " + comment_text(image.comment.data(), static_cast<std::uint32_t>(image.comment.size())));
    line(u"  geometry: " + decimal(image.cylinders) + (image.cylinders == 1 ? u" cylinder x " : u" cylinders x ") +
         decimal(image.heads) + (image.heads == 1 ? u" head" : u" heads"));
    // All slots of the image, empty ones included, where the geometry line above covers just the
    // tracks that hold sectors.
    line(u"  layout: " + decimal(image.disk.track_count) + u" track slots, " +
         or_varying(image.geometry.sectors_per_track) + u" sectors per track, " +
         or_varying(image.geometry.sector_size) + u" bytes per sector");
    line(u"  tracks: slot (cylinder, head) encoding sectors: IDs C.H.R.N in hex; D deleted, I ID CRC error, "
         u"E data CRC error, !xx other status, F=xx filled with byte xx");
    for (const ListedTrack& track : image.tracks) {
        // No sectors: a captured track still gets one line about its flux, and other empty tracks
        // are skipped.
        if (track.sectors.empty()) {
            if (track.captured)
                line(u"  slot " + decimal(track.slot) + u" (c" + decimal(track.cylinder) + u" h" +
                     decimal(track.head) + u"): flux of " + capture_text(track.capture));
            continue;
        }
        std::u16string encoding = track.encoding;
        // Pads "FM" to the width of "MFM" so that the columns after it line up; "FM+MFM" is longer
        // and shifts them.
        if (encoding.size() < 3) encoding.push_back(u' ');
        std::u16string head = u"  slot " + decimal(track.slot) + u" (c" + decimal(track.cylinder) + u" h" +
                              decimal(track.head) + u") " + encoding + u" " + decimal(track.sectors.size()) + u":";
        std::u16string text = head;
        // As wide as the head of the line, so that continued IDs and the notes on capture and
        // cells stand under the first ID column.
        const std::u16string indent(head.size(), u' ');
        for (std::size_t k = 0; k < track.sectors.size(); ++k) {
            // The line is broken before the ninth ID, not after the eighth, so a track of exactly
            // 8 sectors leaves no empty line behind.
            if (k > 0 && k % IDS_PER_LINE == 0) {
                line(text);
                text = indent;
            }
            const ListedSector& s = track.sectors[k];
            text += u"  " + sector_text(s.info, s.fill, s.fill_byte);
        }
        line(text);
        if (track.captured) line(indent + u"  read: " + capture_text(track.capture));
        if (track.has_cells && (track.cells.rate_changes || track.cells.weak_cells))
            line(indent + u"  cells: " + cells_text(track.cells));
    }
    // Totals, warnings and damage are not printed for an image cut short, as they would follow an
    // incomplete map.
    if (!image.stopped.empty()) {
        line(u"  stopped: " + image.stopped);
        return false;
    }
    line(u"  total: " + counts_text(image.counts));
    for (const ImageWarning& w : image.warnings) line(u"  warning: " + warning_text(w, image.slot_heads));
    for (const ImageDamage& d : image.damage) line(u"  damaged: " + damage_text(d, image.slot_heads));
    // Damage alone does not give false; run_listing weighs it together with the -SALVAGE option.
    return true;
}

// One file of a listing, opened as a conversion opens it: the image (with the
// entry asked for selected), or the catalog entry of why not and its reason.
struct OpenedFile {
    // Before the image, which reads them: they outlive it.
    std::unique_ptr<InputFiles> files = std::make_unique<InputFiles>();
    DiskImagePtr image;
    // Set just on success; gather needs it to name the container.
    const ReaderRow* row = nullptr;
    std::uint32_t failed_entry = 0;    // ENTRY_OPEN_FAILED or ENTRY_NOT_RECOGNISED; 0 when opened
    // Empty with ENTRY_NOT_RECOGNISED is what tells "no reader took it" from "the entry asked for
    // cannot be read".
    std::optional<std::u16string> reason;  // the system's, or of the entry asked for
    std::vector<ReaderAttempt> trace;      // every reader's answer
    // No reader took the file: the trace says why.
    bool unrecognised() const { return failed_entry == ENTRY_NOT_RECOGNISED && !reason; }
};

// On success image and row are set and failed_entry is 0. On failure failed_entry says which
// catalog line applies and the image is null, so callers must test failed_entry first.
OpenedFile open_listed(std::u16string_view name, const CommandOptions& options, const ListedFiles& files) {
    OpenedFile f;
    std::optional<std::u16string> path = platform::full_path(name);
    if (!path) {
        f.failed_entry = ENTRY_OPEN_FAILED;
        return f;
    }
    ReadSettings settings;
    settings.threads = decode_threads(options);
    // Lives until this function returns: it spans the opening and the choice of an entry, not the
    // sector reads that gather does later.
    ReadSettingsScope scope(settings);
    // Without a callback the files go through f.files. Its address is passed as user data, and
    // being on the heap it stays the same when f is moved to the caller.
    const ResultCode r = files.open ? open_image(reader_table(), files.open, files.user_data, *path, true, f.image,
                                                 &f.trace, &options.told)
                                    : open_image(reader_table(), InputFiles::callback, f.files->user_data(), *path,
                                                 true, f.image, &f.trace, &options.told);
    if (r == RESULT_OPEN_FAILED) {
        f.failed_entry = ENTRY_OPEN_FAILED;
        // Fetched right after the failed open, before another open can replace it.
        f.reason = platform::last_open_error();
    } else if (r != RESULT_OK || !f.image) {
        // The reason stays empty on purpose here: unrecognised() depends on it, and the callers
        // then show the trace instead.
        f.failed_entry = ENTRY_NOT_RECOGNISED;
    } else if (options.entry_given &&
               guard_no_memory([&] { return f.image->select_entry(options.entry_number); }) != RESULT_OK) {
        f.failed_entry = ENTRY_NOT_RECOGNISED;
        // Built while the image is still there, since it asks for the entry count; the reset below
        // comes after.
        f.reason = u"no entry " + decimal(options.entry_number) + u" that can be read; it holds " +
                   decimal(f.image->entry_count());
    } else {
        // The last attempt in the trace is the reader that took the file.
        f.row = f.trace.back().row;
        return f;
    }
    f.image.reset();
    return f;
}

// ---------------------------------------------------------------------------
// -INFO -JSON: the same as one JSON document, for scripts (its schema is in the
// README and stays as it is).

#if ZOTA_HAVE_JSON
using Json = nlohmann::ordered_json;

// Raised when a field changes its meaning or goes; new fields leave it. 2: the
// error's catalog line is "catalog_entry" (was "entry"), sectors have "status_name".
constexpr int JSON_SCHEMA = 2;

// A lone surrogate (a byte of a file name that decodes in no locale) becomes
// U+FFFD, so that the document stays valid JSON.
std::string utf8(std::u16string_view text) { return utf8_from_utf16(text); }

Json density_json(std::int32_t density) {
    return density == DENSITY_UNSET ? Json(nullptr) : Json(utf8(density_name(density)));
}

// hex is given whether or not the text converts; text is null when it does not. The bytes 41 42
// give text "AB" and hex "41 42".
Json comment_json(const ListedImage& image) {
    if (!image.has_comment) return nullptr;
    Json c;
    OwnedTextBuffer wide;
    const bool text =
        convert_to_new_buffer(wide, ENC_UTF16LE, TextView{image.comment.data(), static_cast<std::uint32_t>(image.comment.size())},
                              ENC_SJIS);
    c["text"] = text ? Json(utf8(from_utf16le(wide.view()))) : Json(nullptr);
    std::string hex;
    for (std::uint8_t b : image.comment) {
        if (!hex.empty()) hex.push_back(' ');
        hex += utf8(hex2(b));
    }
    c["hex"] = hex;
    return c;
}

// A value that does not apply is written as null, not left out, so each image has the same keys.
// They keep the order of assignment here, as Json is the ordered kind.
Json image_json(const ListedImage& image) {
    Json j;
    j["container"] = utf8(image.container);
    j["layout"] = image.layout.empty() ? Json(nullptr) : Json(utf8(image.layout));
    j["entries"] = image.entries;
    j["entry"] = image.entry;
    j["write_protected"] = image.disk.write_protected != 0;
    j["density"] = density_json(image.disk.density);
    j["revision"] = image.disk.revision >= 0 ? Json(image.disk.revision) : Json(nullptr);
    j["double_step"] = image.disk.revision >= 0 ? Json(image.disk.double_step != 0) : Json(nullptr);
    j["comment"] = comment_json(image);
    Json g;
    g["cylinders"] = image.cylinders;
    g["heads"] = image.heads;
    g["track_slots"] = image.disk.track_count;
    g["sectors_per_track"] = image.geometry.sectors_per_track >= 0 ? Json(image.geometry.sectors_per_track) : Json(nullptr);
    g["sector_size"] = image.geometry.sector_size >= 0 ? Json(image.geometry.sector_size) : Json(nullptr);
    j["geometry"] = g;
    Json tracks = Json::array();
    for (const ListedTrack& t : image.tracks) {
        // Also skips captured tracks without sectors, which the text form shows with a flux line.
        if (t.sectors.empty()) continue;
        Json track;
        track["slot"] = t.slot;
        track["cylinder"] = t.cylinder;
        track["head"] = t.head;
        track["encoding"] = utf8(t.encoding);
        Json sectors = Json::array();
        for (const ListedSector& s : t.sectors) {
            Json sector;
            sector["c"] = s.info.c;
            sector["h"] = s.info.h;
            sector["r"] = s.info.r;
            sector["n"] = s.info.n;
            sector["size"] = s.info.size;
            sector["fm"] = s.info.fm != 0;
            sector["deleted"] = s.info.deleted != 0;
            sector["status"] = s.info.status;
            sector["status_name"] = utf8(status_name(s.info.status, s.info.deleted != 0));
            sector["fill"] = s.fill ? Json(s.fill_byte) : Json(nullptr);
            sector["other_reads"] = s.info.other_reads;
            sector["weak"] = s.info.weak != 0;
            sectors.push_back(std::move(sector));
        }
        track["sectors"] = std::move(sectors);
        // How a flux capture's track was read; null for other images.
        Json capture = nullptr;
        // Assigning by key turns the null into an object, so a track that is not captured keeps
        // null. cells below works the same way.
        if (t.captured) {
            capture["revolutions"] = t.capture.revolutions;
            capture["revolutions_unread"] = t.capture.revolutions_unread;
            capture["data_rate"] = t.capture.data_rate;
            capture["from_later_revolution"] = t.capture.from_later_revolution;
            capture["from_slow_loop"] = t.capture.from_slow_loop;
        }
        track["capture"] = std::move(capture);
        // What a track image records beyond the sectors; null for other images.
        Json cells = nullptr;
        if (t.has_cells) {
            cells["data_rate"] = t.cells.data_rate;
            cells["rate_changes"] = t.cells.rate_changes;
            cells["weak_cells"] = t.cells.weak_cells;
        }
        track["cells"] = std::move(cells);
        tracks.push_back(std::move(track));
    }
    j["tracks"] = std::move(tracks);
    // A finding that belongs to no single track has null as its track; damage below does the same
    // for an unknown file or offset.
    Json warnings = Json::array();
    for (const ImageWarning& w : image.warnings)
        warnings.push_back({{"track", w.track == WARNING_NO_TRACK ? Json(nullptr) : Json(w.track)},
                            {"text", utf8(warning_text(w, image.slot_heads))}});
    j["warnings"] = std::move(warnings);
    Json damage = Json::array();
    for (const ImageDamage& d : image.damage)
        damage.push_back({{"track", d.track == WARNING_NO_TRACK ? Json(nullptr) : Json(d.track)},
                          {"file", d.file.empty() ? Json(nullptr) : Json(utf8(d.file))},
                          {"offset", d.offset == DAMAGE_NO_OFFSET ? Json(nullptr) : Json(d.offset)},
                          {"text", utf8(damage_text(d, image.slot_heads))}});
    j["damage"] = std::move(damage);
    Json total;
    total["tracks"] = image.counts.tracks;
    total["sectors"] = image.counts.sectors;
    total["bytes"] = image.counts.bytes;
    total["deleted"] = image.counts.deleted;
    total["with_error"] = image.counts.with_error;
    total["other_reads"] = image.counts.other_reads;
    j["total"] = total;
    return j;
}

Json error_json(std::uint32_t entry, std::u16string_view reason) {
    Json e;
    // "entry" is a disk of the file (-ENTRYNO); this is the catalog's line.
    e["catalog_entry"] = entry;
    // Without a catalog the message is null, and a script still has the entry number and the
    // reason.
    const MessageCatalog* catalog = program_catalog();
    e["message"] = catalog ? Json(utf8(format_entry(catalog->entry(entry), nullptr))) : Json(nullptr);
    e["reason"] = utf8(reason);
    return e;
}
#endif

}  // namespace

// Each name gives one object, in the order given, with the image's fields, an error, or both: an
// image that stopped or is damaged keeps what was gathered and gets the error beside it. Nothing
// is printed; the text is left in document_text.
int json_listing(const CommandOptions& options, const std::vector<std::u16string_view>& names,
                 const ListedFiles& files, std::string& document_text) {
#if ZOTA_HAVE_JSON
    int exit_code = 0;
    Json document;
    document["zota"] = ZOTA_VERSION;
    document["schema"] = JSON_SCHEMA;
    Json listed = Json::array();
    for (std::u16string_view name : names) {
        Json file;
        file["file"] = utf8(name);
        // Writes the error into the current file's object. The exit code stays 3 from then on,
        // whatever later files give.
        auto error = [&](std::uint32_t entry, std::u16string_view reason) {
            file["error"] = error_json(entry, reason);
            exit_code = 3;
        };
        const OpenedFile opened = open_listed(name, options, files);
        // Tested before failed_entry, which is set in this case as well; the other order would
        // lose the readers' answers.
        if (opened.unrecognised()) {
            error(opened.failed_entry, u"not recognised");
            Json readers = Json::array();
            for (const ReaderAttempt& a : first_answers(opened.trace))
                readers.push_back({{"reader", utf8(container_name(*a.row))},
                                   {"answer", utf8(refusal_phrase(a.result, a.reason))}});
            // Goes inside the error object, so it has to follow the error call that creates it.
            file["error"]["readers"] = readers;
        } else if (opened.failed_entry) {
            // A name that yields no full path has no reason, and gives an empty string.
            error(opened.failed_entry, opened.reason.value_or(u""));
        } else {
            const ListedImage gathered = gather(*opened.image, *opened.row);
            Json j = image_json(gathered);
            // Puts the image's fields on the same level as "file", after it and in their own
            // order.
            for (auto& [key, value] : j.items()) file[key] = value;
            // Comes before the damage test, so an image that is both stopped and damaged reports
            // the stop.
            if (!gathered.stopped.empty()) error(ENTRY_NOT_RECOGNISED, u"stopped: " + gathered.stopped);
            else if (!gathered.damage.empty() && !options.salvage)
                error(ENTRY_NOT_RECOGNISED, u"damaged: -SALVAGE converts what can be read of it");
        }
        listed.push_back(std::move(file));
    }
    document["files"] = std::move(listed);
    // Escaped to ASCII: valid JSON whatever the console's encoding does to text.
    document_text = document.dump(2, ' ', true, Json::error_handler_t::replace);
    return exit_code;
#else
    (void)options, (void)names, (void)files, (void)document_text;
    return -1;
#endif
}

namespace {

// One JSON document for all files; errors are objects in it, no catalog line
// is printed beside it.
int run_json_listing(const CommandOptions& options, const std::vector<std::u16string_view>& files) {
    std::string document;
    const int exit_code = json_listing(options, files, ListedFiles{}, document);
    // 0 and 3 both come with a document to print; -1 means that none was made.
    if (exit_code >= 0) {
        print_text(ascii(document) + u"\n");
        return exit_code;
    }
    if (!options.silent)
        print_text(u"This zota was built without JSON (its build found no nlohmann-json3-dev); -INFO lists as text.\n");
    // The same code as for a command-line error, given under -SILENT too, when the message is held
    // back.
    return 2;
}

}  // namespace

int run_listing(const CommandOptions& options, const std::vector<std::u16string_view>& files) {
    if (options.json) return run_json_listing(options, files);
    int exit_code = 0;
    // The silent option holds back the catalog message alone; the exit code and the listing's own
    // lines are unaffected.
    auto fail = [&](std::uint32_t entry) {
        if (!options.silent) print_message(entry);
        exit_code = 3;
    };
    for (std::u16string_view name : files) {
        // Printed before the file is opened, so that an error message appears under the name it
        // belongs to.
        line(shown(name) + u":");
        const OpenedFile opened = open_listed(name, options, ListedFiles{});
        if (opened.failed_entry) {
            fail(opened.failed_entry);
            // A known reason is shown alone; the answers of the readers are printed just when no
            // reader took the file. If the full path could not be found, neither follows.
            if (opened.reason) {
                line(u"  " + shown(*opened.reason));
            } else if (opened.unrecognised()) {
                line(u"  not recognised; every reader, in the order tried:");
                print_reader_trace(opened.trace, [](std::u16string_view text) { line(u"  " + std::u16string(text)); });
            }
            continue;
        }
        // Needs opened to stay alive, as it reads the sectors through the image and the files
        // behind it.
        const ListedImage gathered = gather(*opened.image, *opened.row);
        // A damaged image is shown whole, and fails as its conversion would.
        if (!show_image(gathered) || (!gathered.damage.empty() && !options.salvage)) fail(ENTRY_NOT_RECOGNISED);
    }
    return exit_code;
}

}  // namespace zota
