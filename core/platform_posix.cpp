#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include "core/platform.h"
#include "core/platform_unix.h"
#include "core/write_fully.h"

namespace zota::platform {

using unix_common::note_open_error;
using unix_common::OutputPlan;
using unix_common::plan_output;
using unix_common::valid_range;

// Only the categories the program uses: the encoding of names and text, and the
// language of the system's messages. Every other one costs files opened at each
// start.
void set_user_locale() {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
}

std::u16string from_native(std::string_view native) {
    std::u16string out;
    out.reserve(native.size());
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < native.size()) {
        auto byte = static_cast<unsigned char>(native[i]);
        if (byte == 0) {
            out.push_back(0);
            ++i;
            continue;
        }
        wchar_t wc = 0;
        std::size_t n = std::mbrtowc(&wc, native.data() + i, native.size() - i, &state);
        auto value = static_cast<std::uint32_t>(wc);
        bool escape = n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0 ||
                      value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
        if (escape) {
            state = std::mbstate_t{};
            // Only bytes from 0x80 up can fail to decode in any usable locale.
            out.push_back(byte >= 0x80 ? static_cast<char16_t>(0xDC00 + byte) : static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        if (value >= 0x10000) {
            value -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(value));
        }
        i += n;
    }
    return out;
}

std::string to_native(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    char buf[MB_LEN_MAX > 16 ? MB_LEN_MAX : 16];
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t value = text[i];
        if (value >= 0xDC80 && value <= 0xDCFF) {
            out.push_back(static_cast<char>(value - 0xDC00));
            continue;
        }
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            out.push_back('?');
            continue;
        }
        if (value == 0) {
            out.push_back('\0');
            continue;
        }
        std::size_t n = std::wcrtomb(buf, static_cast<wchar_t>(value), &state);
        if (n == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            out.push_back('?');
        } else {
            out.append(buf, n);
        }
    }
    return out;
}

