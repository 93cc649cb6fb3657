#include "app/image_listing.h"

#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/platform.h"
#include "core/raw_image.h"
#include "formats/registry.h"
#include "text/text.h"
#include "text/utf16.h"

namespace zota {

namespace {

constexpr std::uint32_t IDS_PER_LINE = 8;

void line(std::u16string_view text) {
    std::u16string out(text);
    out.push_back(u'\n');
    print_text(out);
}

std::u16string hex2(std::uint32_t v) {
    const char16_t* digits = u"0123456789ABCDEF";
    return std::u16string{digits[(v >> 4) & 15], digits[v & 15]};
}

std::u16string raw_layout_text(const RawCore& core) {
    std::u16string what;
    switch (core.layout()) {
        case RAW_TABLE: {
            const Geometry g = core.raw_geometry();
            const std::u16string sectors = decimal(static_cast<std::uint32_t>(g.sectors_per_track)) +
                                           u" sectors of " + decimal(static_cast<std::uint32_t>(g.sector_size)) +
                                           u" bytes";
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
    }
    return what;
}

// The comment in the image's own encoding (Shift-JIS as a rule); bytes that do
// not convert are shown in hex.
std::u16string comment_text(const std::uint8_t* bytes, std::uint32_t length) {
    OwnedTextBuffer wide;
    if (convert_to_new_buffer(wide, ENC_UTF16LE, TextView{bytes, length}, ENC_SJIS))
        return u"\"" + from_utf16le(wide.view()) + u"\"";
    std::u16string hex = u"bytes";
    for (std::uint32_t i = 0; i < length; ++i) hex += u" " + hex2(bytes[i]);
    return hex;
}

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

// Prints one image; false when a sector's data cannot be read.
bool show_image(DiskImage& image, const ReaderRow& row) {
    line(u"  container: " + container_name(row));
    if (const RawCore* raw = image.raw_core()) line(u"  layout: " + raw_layout_text(*raw));
    if (image.entry_count() > 1)
        line(u"  entries: " + decimal(image.entry_count()) + u", showing entry " + decimal(image.selected_entry()) +
             u" (-ENTRYNO n shows another)");

    DiskInfo disk;
    image.get_disk_info(disk);
    line(u"  write protected: " + std::u16string(disk.write_protected ? u"yes" : u"no"));
    line(u"  density: " + density_name(disk.density));
    std::vector<std::uint8_t> comment(4096);
    std::uint32_t length = 0;
    if (image.get_comment(comment.data(), static_cast<std::uint32_t>(comment.size()), length) && length > 0)
        line(u"  comment: " + comment_text(comment.data(), length));
    const Geometry g = image.get_geometry();
    line(u"  geometry: " + decimal(disk.track_count) + u" track slots, " +
         (g.sectors_per_track >= 0 ? decimal(static_cast<std::uint32_t>(g.sectors_per_track))
                                   : std::u16string(u"varying")) +
         u" sectors per track, " +
         (g.sector_size >= 0 ? decimal(static_cast<std::uint32_t>(g.sector_size)) : std::u16string(u"varying")) +
         u" bytes per sector");
    line(u"  tracks: slot (cylinder, head) encoding sectors: IDs C.H.R.N in hex; D deleted, I ID CRC error, "
         u"E data CRC error, !xx other status, F=xx filled with byte xx");

    const std::uint32_t heads = image.slot_heads() ? image.slot_heads() : 1;
    std::vector<std::uint8_t> buffer(MAX_SECTOR_SIZE);
    std::vector<ListedSector> sectors;
    DiskCounts counts;
    bool readable = true;
    for (std::uint32_t t = 0; t < disk.track_count && readable; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
        sectors.clear();
        bool fm = false, mfm = false;
        std::u16string stopped;
        for (std::uint32_t s = 0; s < track.sector_count; ++s) {
            SectorInfo info;
            image.get_sector_info(t, s, info);
            if (info.absent) continue;
            std::uint8_t flag = 0, byte = 0;
            image.get_sector_fill(t, s, flag, byte);
            if (!flag) {
                const ResultCode r = info.size <= buffer.size() ? image.read_sector(t, s, buffer) : RESULT_READ_FAILED;
                if (r != RESULT_OK) {
                    stopped = u"  stopped: the data of sector slot " + decimal(s) + u" on track slot " + decimal(t) +
                              u" cannot be read";
                    readable = false;
                    break;
                }
            }
            (info.fm ? fm : mfm) = true;
            counts.add(info);
            sectors.push_back({info, flag != 0, byte});
        }
        if (!sectors.empty()) ++counts.tracks;
        if (!sectors.empty() || !stopped.empty()) {
            std::u16string encoding = track.bitstream_detail ? (track.encoding == 1 ? u"FM " : u"MFM")
                                      : fm && mfm                 ? u"FM+MFM"
                                      : fm                        ? u"FM "
                                                                  : u"MFM";
            std::u16string head = u"  slot " + decimal(t) + u" (c" + decimal(t / heads) + u" h" + decimal(t % heads) +
                                  u") " + encoding + u" " + decimal(sectors.size()) + u":";
            std::u16string text = head;
            const std::u16string indent(head.size(), u' ');
            for (std::size_t k = 0; k < sectors.size(); ++k) {
                if (k > 0 && k % IDS_PER_LINE == 0) {
                    line(text);
                    text = indent;
                }
                text += u"  " + sector_text(sectors[k].info, sectors[k].fill, sectors[k].fill_byte);
            }
            line(text);
        }
        if (!stopped.empty()) line(stopped);
    }
    if (readable) line(u"  total: " + counts_text(counts));
    return readable;
}

}  // namespace

int run_listing(const CommandOptions& options, const std::vector<std::u16string_view>& files) {
    int exit_code = 0;
    auto fail = [&](std::uint32_t entry) {
        if (!options.silent) print_message(entry);
        exit_code = 3;
    };
    for (std::u16string_view name : files) {
        line(std::u16string(name) + u":");
        std::optional<std::u16string> path = platform::full_path(name);
        if (!path) {
            fail(ENTRY_OPEN_FAILED);
            continue;
        }
        DiskImagePtr image;
        std::vector<ReaderAttempt> trace;
        const ResultCode r = open_image(reader_table(), open_input_stream, 0, *path, true, image, &trace);
        if (r == RESULT_OPEN_FAILED) {
            fail(ENTRY_OPEN_FAILED);
            line(u"  " + platform::last_open_error());
            continue;
        }
        if (r != RESULT_OK || !image) {
            fail(ENTRY_NOT_RECOGNISED);
            line(u"  not recognised; every reader, in the order tried:");
            print_reader_trace(trace, [](std::u16string_view text) { line(u"  " + std::u16string(text)); });
            continue;
        }
        if (options.entry_given) {
            const ResultCode s = guard_no_memory([&] { return image->select_entry(options.entry_number); });
            if (s != RESULT_OK) {
                fail(ENTRY_NOT_RECOGNISED);
                line(u"  no entry " + decimal(options.entry_number) + u" that can be read; it holds " +
                     decimal(image->entry_count()));
                continue;
            }
        }
        if (!show_image(*image, *trace.back().row)) fail(ENTRY_NOT_RECOGNISED);
    }
    return exit_code;
}

}  // namespace zota
