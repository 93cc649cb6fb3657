/*
 * Lends a reader an in-memory stream that adds to its owner's totals before passing each read on,
 * so the counts of repeated opens add up.
 */
#include "support/counting_file.h"

namespace zota::test {

class CountingFile::Stream final : public FileStream {
public:
    Stream(CountingFile& file) : file_(file), inner_(file.bytes_) {}
    bool read_at(std::uint64_t offset, std::uint32_t length, void* dest) override {
        ++file_.reads_;
        // Counts the length asked for, so a read that then fails still adds its full size.
        file_.bytes_read_ += length;
        return inner_.read_at(offset, length, dest);
    }
    bool write_at(std::uint64_t, std::uint32_t, const void*) override { return false; }
    bool close() override { return true; }
    bool size(std::uint64_t& out) override { return inner_.size(out); }

private:
    CountingFile& file_;
    MemoryStream inner_;
};

ResultCode CountingFile::open(ReaderFunction reader, DiskImagePtr& out) {
    OpenCallback callback = [](std::u16string_view, bool, FileStreamPtr& stream, std::uint64_t user_data) -> int {
        // The stream keeps a reference to this object, which must therefore outlive it.
        auto* self = reinterpret_cast<CountingFile*>(static_cast<std::uintptr_t>(user_data));
        stream = std::make_unique<Stream>(*self);
        return 0;
    };
    return reader(callback, reinterpret_cast<std::uintptr_t>(this), u"counted", true, out);
}

}  // namespace zota::test