std::u16string executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buf.size()) return from_native(std::string_view(buf.data(), n));
        if (buf.size() >= (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
}

void* large_page_block(std::size_t size) {
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    if (size > SIZE_MAX - HUGE_PAGE) return nullptr;
    const std::size_t rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    void* p = nullptr;
    if (::posix_memalign(&p, HUGE_PAGE, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the block has the usual ones.
    ::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void keep_freed_memory() {
    // Blocks up to 32 MiB (an image's buffers, a track's cells) come from the
    // heap rather than a mapping of their own, and the heap is never trimmed:
    // the next conversion finds its pages there, touched already, and no unmap
    // makes every core drop its address cache.
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
    grow_heaps_in_large_steps();
}

void grow_heaps_in_large_steps() {
    // Each growth of a heap changes the process's map, which every thread's page
    // faults wait for: 15 threads decoding a flux capture spent half their time
    // so.
#ifdef __GLIBC__
    ::mallopt(M_TOP_PAD, 16 << 20);
#endif
}

bool NativeFile::close() {
    if (handle_ < 0) return true;
    const int r = ::close(handle_);
    handle_ = -1;
    // EINTR leaves the descriptor closed on Linux; the data went to the system.
    return r == 0 || errno == EINTR;
}

bool NativeFile::read_at(std::uint64_t offset, std::uint32_t length, void* dest) {
    if (handle_ < 0 || !valid_range(offset, length)) return false;
    auto* p = static_cast<char*>(dest);
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(handle_, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

bool NativeFile::write_at(std::uint64_t offset, std::uint32_t length, const void* src) {
    if (handle_ < 0 || !valid_range(offset, length)) return false;
    const int fd = handle_;
    return write_fully(static_cast<const std::uint8_t*>(src), length,
                       [fd, offset](const std::uint8_t* p, std::size_t n, std::uint64_t done) -> long {
                           const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset + done));
                           if (w < 0 && errno == EINTR) return WRITE_AGAIN;
                           return static_cast<long>(w);
                       });
}

NativeFile NativeFile::open_existing(std::u16string_view path, bool read_only) {
    std::string native = to_native(path);
    if (native.empty() || native.find('\0') != std::string::npos) return {};
    // Non-blocking so that opening a pipe cannot hang; such files are refused below.
    int fd = ::open(native.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        note_open_error(errno);
        return {};
    }
    NativeFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        note_open_error(errno);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        note_open_error(EISDIR);
        return {};
    }
    if (!(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        // A pipe, terminal or socket: reading one would block or fail.
        note_open_error(EINVAL);
        return {};
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        note_open_error(errno);
        return {};
    }
    return file;
}

bool NativeFile::append(const void* src, std::size_t length) {
    if (handle_ < 0) return false;
    // A pipe whose reader is gone fails the write (EPIPE) rather than end the
    // program: SIGPIPE is blocked in this thread meanwhile, and the one this
    // write raised is taken back.
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const int fd = handle_;
    const bool ok = write_fully(static_cast<const std::uint8_t*>(src), length,
                                [fd](const std::uint8_t* p, std::size_t n, std::uint64_t) -> long {
                                    const ssize_t w = ::write(fd, p, std::min<std::size_t>(n, SSIZE_MAX));
                                    if (w < 0 && errno == EINTR) return WRITE_AGAIN;
                                    if (w <= 0) unix_common::note_write_error(w < 0 ? errno : EIO);
                                    return static_cast<long>(w);
                                });
    if (!ok && unix_common::write_errno() == EPIPE && !was_pending) {
        const struct timespec now {0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// ---------------------------------------------------------------------------
// The output file and its temporary.

namespace {

// The temporaries a signal must remove: a slot holds one while it exists. Slots
// are claimed and read without locks, so the handler may run at any moment.
constexpr std::size_t PENDING_SLOTS = 1024;
std::atomic<char*> pending_temporaries[PENDING_SLOTS];
static_assert(std::atomic<char*>::is_always_lock_free);

// Every signal that ends the program and can be caught.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// A signal and the creation of a temporary meet here. A thread creating one has
// the ending signals blocked, so the handler runs elsewhere; it then waits for
// every creation under way to have named its file in a slot before it sweeps,
// and no creation starts once it has begun. (Both counters are sequentially
// consistent: either the creator sees `ending`, or the handler sees the
// creation.)
std::atomic<bool> ending{false};
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Long past any creation: a file system that takes longer does not hold the
// end of the program up beyond this.
constexpr int CREATION_WAIT_STEPS = 2000;  // of a millisecond

extern "C" void remove_temporaries_and_die(int sig) {
    const int saved = errno;
    ending.store(true);
    for (int step = 0; creating.load() != 0 && step < CREATION_WAIT_STEPS; ++step) {
        struct timespec ms {0, 1000000};
        ::nanosleep(&ms, nullptr);
    }
    for (auto& slot : pending_temporaries)
        if (char* path = slot.exchange(nullptr)) ::unlink(path);
    errno = saved;
    // The handler was installed with SA_RESETHAND: this ends the program as the
    // signal would have, once the handler returns and unblocks it.
    ::raise(sig);
}

void install_signal_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : ENDING_SIGNALS) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if (old.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep ignoring it
            struct sigaction act {};
            act.sa_handler = remove_temporaries_and_die;
            act.sa_flags = SA_RESETHAND;
            sigemptyset(&act.sa_mask);
            for (int other : ENDING_SIGNALS) sigaddset(&act.sa_mask, other);
            ::sigaction(sig, &act, nullptr);
        }
        // Past a file-size limit a write then fails with EFBIG, and the failure path
        // removes the temporary, instead of the signal killing the program first.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    });
}

// The slot that now holds a copy of path; PENDING_SLOTS when none is free.
std::size_t set_pending(const std::string& path) {
    std::size_t n = path.size() + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (!copy) return PENDING_SLOTS;
    std::memcpy(copy, path.c_str(), n);
    for (std::size_t k = 0; k < PENDING_SLOTS; ++k) {
        char* empty = nullptr;
        if (pending_temporaries[k].compare_exchange_strong(empty, copy)) return k;
    }
    std::free(copy);
    return PENDING_SLOTS;
}

void clear_pending(std::size_t slot) {
    if (slot < PENDING_SLOTS) std::free(pending_temporaries[slot].exchange(nullptr));
}

}  // namespace

// Read once: umask can only be read by setting it, which threads must not race on.
unsigned unix_common::new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool OutputFile::begin(std::u16string_view path) {
    abandon();
    OutputPlan plan;
    if (!plan_output(path, plan)) return false;
    if (plan.in_place >= 0) {
        file_ = NativeFile(plan.in_place);
        return true;
    }
    std::string temporary = std::move(plan.temporary);

    install_signal_cleanup();
    // Blocked while the name is made, so that a signal cannot leave it behind.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int sig : ENDING_SIGNALS) sigaddset(&block, sig);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    creating.fetch_add(1);
    if (ending.load()) {
        // A signal is ending the program: nothing more is created, and this
        // thread waits for the end with the signals it blocked let through.
        creating.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        for (;;) ::pause();
    }
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    std::size_t slot = PENDING_SLOTS;
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        slot = set_pending(temporary);
        if (slot == PENDING_SLOTS) {
            ::unlink(temporary.c_str());
            ::close(fd);
            fd = -1;
            error = ENOMEM;
        }
    }
    creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        // Never written in place instead: a failure half way would destroy the
        // old file, and writers racing for one name would mix their images.
        note_open_error(error);
        return false;
    }

    ::fchmod(fd, static_cast<mode_t>(plan.mode));
    file_ = NativeFile(fd);
    temporary_ = std::move(temporary);
    target_ = std::move(plan.target);
    slot_ = slot;
    return true;
}

bool OutputFile::begin_standard_output() {
    abandon();
    int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        note_open_error(errno);
        return false;
    }
    file_ = NativeFile(fd);
    return true;
}

bool OutputFile::commit() {
    if (!file_.is_open()) return false;
    const bool closed = file_.close();
    if (temporary_.empty()) return closed;
    if (!closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        abandon();
        return false;
    }
    clear_pending(slot_);
    slot_ = PENDING_NONE;
    temporary_.clear();
    return true;
}

void OutputFile::abandon() {
    file_.close();
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        clear_pending(slot_);
        slot_ = PENDING_NONE;
        temporary_.clear();
    }
}

}  // namespace zota::platform

#endif
