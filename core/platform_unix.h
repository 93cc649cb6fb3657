// What the POSIX layer and the WebAssembly one have in common, for those two
// alone (core/platform_posix.cpp, core/platform_web.cpp): the runtime's C
// library answers alike there for paths, files, times and the reasons of
// failures. What each does its own way (text's encoding, signals, positioned
// transfers) stays in its own file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zota::platform::unix_common {

// The errno of the last failed open or creation, and of the last failed write
// to a pipe, terminal or device, as last_open_error and last_write_error say
// them. Per thread.
void note_open_error(int error);
void note_write_error(int error);
int write_errno();

// The permissions of a new file (without its umask's bits), per layer.
unsigned new_file_mode();

// What OutputFile::begin does before the temporary is made: checks the name,
// opens an existing file that is not a regular one as it is, and otherwise says
// where the temporary goes and with what permissions. The layer then makes it
// (the POSIX one with its signals held off).
struct OutputPlan {
    int in_place = -1;      // an open descriptor to write front to back, or -1
    std::string target;     // the file the temporary replaces on commit
    std::string temporary;  // a mkostemp template beside it
    unsigned mode = 0;      // for the temporary: the old file's, or new_file_mode()
};
// False (with note_open_error) when nothing can be written there.
bool plan_output(std::u16string_view path, OutputPlan& plan);

// An offset and length that off_t holds.
bool valid_range(std::uint64_t offset, std::uint32_t length);

}  // namespace zota::platform::unix_common
