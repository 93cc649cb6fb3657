// One conversion over memory: the input's files as bytes in, the output image as
// bytes out, or a refusal with its reason. The command line converts through it
// (its files read once into memory, the image written once it reads back equal),
// and so does the browser page; it makes no call to the operating system.
//
// What it does, in order:
//   1. opens the input by its name with the reader its extension names, else
//      every reader in the probing order, each reading the bytes given (a file
//      set, such as an index file with its .DAT or a KryoFlux stream set, is
//      every file of it, each by the name the readers look it up by);
//   2. selects the entry asked for;
//   3. checks that the target holds the disk (the type's own check, and the
//      writer row's capacity);
//   4. writes the image into a buffer in memory;
//   5. opens that buffer with the target container's own reader and compares it
//      with the source in everything the container keeps; an image that would
//      differ is refused (exit 3, entry 18) and no byte of it is handed out.
//
// Exit codes and catalog entries are the command line's: 0 with entry 20 (done)
// or 15 (the input asked to stop), 3 with entry 16 (the input cannot be opened),
// 17 (not recognised, or no such entry) or 18 (the target cannot hold the disk),
// 5 with entry 19 (writing failed, out of memory). With `verbose`, `told` says
// why in English lines and `summary` what was written and what the target could
// not keep; without it, `told` holds only what the catalog's entry alone would
// leave unsaid (what a damaged input misses), to be shown all the same.
//
// A damaged input (a file cut short) is refused with entry 17, saying what is
// missing, unless `salvage` is set: then what can be read of it is converted.
//
// Example (the page's use):
//
//   InputFile file{u"disk.hdm", {bytes, size}};
//   ConversionRequest request;
//   request.files = {&file, 1};
//   request.input_path = u"disk.hdm";
//   request.output_path = u"disk.d88";
//   request.output_type = 1;  // writer_row(1): D88
//   request.verbose = true;
//   ConversionOutcome outcome = convert(request);
//   if (outcome.exit_code == 0) save(outcome.bytes); else show(outcome.told);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "core/disk_image.h"
#include "core/file_stream.h"
#include "core/raw_image.h"

namespace zota {

// One file of the input, by the name a reader asks for it (the input's own
// name, "NAME.DAT" beside "NAME.2HD", "NAMEcc.s.raw" of a stream set). The bytes
// stay the caller's and must outlive the call.
struct InputFile {
    std::u16string name;
    std::span<const std::uint8_t> bytes;
};

struct ConversionOutcome;

struct ConversionRequest {
    // The input's files; a name not among them does not exist (unless open_more
    // opens it).
    std::span<const InputFile> files;
    // The input's name: the file the readers open first. Its extension picks the
    // reader tried first; raw images take their layout from it too.
    std::u16string input_path;
    // The input as messages name it (the user's spelling); empty: input_path.
    std::u16string input_label;
    // The output's name: its extension tells a raw image's reader the layout when
    // the image is read back. Empty: an output without a name (standard output).
    std::u16string output_path;
    // The output as messages name it; empty: output_path.
    std::u16string output_label;

    std::uint32_t output_type = 0;  // a row of writer_row (0 raw ... 9 IMD)
    ToldLayout told;                // -GEOMETRY, -DENSITY: the layout of headerless data
    bool entry_given = false;       // -ENTRYNO n: the disk of a multi-disk file
    std::uint32_t entry_number = 0;
    bool verbose = false;           // fill told and summary
    bool salvage = false;           // -SALVAGE: convert what can be read of a damaged input

    // Flux captures decode their tracks on this many threads at once (1: on the
    // caller's thread only, as a build without threads must).
    std::uint32_t decode_threads = 1;
    // Called as a flux capture's tracks are decoded: (tracks done, tracks in
    // all); from the decoding threads, one call at a time.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;

    // The command line's hooks; the page leaves them empty.
    // Opens a file that `files` does not hold (0 done, -1 no such file, 1 stop),
    // as the command line reads its files: whole into memory, once.
    std::function<int(std::u16string_view name, FileStreamPtr& out)> open_more;
    // Called once the input is open, before its entry is selected: false stops the
    // conversion with what it put in the outcome (an output that would replace
    // a file the input reads).
    std::function<bool(DiskImage& image, ConversionOutcome& outcome)> opened;
    // Makes the stream the image is written into, once the checks passed; null
    // with the outcome filled when it cannot. Empty: a buffer in memory, handed
    // out in outcome.bytes.
    std::function<OutputStreamPtr(ConversionOutcome& outcome)> create_output;
};

struct ConversionOutcome {
    int exit_code = 0;
    std::uint32_t entry = 0;                      // catalog entry to show
    std::optional<std::u16string> entry_argument;  // for an entry that takes one
    std::vector<std::u16string> told;     // what happened, line by line (see above)
    std::vector<std::u16string> summary;  // with verbose, on success: what was written, what was not kept
    // On success, without verbose too: how many sectors of the source hold an
    // error status, one line per track that has any, and what the target keeps
    // of it; of a salvaged input, where a raw target moved sectors up. Damage is
    // never silent; the command line's -STRICT exits 4 on it and on a salvaged input.
    std::vector<std::u16string> damage;
    bool damaged = false;
    ByteBuffer bytes;                     // the image, when written to memory
    OutputStreamPtr output;               // the image, when create_output made its stream
};

ConversionOutcome convert(const ConversionRequest& request);

}  // namespace zota
