// In-memory files for reader and writer tests, reached through an OpenCallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "core/file_stream.h"

namespace zota::test {

using Bytes = std::vector<std::uint8_t>;

class MemoryStream final : public FileStream {
public:
    explicit MemoryStream(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override;
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override;
    bool close() override { return true; }
    bool size(std::uint64_t& out) override;
    // In place, as a file read whole into memory shows itself to its reader.
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override;

private:
    std::shared_ptr<Bytes> bytes_;
};

// A set of named files. open_callback() with user_data() opens them.
class MemoryFiles {
public:
    void put(const std::u16string& path, Bytes bytes) { files_[path] = std::make_shared<Bytes>(std::move(bytes)); }
    const Bytes* get(const std::u16string& path) const;
    std::uint64_t user_data() { return reinterpret_cast<std::uintptr_t>(this); }
    static OpenCallback open_callback();

private:
    std::map<std::u16string, std::shared_ptr<Bytes>> files_;
};

// Opens one in-memory file with the given reader.
ResultCode open_bytes(ReaderFunction reader, const Bytes& bytes, DiskImagePtr& out,
                      const std::u16string& name = u"disk.img");

// An open callback whose streams read the file as it is at each read (no read-ahead
// window), for tests that change a file under an open image.
int open_uncached_stream(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t user_data);

// Runs a writer into a memory stream; the bytes written land in out.
ResultCode write_to_memory(WriterFunction writer, DiskImage& source, Bytes& out);

// The system's directory separator, as a test spells paths.
#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// A name as a test spells it (bytes; on Windows UTF-8, where a byte that does
// not decode stands for the lone surrogate U+DC80..U+DCFF, as the program's own
// conversion has it) in the form the system takes.
std::filesystem::path native_path(const std::string& name);

// A real file in a fresh temporary directory, removed with it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + path_separator + name; }
    void write(const std::string& name, const Bytes& bytes) const;
    void write_text(const std::string& name, const std::string& text) const;
    Bytes read(const std::string& name) const;
    // The bytes of any file; empty when it cannot be read.
    static Bytes read_path(const std::string& path);
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

std::u16string u16(const std::string& ascii);

}  // namespace zota::test
