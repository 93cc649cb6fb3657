#include "core/file_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/memory_stream.h"
#include "core/platform.h"

namespace zota {

namespace {

// Readers ask for many small pieces in file order (a header, then each sector);
// one cached window turns them into a few large reads.
class ReadWindow {
public:
    static constexpr std::uint32_t SIZE = 65536;
    // A read this large that the window does not hold goes to the file at its own
    // size: a whole window in its place would be read again by the next one.
    static constexpr std::uint32_t DIRECT = 4096;

    ReadWindow() : bytes_(new (std::nothrow) std::uint8_t[SIZE]) {}

    template <class File>
    bool read_at(File& file, std::uint64_t offset, std::uint32_t length, void* dest) {
        if (!bytes_ || length >= SIZE) return file.read_at(offset, length, dest);
        if (!(offset >= start_ && offset - start_ <= filled_ && length <= filled_ - (offset - start_))) {
            if (length >= DIRECT) return file.read_at(offset, length, dest);
            if (!known_size_ && !(known_size_ = file.size(file_size_))) return file.read_at(offset, length, dest);
            if (offset > file_size_ || length > file_size_ - offset) return false;
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(SIZE, file_size_ - offset));
            filled_ = 0;
            if (!file.read_at(offset, n, bytes_.get())) return file.read_at(offset, length, dest);
            start_ = offset;
            filled_ = n;
        }
        if (length) std::memcpy(dest, bytes_.get() + (offset - start_), length);
        return true;
    }
    void forget() { filled_ = 0; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t start_ = 0;
    std::uint32_t filled_ = 0;
    bool known_size_ = false;
    std::uint64_t file_size_ = 0;
};

class NativeFileStream final : public FileStream {
public:
    NativeFileStream(platform::NativeFile file, bool read_only) : file_(std::move(file)) {
        if (read_only) window_.reset(new (std::nothrow) ReadWindow);
    }
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        return window_ ? window_->read_at(file_, offset, length, dest) : file_.read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        if (window_) window_->forget();
        return file_.write_at(offset, length, src);
    }
    bool close() override { return file_.close(); }
    bool size(std::uint64_t& out) override { return file_.size(out); }

private:
    platform::NativeFile file_;
    std::unique_ptr<ReadWindow> window_;
};

// Writers write small pieces in file order (a sector header, its data) and go
// back to complete a header; what falls in one run is gathered and written in
// large pieces. Any other access writes the run out first. Only an image too
// large for memory is written this way.
class GatheredFile {
public:
    static constexpr std::uint32_t SIZE = 262144;

    explicit GatheredFile(platform::NativeFile& file) : file_(file), bytes_(new (std::nothrow) std::uint8_t[SIZE]) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
        return flush() && file_.read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
        if (bytes_ && length < SIZE) {
            // Appending, or going back to complete a header inside the gathered run.
            if (pending_ > 0 && offset >= start_ && offset - start_ <= pending_ && length <= SIZE - (offset - start_)) {
                const auto at = static_cast<std::uint32_t>(offset - start_);
                std::memcpy(bytes_.get() + at, src, length);
                pending_ = std::max(pending_, at + length);
                return true;
            }
            if (!flush()) return false;
            std::memcpy(bytes_.get(), src, length);
            start_ = offset;
            pending_ = length;
            return true;
        }
        return flush() && file_.write_at(offset, length, src);
    }
    bool size(std::uint64_t& out) { return flush() && file_.size(out); }
    bool flush() {
        if (pending_ == 0) return true;
        const std::uint32_t n = pending_;
        pending_ = 0;
        return file_.write_at(start_, n, bytes_.get());
    }
    void drop() { pending_ = 0; }

private:
    platform::NativeFile& file_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t start_ = 0;
    std::uint32_t pending_ = 0;
};

