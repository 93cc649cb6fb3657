/*
 * Runs the program under test from its own copy in a sandbox folder and collects its exit code,
 * output and, where the system tells it, peak memory. The run methods only assemble an argument
 * list; spawn does the rest, once for Windows, once for WebAssembly under node and once for POSIX
 * systems. The child gets the test's environment with the sandbox's variables taking precedence,
 * and works in the sandbox folder. On POSIX systems start gives a process that stays alive beside
 * the test, which Running polls, signals and reaps.
 */
#include "support/run_zota.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; spawn_with passes the variables on to the child.
extern char** environ;
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <functional>
#include <thread>

namespace zota::test {

// Makes 23 lines, MSG0 to MSG22, each ended by CR LF. Only the last has a place for an argument:
// MSG22 <%s>.
std::string test_catalog() {
    std::string text;
    for (int i = 0; i < 23; ++i) {
        text += "MSG" + std::to_string(i);
        if (i == 22) text += " <%s>";
        text += "\r\n";
    }
    return text;
}

#ifdef _WIN32
static const char* const BINARY_NAME = "zota.exe";
#elif defined(__EMSCRIPTEN__)
// The program as node runs it: its script, the WebAssembly inside.
static const char* const BINARY_NAME = "zota.js";
#else
static const char* const BINARY_NAME = "zota";
#endif

// The environment variable wins over the built-in place, and an empty one counts as unset.
static std::string binary_path() {
    const char* env = std::getenv("ZOTA_BINARY");
    if (env && *env) return env;
#ifdef _WIN32
    // Beside this test program, where the build puts every executable.
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that does not fit is cut and the buffer's size returned, so n equal to the size is a
    // failure too.
    if (n == 0 || n >= self.size()) throw std::runtime_error("test program not found");
    self.resize(n);
    const std::u8string name = (std::filesystem::path(self).parent_path() / BINARY_NAME).u8string();
    return std::string(name.begin(), name.end());
#elif defined(ZOTA_BINARY)
    return ZOTA_BINARY;
#else
    throw std::runtime_error("ZOTA_BINARY not set");
#endif
}

std::string ZotaSandbox::binary() const { return dir_.file(BINARY_NAME); }

// A null catalog leaves the folder without zotamsg.txt, for tests of the program without its
// messages.
ZotaSandbox::ZotaSandbox(const char* catalog) {
    std::filesystem::copy_file(native_path(binary_path()), native_path(binary()));
    // Replaces the mode copied from the build: the owner may read, write and run the copy, and
    // nobody else has any right.
    std::filesystem::permissions(native_path(binary()), std::filesystem::perms::owner_all);
    if (catalog) set_catalog(catalog);
}

void ZotaSandbox::set_catalog(const std::string& bytes) const { dir_.write_text("zotamsg.txt", bytes); }

// A missing file is no error to std::filesystem::remove, so this also works in a sandbox made
// without a catalog.
void ZotaSandbox::remove_catalog() const { std::filesystem::remove(native_path(dir_.file("zotamsg.txt"))); }

// The program's own path goes first, as argv[0], and the caller's arguments follow it.
RunResult ZotaSandbox::run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(binary(), argv);
}

RunResult ZotaSandbox::run_redirected(const std::vector<std::string>& args, const std::string& stdin_file,
                                      const std::string& stdout_file) const {
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Names are taken inside the sandbox. An empty one stays empty instead of becoming the
    // folder's path, since spawn reads empty as not redirected.
    return spawn(binary(), argv, stdin_file.empty() ? "" : file(stdin_file),
                 stdout_file.empty() ? "" : file(stdout_file));
}

#ifdef _WIN32

