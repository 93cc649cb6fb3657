// Runs the built program as a user would: a copy of the binary in a temporary
// directory, beside a test catalog whose entry k reads "MSG<k>" (entry 22
// "MSG22 <%s>"), so that output names the entries printed.
#pragma once

#include <string>
#include <vector>

#include "support/memory_file.h"

namespace zota::test {

struct RunResult {
    int exit_code = -1;
    // Standard output, then standard error, lines ending in "\n" on every system
    // (Windows ends them in CR LF).
    std::string out;
    std::string std_out;  // standard output alone
    std::string std_err;  // standard error alone
    // The program's peak resident memory (on Windows its peak working set); -1
    // where the system does not tell it (wine does not for another process).
    long max_rss_kb = 0;
};

// The 23-line test catalog.
std::string test_catalog();

class ZotaSandbox {
public:
    // catalog: the file beside the binary; nullptr for none.
    explicit ZotaSandbox(const char* catalog = nullptr);
    const TempDir& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Runs the binary with its working directory in the sandbox. On Windows the
    // arguments are UTF-8 (see native_path) and the command line holds at most
    // 32767 characters.
    RunResult run(const std::vector<std::string>& args) const;
    // The same with standard input read from one file of the sandbox and
    // standard output written to another (empty: as run() has them); standard
    // error alone is then what the result's `out` holds.
    RunResult run_redirected(const std::vector<std::string>& args, const std::string& stdin_file,
                             const std::string& stdout_file) const;
#ifndef _WIN32
    // The same under a shell's `ulimit -f blocks` (512-byte blocks), so that
    // writing past that size fails.
    RunResult run_with_file_limit(unsigned blocks, const std::vector<std::string>& args) const;
    // The same run as the last argument of a program that runs programs (say
    // strace with its options): wrapper..., the binary, args.
    RunResult run_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const;
#endif
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)  // node runs the WebAssembly program to its end

    // A run that goes on while the test looks at it; what it prints goes to a
    // file of the sandbox, and finish() gives it.
    class Running {
    public:
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        Running(Running&& other) noexcept : pid_(other.pid_), output_(std::move(other.output_)) { other.pid_ = -1; }
        // Killed and waited for when the test did not wait.
        ~Running();
        bool ended();  // true once it has ended (then finish() does not wait)
        void signal(int sig) const;
        // Waits for its end, at most `seconds`: past them it is killed, and the
        // exit code is -1.
        RunResult finish(double seconds);

    private:
        friend class ZotaSandbox;
        Running(int pid, std::string output) : pid_(pid), output_(std::move(output)) {}
        int pid_ = -1;
        int status_ = 0;
        bool reaped_ = false;
        std::string output_;
    };
    Running start(const std::vector<std::string>& args) const;
    // The same as run() with standard output a pipe that no one reads: its
    // reading end is closed before the program starts.
    RunResult run_into_closed_pipe(const std::vector<std::string>& args) const;
#endif
    void set_catalog(const std::string& bytes) const;
    // An environment variable for the runs that follow (LANG, for instance).
    void set_env(const std::string& name, const std::string& value) { env_.push_back(name + "=" + value); }
    void remove_catalog() const;

private:
    RunResult spawn(const std::string& program, const std::vector<std::string>& argv,
                    const std::string& stdin_file = {}, const std::string& stdout_file = {},
                    int stdout_fd = -1) const;
    std::string binary() const;
    TempDir dir_;
    std::vector<std::string> env_;
};

// The system's reason for a failed open or create, as the program shows it:
// the C library's text on POSIX, the system's message for the error that
// Windows gives in the same case (there a folder is "access denied", and a file
// used as a folder makes the path not found).
enum class SystemReason { NO_SUCH_FILE, IS_A_DIRECTORY, NOT_A_DIRECTORY };
std::string system_reason(SystemReason reason);

// The usual sandbox with the test catalog.
inline ZotaSandbox sandbox() { return ZotaSandbox(test_catalog().c_str()); }

}  // namespace zota::test
