#include "core/file_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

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
        std::memcpy(dest, bytes_.get() + (offset - start_), length);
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
// large pieces. Any other access writes the run out first.
class TemporaryOutputStream final : public OutputStream {
public:
    static constexpr std::uint32_t SIZE = 262144;

    explicit TemporaryOutputStream(std::unique_ptr<platform::OutputFile> output)
        : output_(std::move(output)), bytes_(new (std::nothrow) std::uint8_t[SIZE]) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        return flush() && output_->file().read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        view_.reset();
        known_size_ = false;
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
        return flush() && output_->file().write_at(offset, length, src);
    }
    // Closing without commit is giving up.
    bool close() override {
        pending_ = 0;
        view_.reset();
        output_->abandon();
        return true;
    }
    bool size(std::uint64_t& out) override { return flush() && output_->file().size(out); }
    bool finish() override { return flush(); }
    // The temporary is the program's own: mapped 1 MiB at a time, the read-back
    // reads the system's cache of it without copying, and holds no more of it.
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        if (!view_.empty() && offset >= view_start_ && offset - view_start_ <= view_.size() &&
            length <= view_.size() - (offset - view_start_))
            return view_.data() + (offset - view_start_);
        if (length > VIEW - VIEW_ALIGN || !flush()) return nullptr;
        if (!known_size_ && !(known_size_ = output_->file().size(size_))) return nullptr;
        if (offset > size_ || length > size_ - offset) return nullptr;
        view_.reset();
        view_start_ = offset & ~std::uint64_t{VIEW_ALIGN - 1};
        view_ = platform::MappedView::map(output_->file(), view_start_, std::min<std::uint64_t>(VIEW, size_ - view_start_));
        if (view_.empty()) return nullptr;
        return view_.data() + (offset - view_start_);
    }
    bool commit() override {
        view_.reset();
        if (!flush()) {
            output_->abandon();
            return false;
        }
        return output_->commit();
    }

private:
    bool flush() {
        if (pending_ == 0) return true;
        const std::uint32_t n = pending_;
        pending_ = 0;
        return output_->file().write_at(start_, n, bytes_.get());
    }

    std::unique_ptr<platform::OutputFile> output_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint64_t start_ = 0;
    std::uint32_t pending_ = 0;
    // A mapping's offset is a multiple of the system's granularity (64 KiB at most).
    static constexpr std::uint32_t VIEW = 1048576;
    static constexpr std::uint32_t VIEW_ALIGN = 65536;
    platform::MappedView view_;
    std::uint64_t view_start_ = 0;
    bool known_size_ = false;
    std::uint64_t size_ = 0;
};

// A device, pipe or terminal takes the image front to back only, and cannot give
// it back: the image is built in memory, read back there, then sent out whole.
class StagedOutputStream final : public OutputStream {
public:
    explicit StagedOutputStream(std::unique_ptr<platform::OutputFile> output) : output_(std::move(output)) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        if (length) std::memcpy(dest, bytes_.data() + offset, length);
        return true;
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        if (offset > MAX_IMAGE || length > MAX_IMAGE - offset) return false;
        const std::uint64_t end = offset + length;
        try {
            if (end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(end));
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        if (length) std::memcpy(bytes_.data() + offset, src, length);
        return true;
    }
    bool close() override {
        output_->abandon();
        return true;
    }
    bool size(std::uint64_t& out) override {
        out = bytes_.size();
        return true;
    }
    bool finish() override { return true; }
    const std::uint8_t* view(std::uint64_t offset, std::uint32_t length) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
        return bytes_.data() + offset;
    }
    bool commit() override {
        constexpr std::size_t PIECE = 1u << 20;
        for (std::size_t at = 0; at < bytes_.size(); at += PIECE) {
            const auto n = static_cast<std::uint32_t>(std::min(PIECE, bytes_.size() - at));
            if (!output_->file().append(bytes_.data() + at, n)) {
                output_->abandon();
                return false;
            }
        }
        return output_->commit();
    }

private:
    // No image of a floppy comes near this; a writer gone wrong stops here.
    static constexpr std::uint64_t MAX_IMAGE = std::uint64_t{1} << 33;
    std::unique_ptr<platform::OutputFile> output_;
    std::vector<std::uint8_t> bytes_;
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

private:
    OutputStream& written_;
    ReadWindow window_;
};

class MemoryInputStream final : public FileStream {
public:
    explicit MemoryInputStream(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        if (offset > bytes_->size() || length > bytes_->size() - offset) return false;
        if (length) std::memcpy(dest, bytes_->data() + offset, length);
        return true;
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override {
        out = bytes_->size();
        return true;
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

OutputStreamPtr staged_or_temporary(std::unique_ptr<platform::OutputFile> output) {
    if (output->has_temporary())
        return OutputStreamPtr(new (std::nothrow) TemporaryOutputStream(std::move(output)));
    return OutputStreamPtr(new (std::nothrow) StagedOutputStream(std::move(output)));
}

FileStreamPtr wrap(platform::NativeFile file, bool read_only) {
    if (!file.is_open()) return nullptr;
    return FileStreamPtr(new (std::nothrow) NativeFileStream(std::move(file), read_only));
}

}  // namespace

FileStreamPtr open_file_stream(std::u16string_view path, bool read_only) {
    return wrap(platform::NativeFile::open_existing(path, read_only), read_only);
}

FileStreamPtr create_file_stream(std::u16string_view path) {
    return wrap(platform::NativeFile::create(path), false);
}

OutputStreamPtr create_output_stream(std::u16string_view path) {
    std::unique_ptr<platform::OutputFile> output(new (std::nothrow) platform::OutputFile);
    if (!output || !output->begin(path)) return nullptr;
    return staged_or_temporary(std::move(output));
}

OutputStreamPtr create_standard_output_stream() {
    std::unique_ptr<platform::OutputFile> output(new (std::nothrow) platform::OutputFile);
    if (!output || !output->begin_standard_output()) return nullptr;
    return staged_or_temporary(std::move(output));
}

FileStreamPtr memory_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    if (!bytes) return nullptr;
    return FileStreamPtr(new (std::nothrow) MemoryInputStream(std::move(bytes)));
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
