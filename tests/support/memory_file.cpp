#include "support/memory_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zota::test {

bool MemoryStream::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (offset > bytes_->size() || length > bytes_->size() - offset) return false;
    if (length) std::memcpy(dest, bytes_->data() + offset, length);
    return true;
}

bool MemoryStream::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    if (offset + length > (1ull << 32)) return false;
    if (bytes_->size() < offset + length) bytes_->resize(offset + length);
    if (length) std::memcpy(bytes_->data() + offset, src, length);
    return true;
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
    out = *bytes;
    return r;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zota-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempDir::write_text(const std::string& name, const std::string& text) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f << text;
}

Bytes TempDir::read(const std::string& name) const { return read_path(file(name)); }

Bytes TempDir::read_path(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
    struct stat st {};
    return ::lstat(file(name).c_str(), &st) == 0;
}

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace zota::test
