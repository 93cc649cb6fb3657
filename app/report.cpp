#include "app/report.h"

#include "app/catalog.h"
#include "core/platform.h"
#include "formats/registry.h"

namespace zota {

std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::u16string decimal(std::uint64_t value) { return ascii(std::to_string(value)); }

std::u16string container_name(const ReaderRow& row) { return ascii(row.title ? row.title : row.name); }

std::u16string_view output_type_name(std::uint32_t type) { return writer_row(type).name; }

bool parse_output_type(std::u16string_view text, std::uint32_t& type) {
    for (std::uint32_t t = 0; !writer_row(t).name.empty(); ++t)
        if (extension_equals(text, writer_row(t).name)) {
            type = t;
            return true;
        }
    return false;
}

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
        case REFUSED_UNSPECIFIED:
            break;
    }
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
        default:
            return u"not given";
    }
}

void DiskCounts::add(const SectorInfo& sector) {
    ++sectors;
    bytes += sector.size;
    if (sector.deleted) ++deleted;
    if (sector.status != STATUS_OK && sector.status != STATUS_DELETED) ++with_error;
}

DiskCounts count_disk(DiskImage& image) {
    DiskCounts counts;
    DiskInfo disk;
    image.get_disk_info(disk);
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        if (track.absent) continue;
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

std::u16string counts_text(const DiskCounts& c) {
    return decimal(c.tracks) + u" tracks, " + decimal(c.sectors) + u" sectors, " + decimal(c.bytes) + u" bytes, " +
           decimal(c.deleted) + u" deleted, " + decimal(c.with_error) + u" with error status";
}

void print_verbose(std::u16string_view text) {
    std::u16string line = u"zota: ";
    line.append(text);
    line.push_back(u'\n');
    platform::write_stderr(line);
}

void print_reader_trace(const std::vector<ReaderAttempt>& trace, void (*print)(std::u16string_view)) {
    for (const ReaderAttempt& a : trace)
        print(u"  " + container_name(*a.row) + u": " + refusal_phrase(a.result, a.reason));
}

}  // namespace zota