// Asks the system for the sentence, so the expected text is in whatever language the machine uses.
std::string system_reason(SystemReason reason) {
    const DWORD error = reason == SystemReason::NO_SUCH_FILE     ? ERROR_FILE_NOT_FOUND
                        : reason == SystemReason::IS_A_DIRECTORY ? ERROR_ACCESS_DENIED
                                                                 : ERROR_PATH_NOT_FOUND;
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer, hence the cast of the
    // pointer's address below and the LocalFree. IGNORE_INSERTS keeps placeholders as they stand,
    // as no arguments are given for them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    // The program shows the sentence without its full stop and line break.
    while (!text.empty() && std::wstring_view(L"\r\n .").find(text.back()) != std::wstring_view::npos) text.pop_back();
    // The path class serves here as the converter from wide characters to UTF-8.
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Quoted so that the runtime's parsing of the command line gives the argument
// back: quotes around one that is empty or holds blanks or quotes, and
// backslashes doubled where they come before a quote.
static std::wstring quoted(const std::wstring& arg) {
    // Backslashes alone need no quotes: the runtime takes them literally unless a quote follows.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each backslash is doubled and one more escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote. Before other characters the
        // backslashes go out as counted.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote follows these, so they are doubled without the extra one. A folder name
    // with a blank that ends in one backslash gets two there.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

namespace {
// Owns one system handle. Both failure values are passed over, since CreateFileW reports failure
// with INVALID_HANDLE_VALUE and an unused handle is null.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    void close() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Cleared so that the destructor does not close the same handle again.
        h = nullptr;
    }
};
}  // namespace

// Starts the program with pipes for its output, reads both to their end and then collects the exit
// code and peak memory. The last parameter, a descriptor for standard output, has no use here and
// stays unnamed.
RunResult ZotaSandbox::spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_file, const std::string& stdout_file, int) const {
    // TRUE makes the handles created with this inheritable, which the child's standard handles
    // must be.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end, err_read, err_write, nothing, output;
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) throw std::runtime_error("pipe failed");
    // The read end stays with this process; the child has no use for it.
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    if (!CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) throw std::runtime_error("pipe failed");
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    // Without an input file the child reads from NUL and meets the end of its input at once.
    nothing.h = stdin_file.empty()
                    ? CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                  nullptr)
                    : CreateFileW(native_path(stdin_file).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    if (!stdout_file.empty())
        output.h = CreateFileW(native_path(stdout_file).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.h;
    // With an output file nothing is written to the pipe, so the result's std_out stays empty.
    startup.hStdOutput = stdout_file.empty() ? write_end.h : output.h;
    startup.hStdError = err_write.h;

    std::wstring command_line;
    for (const std::string& a : args) {
        if (!command_line.empty()) command_line.push_back(L' ');
        command_line += quoted(native_path(a).wstring());
    }
    // The test's environment with the sandbox's own variables in place of
    // theirs; names ignore case there, and the block is sorted by name.
    std::map<std::wstring, std::wstring> variables;
    auto add = [&](const std::wstring& entry) {
        const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\\dir" names begin with '='
        if (eq == std::wstring::npos) return;
        std::wstring key = entry.substr(0, eq);
        std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return std::towupper(c); });
        // A later entry replaces an earlier one under the same upper-case name: an inherited Path
        // gives way to a sandbox PATH. That is why the sandbox's variables are added last.
        variables[key] = entry;
    };
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a row of zero-terminated strings that ends at an empty one.
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) add(e);
        FreeEnvironmentStringsW(block);
    }
    for (const std::string& e : env_) add(native_path(e).wstring());
    std::wstring environment;
    for (const auto& [key, entry] : variables) environment += entry + L'\0';
    // The block needs one more zero after the last entry's own.
    environment.push_back(L'\0');

    const std::wstring application = native_path(program).wstring();
    const std::wstring folder = native_path(dir_.path()).wstring();
    PROCESS_INFORMATION info{};
    // Under wine a start can fail now and then when the machine is loaded;
    // that is no outcome of the program's, so it is tried again.
    for (int attempt = 1;; ++attempt) {
        // CreateProcessW may write into the command line, so it gets the string's own buffer.
        // CREATE_UNICODE_ENVIRONMENT tells it that the environment block holds wide characters;
        // without it the block would be read as bytes.
        if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), folder.c_str(), &startup,
                           &info))
            break;
        // Read at once, before another call can replace it.
        const DWORD error = GetLastError();
        // The third failure is final, so a start that keeps failing costs two pauses of half a
        // second.
        if (attempt == 3) throw std::runtime_error("spawn failed: error " + std::to_string(error));
        std::fprintf(stderr, "starting the program failed (error %lu); trying again\n",
                     static_cast<unsigned long>(error));
        Sleep(500);
    }
    Handle process{info.hProcess}, thread{info.hThread};
    // The child has its own copies now. If these write ends stayed open here, the reads below
    // would never see the end of the pipes and the test would hang.
    write_end.close();
    err_write.close();
    output.close();

    // Both pipes are drained at once, so that neither fills while the other is read.
    auto drain = [](HANDLE from, std::string& into) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
    };
    std::string out, err;
    // Standard error is read on a second thread, standard output on this one. Each fills its own
    // string, and err is used only after the join.
    std::thread errors(drain, err_read.h, std::ref(err));
    drain(read_end.h, out);
    errors.join();
    // The end of the pipes does not prove that the process has ended; asked too early,
    // GetExitCodeProcess would answer STILL_ACTIVE.
    WaitForSingleObject(process.h, INFINITE);

    RunResult result;
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS memory{};
    // Stays -1 when the system gives no figure. The peak comes in bytes: 5242880 becomes 5120.
    result.max_rss_kb = -1;
    if (GetProcessMemoryInfo(process.h, &memory, sizeof memory) && memory.PeakWorkingSetSize > 0)
        result.max_rss_kb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    // Text-mode line ends, as every system's tests expect them.
    auto text_mode = [](const std::string& bytes) {
        std::string text;
        text.reserve(bytes.size());
        // Only a CR directly before an LF is dropped. Of CR CR LF the first CR stays, and a lone
        // CR at the end stays too.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text.push_back(bytes[i]);
        return text;
    };
    result.std_out = text_mode(out);
    result.std_err = text_mode(err);
    // Standard error comes after all of standard output here, whatever the order in which the
    // program wrote them.
    result.out = result.std_out + result.std_err;
    return result;
}

