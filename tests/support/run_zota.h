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
    std::string out;      // standard output and standard error together
    long max_rss_kb = 0;  // the program's peak resident memory
};

// The 23-line test catalog.
std::string test_catalog();

class ZotaSandbox {
public:
    // catalog: the file beside the binary; nullptr for none.
    explicit ZotaSandbox(const char* catalog = nullptr);
    const TempDir& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // Runs the binary with its working directory in the sandbox.
    RunResult run(const std::vector<std::string>& args) const;
    // The same under a shell's `ulimit -f blocks` (512-byte blocks), so that
    // writing past that size fails.
    RunResult run_with_file_limit(unsigned blocks, const std::vector<std::string>& args) const;
    void set_catalog(const std::string& bytes) const;
    // An environment variable for the runs that follow (LANG, for instance).
    void set_env(const std::string& name, const std::string& value) { env_.push_back(name + "=" + value); }
    void remove_catalog() const;

private:
    RunResult spawn(const std::string& program, const std::vector<std::string>& argv) const;
    TempDir dir_;
    std::vector<std::string> env_;
};

// The usual sandbox with the test catalog.
inline ZotaSandbox sandbox() { return ZotaSandbox(test_catalog().c_str()); }

}  // namespace zota::test
