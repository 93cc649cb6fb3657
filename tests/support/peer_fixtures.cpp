/*
 * Finds compressed fixtures and unpacks them with the host's tools, keeping the results for later
 * calls. The two public lookups share unpack, which differs between them only in running tar into
 * a folder or gzip into a file. Failures come back as nullopt with why_not filled in, so a caller
 * can skip its test.
 */
#include "support/peer_fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "support/memory_file.h"

namespace zota::test {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Single quotes around a path for the shell; the paths here are the project's own.
std::string shell_quoted(const std::string& path) {
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// State shared by all calls in the process; dir and done are used with lock held.
struct Unpacked {
    std::mutex lock;
    std::unique_ptr<TempDir> dir;
    std::map<std::string, std::string> done;  // relative -> unpacked path
};

// Built on first use and destroyed at normal process exit, when the TempDir removes what was
// unpacked.
Unpacked& unpacked() {
    static Unpacked u;
    return u;
}
#endif

std::optional<std::string> unpack(const std::string& relative, bool set, std::string& why_not) {
#ifdef _WIN32
    (void)relative, (void)set;
    why_not = "peer fixtures are unpacked with the host's gzip and tar, which a Windows test run does not have";
    return std::nullopt;
#else
    std::optional<std::string> root = peer_fixture_root(why_not);
    if (!root) return std::nullopt;
    const std::string source = *root + "/" + relative;
    if (!fs::exists(source)) {
        why_not = "peer fixture " + source + " is not there";
        return std::nullopt;
    }
    Unpacked& u = unpacked();
    // Held until the tool has finished, so two threads asking for the same fixture cannot unpack
    // it twice or see a half-written file.
    std::lock_guard<std::mutex> hold(u.lock);
    if (auto it = u.done.find(relative); it != u.done.end()) return it->second;
    if (!u.dir) u.dir = std::make_unique<TempDir>();
    // Slashes become underscores so that no subfolder has to exist in the temporary directory:
    // imd/fat1440_gw.imd.gz is unpacked as imd_fat1440_gw.imd.
    std::string name = relative;
    for (char& c : name)
        if (c == '/') c = '_';
    std::string target = u.dir->file(name);
    std::string command;
    if (set) {
        fs::create_directories(target);
        command = "tar -xzf " + shell_quoted(source) + " -C " + shell_quoted(target);
    } else {
        if (target.size() > 3 && target.ends_with(".gz")) target.resize(target.size() - 3);
        command = "gzip -dc " + shell_quoted(source) + " > " + shell_quoted(target);
    }
    if (std::system(command.c_str()) != 0) {
        why_not = "could not unpack " + source + " (" + command + ")";
        return std::nullopt;
    }
    // Recorded only after success, so a failed unpack is tried again on the next call.
    u.done[relative] = target;
    return target;
#endif
}

}  // namespace

std::optional<std::string> peer_fixture_root(std::string& why_not) {
    const fs::path root = fs::path(ZOTA_SOURCE_DIR).parent_path() / "shared" / "fixtures";
    // With an error code, a folder that cannot be queried gives a reason instead of an exception.
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        why_not = "the peer fixtures are not beside the project (" + root.string() + ")";
        return std::nullopt;
    }
    return root.string();
}

std::optional<std::string> peer_fixture(const std::string& relative, std::string& why_not) {
    return unpack(relative, false, why_not);
}

std::optional<std::string> peer_fixture_set(const std::string& relative, std::string& why_not) {
    std::optional<std::string> dir = unpack(relative, true, why_not);
    if (!dir) return std::nullopt;
    // A set unpacks into its own folder (kf_fat1440_gw/...): answer that one.
    std::error_code ec;
    std::optional<std::string> only;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(*dir, ec))
        if (entry.is_directory()) {
            only = entry.path().string();
            ++count;
        }
    // With no subfolder, or with several, the answer is the folder that tar unpacked into.
    return count == 1 ? only : dir;
}

}  // namespace zota::test
