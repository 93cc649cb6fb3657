#include "core/file_stream.h"

#include <new>

#include "core/platform.h"

namespace zota {

namespace {

class NativeFileStream final : public FileStream {
public:
    explicit NativeFileStream(platform::NativeFile file) : file_(std::move(file)) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        return file_.read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        return file_.write_at(offset, length, src);
    }
    bool close() override { return file_.close(); }
    bool size(std::uint64_t& out) override { return file_.size(out); }

private:
    platform::NativeFile file_;
};

class NativeOutputStream final : public OutputStream {
public:
    bool begin(std::u16string_view path) { return output_.begin(path); }
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        return output_.file().read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t offset, std::uint32_t length, const void* src) override {
        return output_.file().write_at(offset, length, src);
    }
    // Closing without commit is giving up.
    bool close() override {
        output_.abandon();
        return true;
    }
    bool size(std::uint64_t& out) override { return output_.file().size(out); }
    bool commit() override { return output_.commit(); }

private:
    platform::OutputFile output_;
};

FileStreamPtr wrap(platform::NativeFile file) {
    if (!file.is_open()) return nullptr;
    return FileStreamPtr(new (std::nothrow) NativeFileStream(std::move(file)));
}

}  // namespace

FileStreamPtr open_file_stream(std::u16string_view path, bool read_only) {
    return wrap(platform::NativeFile::open_existing(path, read_only));
}

FileStreamPtr create_file_stream(std::u16string_view path) { return wrap(platform::NativeFile::create(path)); }

OutputStreamPtr create_output_stream(std::u16string_view path) {
    std::unique_ptr<NativeOutputStream> stream(new (std::nothrow) NativeOutputStream);
    if (!stream || !stream->begin(path)) return nullptr;
    return stream;
}

int open_input_stream(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t) {
    FileStreamPtr stream = open_file_stream(path, read_only);
    if (!stream) return -1;
    out = std::move(stream);
    return 0;
}

}  // namespace zota
