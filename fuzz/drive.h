// Everything a conversion can ask of an image, asked of whatever a fuzz input
// opens as, with the promises of the image interface checked on the way.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/disk_image.h"
#include "fuzz/target.h"

namespace zota::fuzz {

// Ends the run on a broken promise; libFuzzer keeps the input as a crash.
[[noreturn]] void broken(const char* what, const char* file, int line);

#define ZOTA_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::zota::fuzz::broken(#condition, __FILE__, __LINE__))

// Every extension a row of the program's reader table lists.
std::span<const std::u16string_view> reader_extensions();

// The one file "disk.<ext>", ext one of the extensions given, chosen by the
// input's last byte (bit 7 set: in capitals), or none for the index past them.
void single_file(std::span<const std::uint8_t> input, std::span<const std::u16string_view> extensions,
                 bool allow_no_extension, InputFiles& out);

// Opens files[0] with the reader and drives the image if it opened.
void open_and_drive(ReaderFunction reader, const InputFiles& files);

// The same through format selection over the program's reader table.
void select_and_drive(const InputFiles& files);

// Opens files[0] by format selection over the program's reader table.
ResultCode select(const InputFiles& files, DiskImagePtr& out);

// Disk, every track, sector description, fill and read (into exactly sized
// buffers, and one byte short), the linear view in odd pieces, the comment, the
// entries (their count, the one described, every one select_entry offers), and
// every writer whose checks the image passes into memory.
void drive_image(DiskImage& image);

}  // namespace zota::fuzz