#elif defined(__EMSCRIPTEN__)

// The sentence comes from the C library that this test is built with.
std::string system_reason(SystemReason reason) {
    return std::strerror(reason == SystemReason::NO_SUCH_FILE     ? ENOENT
                         : reason == SystemReason::IS_A_DIRECTORY ? EISDIR
                                                                  : ENOTDIR);
}

namespace {

// Stands for the node that runs the tests.
const char* const NODE = "{node}";

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because bytes of UTF-8 above 0x7F would be negative in a signed char and be taken
    // for control characters. As it is they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

std::string json_array(const std::vector<std::string>& items) {
    std::string out = "[";
    // Once an item is in, the text is longer than the opening bracket, and the next one gets a
    // comma first.
    for (const std::string& item : items) out += (out.size() > 1 ? "," : "") + json_string(item);
    return out + "]";
}

}  // namespace

// Runs what the request describes (JSON: command, args, cwd, env, stdin, stdout,
// out, log) to its end: standard output to the file stdout names, else to out;
// standard error to log. Its exit code, 128 + the signal that ended it, or -1.
EM_JS(int, spawn_with_node, (const char* request), {
    const fs = require('fs');
    const r = JSON.parse(UTF8ToString(request));
    const env = Object.assign({}, process.env);
    for (const e of r.env) {
        // Split at the first equals sign, so that a value may hold more of them: A=b=c sets A to
        // b=c.
        const eq = e.indexOf('=');
        env[e.slice(0, eq)] = e.slice(eq + 1);
    }
    const log = fs.openSync(r.log, 'w');
    const input = r.stdin ? fs.openSync(r.stdin, 'r') : 'ignore';
    const output = fs.openSync(r.stdout ? r.stdout : r.out, 'w');
    const node = a => a === '{node}' ? process.execPath : a;
    const command = node(r.command);
    const args = r.args.map(node);
    const done = require('child_process').spawnSync(command, args, {cwd: r.cwd, env: env, stdio: [input, output, log]});
    fs.closeSync(log);
    if (typeof input === 'number') fs.closeSync(input);
    fs.closeSync(output);
    if (done.error) return -1;
    if (done.signal) return 128 + (require('os').constants.signals[done.signal] || 0);
    return done.status;
});

// The shell sets the limit and then gives way to the program through exec. The words after the
// script become $0 and $@, so $0 is node and the arguments arrive whole, without being split or
// expanded. The NODE mark is replaced by node's real path in spawn_with_node.
RunResult ZotaSandbox::run_with_file_limit(unsigned blocks, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                  NODE, binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn("/bin/sh", argv);
}

