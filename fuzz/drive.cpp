#include "fuzz/drive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/format_selection.h"
#include "core/memory_stream.h"
#include "core/sector_walk.h"
#include "formats/registry.h"
#include "support/linear_view.h"

namespace zota::fuzz {

namespace {

int open_input(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) {
    const auto* files = reinterpret_cast<const InputFiles*>(static_cast<std::uintptr_t>(user_data));
    for (const InputFile& file : *files)
        if (file.path == path) {
            out = memory_input_stream(file.bytes);
            return 0;
        }
    return -1;
}

std::uint64_t user_data_of(const InputFiles& files) { return reinterpret_cast<std::uintptr_t>(&files); }

// Heap buffers of exactly the size asked, so that a write past the end is caught.
using Buffer = std::vector<std::uint8_t>;

void drive_sector(DiskImage& image, std::uint32_t t, std::uint32_t s, Buffer& large, std::uint64_t& present_bytes) {
    SectorInfo info;
    image.get_sector_info(t, s, info);
    std::uint8_t fill_flag = 0, fill_byte = 0;
    image.get_sector_fill(t, s, fill_flag, fill_byte);

    // What writers pass.
    const ResultCode r = image.read_sector(t, s, large);
    if (info.absent) return;
    present_bytes += info.size;
    if (info.size > MAX_SECTOR_SIZE) {
        ZOTA_FUZZ_CHECK(r != RESULT_OK);
        return;
    }
    // Bytes shown in place are what the read gives, where a reader uses them.
    if (const std::span<const std::uint8_t> held = image.sector_data(t, s); !held.empty() && held.size() == info.size)
        ZOTA_FUZZ_CHECK(r == RESULT_OK && std::equal(held.begin(), held.end(), large.begin()));
    Buffer exact(info.size);
    ZOTA_FUZZ_CHECK(image.read_sector(t, s, exact) == r);
    if (r == RESULT_OK) ZOTA_FUZZ_CHECK(std::equal(exact.begin(), exact.end(), large.begin()));
    if (info.size > 0) {
        Buffer short_by_one(info.size - 1);
        ZOTA_FUZZ_CHECK(image.read_sector(t, s, short_by_one) != RESULT_OK);
    }
}

// Slots past the ends answer "absent" and reads of them fail.
void check_outside(DiskImage& image, std::uint32_t t, std::uint32_t s, Buffer& large) {
    SectorInfo info;
    image.get_sector_info(t, s, info);
    ZOTA_FUZZ_CHECK(info.absent);
    std::uint8_t fill_flag = 0, fill_byte = 0;
    image.get_sector_fill(t, s, fill_flag, fill_byte);
    ZOTA_FUZZ_CHECK(image.read_sector(t, s, large) != RESULT_OK);
}

// The whole view in pieces of odd sizes, each read again as two halves: a piece
// must come out the same whichever way the view is cut.
void drive_linear_view(DiskImage& image) {
    constexpr std::uint32_t PIECES[] = {1, 3, 127, 4093, 65537, 509, 16383};
    const std::uint64_t total = image.linear_size();
    Buffer piece, halves;
    // The view shown in place, where it is, is what the pieces read.
    const std::uint8_t* held = image.linear_data();
    std::size_t k = 0;
    for (std::uint64_t at = 0; at < total; ++k) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(PIECES[k % std::size(PIECES)], total - at));
        piece.assign(n, 0);
        const ResultCode whole = image.read_linear(at, piece);
        if (held) ZOTA_FUZZ_CHECK(whole == RESULT_OK && std::equal(piece.begin(), piece.end(), held + at));
        if (whole == RESULT_OK && n > 1) {
            halves.assign(n, 0);
            const std::uint32_t first = n / 2;
            const bool ok = image.read_linear(at, std::span(halves.data(), first)) == RESULT_OK &&
                            image.read_linear(at + first, std::span(halves.data() + first, n - first)) == RESULT_OK;
            ZOTA_FUZZ_CHECK(ok && halves == piece);
        }
        at += n;
    }
    Buffer none;
    ZOTA_FUZZ_CHECK(image.read_linear(total, none) == RESULT_OK);
}

void drive_comment(DiskImage& image) {
    for (std::uint32_t capacity : {0u, 1u, 16u, 17u, 255u, 4096u}) {
        Buffer comment(capacity);
        std::uint32_t length = 0;
        if (image.get_comment(comment.data(), capacity, length)) ZOTA_FUZZ_CHECK(length <= capacity);
    }
}

// Every writer the driver would let write this source, as the driver calls it.
void drive_writers(DiskImage& image) {
    for (std::uint32_t type = 0; type < writer_count(); ++type) {
        const WriterRow& row = writer_row(type);
        if (!row.write) continue;
        if (row.check && !row.check(image)) continue;
        if (!source_fits(image, row.capacity)) continue;
        // It grows as written, so an output out of proportion to its input shows
        // as an allocation over the fuzzer's limit.
        MemoryOutputStream out;
        (void)guard_no_memory([&] { return row.write(out, image); });
    }
}