// The output of a conversion: the image built in memory, read back there, then
// sent to the file in one write on commit. A regular file's image that outgrows
// the memory limit moves to its temporary, and goes on there.
class FileOutputStream final : public OutputStream {
public:
    FileOutputStream(std::unique_ptr<platform::OutputFile> output, OutputBuffering buffering)
        : output_(std::move(output)),
          memory_(std::move(buffering.room),
                  output_->has_temporary() ? buffering.memory_limit : MemoryOutputStream::MAX_IMAGE) {}

    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        return gathered_ ? gathered_->read_at(offset, length, dest) : memory_.read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        if (gathered_) return gathered_->write_at(offset, length, src);
        if (memory_.write_at(offset, length, src)) return true;
        return output_->has_temporary() && move_to_file() && gathered_->write_at(offset, length, src);
    }
    // Closing without commit is giving up.
    bool close() override {
        if (gathered_) gathered_->drop();
        output_->abandon();
        return true;
    }
    bool size(std::uint64_t& out) override { return gathered_ ? gathered_->size(out) : memory_.size(out); }
    void expect_size(std::uint64_t size) override { memory_.expect_size(size); }
    // Past the memory's limit there is none: write_at moves the image to the file.
    std::uint8_t* room_at(std::uint64_t offset, std::uint32_t length) override {
        return gathered_ ? nullptr : memory_.room_at(offset, length);
    }
    bool finish() override { return !gathered_ || gathered_->flush(); }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        return gathered_ ? nullptr : memory_.view(offset, length);
    }
    bool write_out() override {
        if (gathered_ || written_out_) return true;
        const std::span<const std::uint8_t> bytes = memory_.bytes();
        // Nothing has been written to the file yet: its position is its start.
        if (!output_->file().append(bytes.data(), bytes.size())) {
            output_->abandon();
            return false;
        }
        written_out_ = true;
        return true;
    }
    bool commit() override {
        if (!write_out() || (gathered_ && !gathered_->flush())) {
            output_->abandon();
            return false;
        }
        return output_->commit();
    }
    ByteBuffer take_room() override { return memory_.take(); }

private:
    // The image so far to the temporary, where the rest of it goes; the memory
    // is given back.
    bool move_to_file() {
        const std::span<const std::uint8_t> bytes = memory_.bytes();
        platform::NativeFile& file = output_->file();
        for (std::size_t at = 0; at < bytes.size();) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
            if (!file.write_at(at, n, bytes.data() + at)) return false;
            at += n;
        }
        memory_.take();
        gathered_.reset(new (std::nothrow) GatheredFile(file));
        return gathered_ != nullptr;
    }

    std::unique_ptr<platform::OutputFile> output_;
    MemoryOutputStream memory_;
    std::unique_ptr<GatheredFile> gathered_;  // set once the image is in the temporary
    bool written_out_ = false;
};

// The read-back's view of an output being written: straight from memory where the
// output has its bytes there, else windowed reads; never a write.
class ReadBackStream final : public FileStream {
public:
    explicit ReadBackStream(OutputStream& written) : written_(written) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        if (const std::uint8_t* bytes = written_.view(offset, length)) {
            if (length) std::memcpy(dest, bytes, length);
            return true;
        }
        return window_.read_at(written_, offset, length, dest);
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override { return written_.size(out); }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        return written_.view(offset, length);
    }

private:
    OutputStream& written_;
    ReadWindow window_;
};

FileStreamPtr wrap(platform::NativeFile file, bool read_only) {
    if (!file.is_open()) return nullptr;
    return FileStreamPtr(new (std::nothrow) NativeFileStream(std::move(file), read_only));
}

}  // namespace

FileStreamPtr open_file_stream(std::u16string_view path, bool read_only) {
    return wrap(platform::NativeFile::open_existing(path, read_only), read_only);
}

FileStreamPtr open_positional_stream(std::u16string_view path) {
    return wrap(platform::NativeFile::open_existing(path, true), false);
}

FileStreamPtr create_file_stream(std::u16string_view path) {
    return wrap(platform::NativeFile::create(path), false);
}

OutputStreamPtr create_output_stream(std::u16string_view path, OutputBuffering buffering) {
    std::unique_ptr<platform::OutputFile> output(new (std::nothrow) platform::OutputFile);
    if (!output || !output->begin(path)) return nullptr;
    return OutputStreamPtr(new (std::nothrow) FileOutputStream(std::move(output), std::move(buffering)));
}

OutputStreamPtr create_standard_output_stream(OutputBuffering buffering) {
    std::unique_ptr<platform::OutputFile> output(new (std::nothrow) platform::OutputFile);
    if (!output || !output->begin_standard_output()) return nullptr;
    return OutputStreamPtr(new (std::nothrow) FileOutputStream(std::move(output), std::move(buffering)));
}

FileStreamPtr read_back_stream(OutputStream& written) {
    return FileStreamPtr(new (std::nothrow) ReadBackStream(written));
}

int open_input_stream(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t) {
    FileStreamPtr stream = open_file_stream(path, read_only);
    if (!stream) return -1;
    out = std::move(stream);
    return 0;
}

}  // namespace zota