// The wrapper needs at least one word: the first is both the command started and its own argv[0].
// Node and the script follow the wrapper's words.
RunResult ZotaSandbox::run_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(NODE);
    argv.push_back(binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(wrapper.front(), argv);
}

// Node starts the program, a child process of the node that runs the test;
// standard output and standard error go to files of their own, read once it ended.
RunResult ZotaSandbox::spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_file, const std::string& stdout_file, int) const {
    // args[0] names the program, as posix_spawn takes it; node runs the script.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    std::string command = program;
    // Only a direct run needs node put in front; the shell and the wrappers already carry the NODE
    // mark among their arguments.
    if (program == binary()) {
        command = NODE;
        rest.insert(rest.begin(), binary());
    }
    // The two capture files lie beside the sandbox folder, named after it, so that a test which
    // lists the folder does not find them. Each run starts them empty.
    const std::string request = "{\"command\":" + json_string(command) + ",\"args\":" + json_array(rest) +
                                ",\"cwd\":" + json_string(dir_.path()) + ",\"env\":" + json_array(env_) +
                                ",\"stdin\":" + json_string(stdin_file) + ",\"stdout\":" +
                                json_string(stdout_file) + ",\"out\":" + json_string(dir_.path() + ".out") +
                                ",\"log\":" + json_string(dir_.path() + ".err") + "}";
    const int status = spawn_with_node(request.c_str());
    if (status < 0) throw std::runtime_error("spawn failed");
    RunResult result;
    result.exit_code = status;
    for (auto [suffix, text] : {std::pair{".out", &result.std_out}, std::pair{".err", &result.std_err}}) {
        const std::string file = dir_.path() + suffix;
        // With standard output sent to a file, no .out file is made and std_out stays empty.
        if (!std::filesystem::exists(native_path(file))) continue;
        const Bytes bytes = TempDir::read_path(file);
        text->assign(bytes.begin(), bytes.end());
        std::filesystem::remove(native_path(file));
    }
    result.out = result.std_out + result.std_err;
    result.max_rss_kb = -1;  // the child's is not told to node
    return result;
}

#else

// Gives the C library's sentence for the error number, as a program on the same system gets it
// from strerror.
std::string system_reason(SystemReason reason) {
    return std::strerror(reason == SystemReason::NO_SUCH_FILE     ? ENOENT
                         : reason == SystemReason::IS_A_DIRECTORY ? EISDIR
                                                                  : ENOTDIR);
}

// exec keeps the process ID, so the exit code, signal and memory that spawn collects are the
// program's and not the shell's. If the limit cannot be set, the program is not started.
RunResult ZotaSandbox::run_with_file_limit(unsigned blocks, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                  binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn("/bin/sh", argv);
}

// posix_spawn does not search PATH, so the wrapper's first word must be a path. The exit code is
// the wrapper's, which may or may not pass on that of the program.
RunResult ZotaSandbox::run_wrapped(const std::vector<std::string>& wrapper, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(wrapper.front(), argv);
}

