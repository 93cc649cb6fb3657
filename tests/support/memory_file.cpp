/*
 * Gives tests files in memory and in temporary directories. MemoryFiles maps names to shared byte
 * buffers, and its callback hands out a MemoryStream on the buffer found, so writes through a
 * stream show up in the set and in other streams on that buffer. open_bytes and write_to_memory
 * run a reader or a writer over such streams. TempDir makes a real directory, passes names through
 * native_path for each access and deletes the directory when destroyed.
 */
#include "support/memory_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zota::test {

bool MemoryStream::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    // Subtracting instead of adding offset and length keeps a huge offset from wrapping around. A
    // read that would pass the end fails whole; zero bytes at the very end succeed.
    if (offset > bytes_->size() || length > bytes_->size() - offset) return false;
    if (length) std::memcpy(dest, bytes_->data() + offset, length);
    return true;
}

bool MemoryStream::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    // A write may end at 4 GiB exactly but not beyond. One that starts past the end fills the gap
    // with zeros: 4 bytes at offset 20 of a 10-byte file make it 24 bytes long.
    if (offset + length > (1ull << 32)) return false;
    if (bytes_->size() < offset + length) bytes_->resize(offset + length);
    if (length) std::memcpy(bytes_->data() + offset, src, length);
    return true;
}

// The pointer holds only until the buffer grows, since resizing in write_at may move the bytes.
const std::uint8_t* MemoryStream::view(std::uint64_t offset, std::uint32_t length) {
    if (offset > bytes_->size() || length > bytes_->size() - offset) return nullptr;
    return bytes_->data() + offset;
}

bool MemoryStream::size(std::uint64_t& out) {
    out = bytes_->size();
    return true;
}

const Bytes* MemoryFiles::get(const std::u16string& path) const {
    auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second.get();
}

OpenCallback MemoryFiles::open_callback() {
    // The lambda captures nothing; the set arrives as an address in user_data, so the MemoryFiles
    // object must stay in place while the callback is in use. The read-only flag is ignored.
    return [](std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) -> int {
        auto* self = reinterpret_cast<MemoryFiles*>(static_cast<std::uintptr_t>(user_data));
        auto it = self->files_.find(std::u16string(path));
        if (it == self->files_.end()) return -1;
        out = std::make_unique<MemoryStream>(it->second);
        return 0;
    };
}

ResultCode open_bytes(ReaderFunction reader, const Bytes& bytes, DiskImagePtr& out, const std::u16string& name) {
    static MemoryFiles files;  // images keep their stream, which shares the bytes
    // Putting a name again installs a new buffer, so images opened earlier under that name keep
    // their own bytes.
    files.put(name, bytes);
    return reader(MemoryFiles::open_callback(), files.user_data(), name, true, out);
}

int open_uncached_stream(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t) {
    // A read-write stream has no read-ahead: what it reads is what the file holds.
    out = open_file_stream(path, /*read_only=*/false);
    return out ? 0 : -1;
}

ResultCode write_to_memory(WriterFunction writer, DiskImage& source, Bytes& out) {
    auto bytes = std::make_shared<Bytes>();
    MemoryStream stream(bytes);
    ResultCode r = writer(stream, source);
    // Copied whatever the writer returned, so after a failure out holds what had been written by
    // then.
    out = *bytes;
    return r;
}

#ifdef _WIN32
// Bytes of the UTF-8 sequence a lead byte starts; 0 for a byte that starts none.
static std::size_t utf8_length(unsigned char b) {
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF, so they start nothing.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

std::filesystem::path native_path(const std::string& name) {
    std::wstring out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        std::size_t n = utf8_length(b);
        std::uint32_t value = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < n; ++k) {
            // Past the end of the name a zero stands in, which is no continuation byte, so a
            // cut-off sequence counts as undecodable.
            const auto c = i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0;
            if ((c & 0xC0) != 0x80) {
                n = 0;
                break;
            }
            value = (value << 6) | (c & 0x3F);
        }
        const bool shortest = n == 1 || (n == 2 && value >= 0x80) || (n == 3 && value >= 0x800) ||
                              (n == 4 && value >= 0x10000 && value <= 0x10FFFF);
        // Overlong forms, encoded surrogates and broken sequences turn only their first byte into
        // a lone surrogate, 0xE9 into U+DCE9; decoding resumes at the very next byte.
        if (n == 0 || !shortest || (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(0xDC00 + b));
            ++i;
            continue;
        }
        // Windows wide characters are 16 bits, so higher values need a pair: U+1F600 becomes
        // 0xD83D, 0xDE00.
        if (value >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(value));
        }
        i += n;
    }
    return std::filesystem::path(out);
}

static std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
#else
std::filesystem::path native_path(const std::string& name) { return std::filesystem::path(name); }

static std::string utf8_of(const std::filesystem::path& path) { return path.string(); }
#endif

TempDir::TempDir() {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device random;
    const auto clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The attempt number varies the clock's share on each try; the 64 bits are then folded
        // into eight hex digits.
        const std::uint64_t x = (static_cast<std::uint64_t>(random()) << 32) ^ random() ^ (clock * (attempt + 1));
        char name[32];
        std::snprintf(name, sizeof name, "zota-test-%08x", static_cast<unsigned>(x ^ (x >> 32)));
        std::error_code ec;
        // create_directory is false for a name that exists: another one is tried.
        if (fs::create_directory(base / name, ec)) {
            fs::permissions(base / name, fs::perms::owner_all, ec);
            path_ = utf8_of(base / name);
            return;
        }
        // An error, unlike a name already taken, would not go away with another name.
        if (ec) break;
    }
    throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(native_path(path_), ec);
}

void TempDir::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream f(native_path(file(name)), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::write_text(const std::string& name, const std::string& text) const {
    std::ofstream f(native_path(file(name)), std::ios::binary | std::ios::trunc);
    f << text;
}

Bytes TempDir::read(const std::string& name) const { return read_path(file(name)); }

Bytes TempDir::read_path(const std::string& path) {
    std::ifstream f(native_path(path), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; a failed lookup
    // counts as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(native_path(file(name)), ec));
}

// Widens byte by byte, which is right for ASCII only.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace zota::test