void drive_entry(DiskImage& image) {
    DiskInfo disk;
    image.get_disk_info(disk);
    (void)image.get_geometry();
    (void)image.reserved();
    (void)image.data_file_path();
    (void)image.other_file_paths();
    (void)image.slot_heads();
    std::vector<ImageWarning> warnings;
    image.check_integrity(warnings);
    ZOTA_FUZZ_CHECK(image.entry_count() >= 1 && image.selected_entry() < image.entry_count());

    Buffer large(MAX_SECTOR_SIZE);  // what writers pass, reused as they reuse theirs
    std::uint64_t present_bytes = 0;
    for (std::uint32_t t = 0; t < disk.track_count; ++t) {
        TrackInfo track;
        image.get_track_info(t, track);
        TrackCapture capture;
        (void)image.get_track_capture(t, capture);
        if (!track.absent)
            for (std::uint32_t s = 0; s < track.sector_count; ++s) drive_sector(image, t, s, large, present_bytes);
        check_outside(image, t, track.sector_count, large);
    }
    TrackInfo past;
    image.get_track_info(disk.track_count, past);
    ZOTA_FUZZ_CHECK(past.absent);
    check_outside(image, disk.track_count, 0, large);
    check_outside(image, 0xFFFFFFFFu, 0xFFFFFFFFu, large);

    // The linear view is the data of every present sector, in the view's order.
    ZOTA_FUZZ_CHECK(image.linear_size() == present_bytes);
    ZOTA_FUZZ_CHECK(test::linear_view_mismatch(image).empty());
    drive_linear_view(image);
    drive_comment(image);
    drive_writers(image);
}

}  // namespace

void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
    std::abort();
}

std::span<const std::u16string_view> reader_extensions() {
    static const std::vector<std::u16string_view> all = [] {
        std::vector<std::u16string_view> out;
        for (const ReaderRow& row : reader_table()) out.insert(out.end(), row.extensions.begin(), row.extensions.end());
        return out;
    }();
    return all;
}

void single_file(std::span<const std::uint8_t> input, std::span<const std::u16string_view> extensions,
                 bool allow_no_extension, InputFiles& out) {
    const std::size_t choices = extensions.size() + (allow_no_extension ? 1 : 0);
    std::u16string path = u"disk";
    if (choices > 0) {
        const std::uint8_t last = input.empty() ? 0 : input.back();
        const std::size_t pick = (last & 0x7F) % choices;
        if (pick < extensions.size()) {
            std::u16string ext(extensions[pick]);
            if (last & 0x80)
                for (char16_t& c : ext)
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
            path += u'.';
            path += ext;
        }
    }
    out.push_back(InputFile{std::move(path), input});
}

void open_and_drive(ReaderFunction reader, const InputFiles& files) {
    DiskImagePtr image;
    const ResultCode r = reader(open_input, user_data_of(files), files.front().path, true, image);
    ZOTA_FUZZ_CHECK((r == RESULT_OK) == (image != nullptr));
    if (image) drive_image(*image);
}

void select_and_drive(const InputFiles& files) {
    DiskImagePtr image;
    std::vector<ReaderAttempt> trace;
    const ResultCode r =
        open_image(reader_table(), open_input, user_data_of(files), files.front().path, true, image, &trace);
    ZOTA_FUZZ_CHECK((r == RESULT_OK) == (image != nullptr));
    // The search ends with the answer of the last reader asked, or with none.
    if (r != RESULT_NO_MATCH) ZOTA_FUZZ_CHECK(!trace.empty() && trace.back().result == r);
    if (image) drive_image(*image);
}

ResultCode select(const InputFiles& files, DiskImagePtr& out) {
    return open_image(reader_table(), open_input, user_data_of(files), files.front().path, true, out);
}

void drive_image(DiskImage& image) {
    drive_entry(image);
    // Entries past the first of a multi-disk file, then a few no file can have, then
    // back to the first, which is driven again when the image had moved away from
    // it. A refused selection leaves the image answering.
    bool moved = false;
    for (std::uint32_t entry = 1; entry <= 33; ++entry)
        if (guard_no_memory([&] { return image.select_entry(entry); }) == RESULT_OK) {
            ZOTA_FUZZ_CHECK(image.selected_entry() == entry);
            moved = true;
            drive_entry(image);
        }
    for (std::uint32_t entry : {0x7FFFFFFFu, 0xFFFFFFFFu, 0u})
        (void)guard_no_memory([&] { return image.select_entry(entry); });
    if (moved) {
        drive_entry(image);
    } else {
        DiskInfo disk;
        image.get_disk_info(disk);
        TrackInfo track;
        image.get_track_info(0, track);
        SectorInfo sector;
        image.get_sector_info(0, 0, sector);
        (void)image.linear_size();
    }
}

}  // namespace zota::fuzz