// Every run starts with the signals a shell leaves at their defaults there,
// whatever this test process ignores.
static void default_signals(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. Were SIGPIPE ignored in this process, the
    // program would get a write error from a closed pipe where a shell's child would be ended.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // Blocked signals are inherited as well, so the child starts with an empty mask.
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags posix_spawn passes over both sets.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// Starts program with the test's environment, the sandbox's own variables in
// front of it, and the file actions (destroyed here). posix_spawn's answer.
static int spawn_with(const std::string& program, std::vector<std::string> args, std::vector<std::string> env,
                      posix_spawn_file_actions_t& actions, pid_t& pid) {
    // The pointers lead into args and env, which are taken by value so that their text is writable
    // and outlives the call. Both lists must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    // The inherited variables are not filtered, so a name can occur twice; the usual getenv
    // returns the first, which is the sandbox's.
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    default_signals(attr);
    // The error number is the return value, not errno; 0 means started.
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Starts the program and returns at once. Its output goes to a file instead of a pipe, so it can
// never stall because the test is not reading.
ZotaSandbox::Running ZotaSandbox::start(const std::vector<std::string>& args) const {
    static int runs = 0;
    // The counter gives each run a file of its own, .running-1.out first, so that runs alive
    // together do not overwrite each other.
    const std::string output = file(".running-" + std::to_string(++runs) + ".out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of descriptor 1. Both then share one file position, so output and
    // errors stand in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = 0;
    const int rc = spawn_with(binary(), argv, env_, actions, pid);
    if (rc != 0) throw std::runtime_error("spawn failed");
    return Running(pid, output);
}

// A process still alive is killed and waited for, so a test that fails midway leaves neither a
// running program nor a zombie. The test for a positive ID matters because kill takes 0 and
// negative ones as process groups.
ZotaSandbox::Running::~Running() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

// Asks without blocking: waitpid gives 0 while the process runs. Once it has ended, its status is
// kept for finish and the ID is not asked about again, since the system may hand it to another
// process.
bool ZotaSandbox::Running::ended() {
    if (reaped_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

void ZotaSandbox::Running::signal(int sig) const {
    // After the reaping the ID may belong to a stranger, so nothing is sent.
    if (!reaped_) ::kill(pid_, sig);
}

// Waits for the end in steps of a millisecond and kills the process when the time is up. The time
// is counted in steps and not read from a clock, so a busy machine can wait somewhat longer.
RunResult ZotaSandbox::Running::finish(double seconds) {
    RunResult result;
    bool timed_out = false;
    for (double waited = 0; !ended(); waited += 0.001) {
        // Reached only while the process is alive, so finish(0) kills one that has not ended yet.
        if (waited >= seconds) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            // Keeps the destructor from killing and waiting a second time.
            reaped_ = true;
            timed_out = true;
            break;
        }
        ::usleep(1000);
    }
    // The timeout is tested first, since the status would otherwise show the SIGKILL sent above as
    // 128 + 9 = 137.
    result.exit_code = timed_out            ? -1
                       : WIFEXITED(status_) ? WEXITSTATUS(status_)
                                            : 128 + WTERMSIG(status_);
    // Read only after the end, when the file is complete. Both streams are in it together, so only
    // out is filled.
    std::ifstream in(output_, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

// The read end is closed before the program starts, so its first write to standard output already
// finds no reader. The write end goes to spawn as the descriptor for standard output, and std_out
// stays empty.
RunResult ZotaSandbox::run_into_closed_pipe(const std::vector<std::string>& args) const {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::close(fds[0]);
    std::vector<std::string> argv{binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = spawn(binary(), argv, "", "", fds[1]);
    ::close(fds[1]);
    return r;
}

// Starts the program with its output on pipes, reads both to their end and only then waits.
// Waiting first could hang: a program that fills a pipe stops until someone reads.
RunResult ZotaSandbox::spawn(const std::string& program, const std::vector<std::string>& args,
                             const std::string& stdin_file, const std::string& stdout_file, int stdout_fd) const {
    int fds[2], err_fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(err_fds) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A given descriptor comes before a file name, and the pipe is used when there is neither.
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    else if (stdout_file.empty())
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, err_fds[1], 2);
    // Without an input file the child keeps the standard input of the test process.
    if (!stdin_file.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdin_file.c_str(), O_RDONLY, 0);
    // File actions run in the order they were added, so the originals are closed only after their
    // copies became descriptors 1 and 2.
    for (int fd : {fds[0], fds[1], err_fds[0], err_fds[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // Comes after the files are opened, so relative names for them count from the test's folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());

    pid_t pid = 0;
    // Whether or not the start worked, this process then closes its write ends; while one stayed
    // open, the reads below would never reach the end.
    const int rc = spawn_with(program, args, env_, actions, pid);
    ::close(fds[1]);
    ::close(err_fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        ::close(err_fds[0]);
        throw std::runtime_error("spawn failed");
    }
    RunResult result;
    // Both pipes are drained at once, so that neither fills while the other is read.
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            // A signal that interrupts the read is no end of the output, so the read is repeated.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    };
    // The two threads write to different strings of the result, which needs no lock; out is joined
    // together after both are done.
    std::thread errors(drain, err_fds[0], std::ref(result.std_err));
    drain(fds[0], result.std_out);
    errors.join();
    result.out = result.std_out + result.std_err;
    int status = 0;
    // wait4 reports the use of this one child, where getrusage would mix in the test's earlier
    // children.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // An exit with 3 gives 3; an end by SIGTERM gives 128 + 15 = 143, as a shell reports it.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

#endif

}  // namespace zota::test
