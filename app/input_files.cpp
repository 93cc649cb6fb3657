#include "app/input_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "base/byte_buffer.h"

namespace zota {

struct InputFiles::File {
    std::u16string path;
    // Positioned reads, so that threads may read at once. Kept open only for a
    // file too large to keep: a stream set's hundred files are opened as they are
    // read, so that a batch of sets stays within the descriptors a process has.
    FileStreamPtr file;
    std::uint64_t size = 0;
    std::mutex lock;               // while the bytes are read in
    std::atomic<bool> kept{false};  // bytes holds the file
    ByteBuffer bytes;
};

namespace {

class KeptStream final : public FileStream {
public:
    explicit KeptStream(InputFiles::File& file) : file_(file) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        InputFiles::File& f = file_;
        if (offset > f.size || length > f.size - offset) return false;
        if (f.file) return f.file->read_at(offset, length, dest);
        // The whole file, asked for once (a stream file of a flux set), needs no
        // copy of its own.
        if (!f.kept.load(std::memory_order_acquire) && offset == 0 && length == f.size)
            return read_fresh(0, length, dest);
        const Kept k = keep();
        if (k == Kept::FAILED) return false;
        if (k == Kept::NO_ROOM) return read_fresh(offset, length, dest);
        if (length) std::memcpy(dest, f.bytes.data() + offset, length);
        return true;
    }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        InputFiles::File& f = file_;
        if (offset > f.size || length > f.size - offset || f.file || keep() != Kept::YES) return nullptr;
        return f.bytes.data() + offset;
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = file_.size;
        return true;
    }

private:
    enum class Kept { YES, NO_ROOM, FAILED };
    // The file read whole into memory, once.
    Kept keep() {
        InputFiles::File& f = file_;
        if (f.kept.load(std::memory_order_acquire)) return Kept::YES;
        std::lock_guard<std::mutex> hold(f.lock);
        if (f.kept.load(std::memory_order_relaxed)) return Kept::YES;
        try {
            f.bytes.resize(static_cast<std::size_t>(f.size));
        } catch (const std::exception&) {
            return Kept::NO_ROOM;
        }
        if (f.size && !read_fresh(0, static_cast<std::uint32_t>(f.size), f.bytes.data())) return Kept::FAILED;
        f.kept.store(true, std::memory_order_release);
        return Kept::YES;
    }

    // From the file as it is now: one that changed size since it was opened no
    // longer reads.
    bool read_fresh(std::uint64_t offset, std::uint32_t length, void* dest) {
        FileStreamPtr now = open_positional_stream(file_.path);
        std::uint64_t size = 0;
        return now && now->size(size) && size == file_.size && now->read_at(offset, length, dest);
    }

    InputFiles::File& file_;
};

}  // namespace

InputFiles::InputFiles() = default;
InputFiles::~InputFiles() = default;

int InputFiles::open(std::u16string_view path, FileStreamPtr& out) {
    std::lock_guard<std::mutex> hold(lock_);
    File* found = nullptr;
    for (const std::unique_ptr<File>& f : files_)
        if (f->path == path) found = f.get();
    if (!found) {
        auto f = std::make_unique<File>();
        f->path = std::u16string(path);
        f->file = open_positional_stream(path);
        if (!f->file || !f->file->size(f->size)) return -1;
        if (f->size <= MAX_IN_MEMORY) f->file.reset();
        files_.push_back(std::move(f));
        found = files_.back().get();
    }
    out.reset(new (std::nothrow) KeptStream(*found));
    return out ? 0 : -1;
}

int InputFiles::callback(std::u16string_view path, bool, FileStreamPtr& out, std::uint64_t user_data) {
    return reinterpret_cast<InputFiles*>(static_cast<std::uintptr_t>(user_data))->open(path, out);
}

std::uint32_t decode_threads(const CommandOptions& options) {
    if (options.decode_threads) return options.decode_threads;
    if (options.jobs) return options.jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace zota
