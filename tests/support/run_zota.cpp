#include "support/run_zota.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace zota::test {

std::string test_catalog() {
    std::string text;
    for (int i = 0; i < 23; ++i) {
        text += "MSG" + std::to_string(i);
        if (i == 22) text += " <%s>";
        text += "\r\n";
    }
    return text;
}

static std::string binary_path() {
    const char* env = std::getenv("ZOTA_BINARY");
    if (env && *env) return env;
#ifdef ZOTA_BINARY
    return ZOTA_BINARY;
#else
    throw std::runtime_error("ZOTA_BINARY not set");
#endif
}

ZotaSandbox::ZotaSandbox(const char* catalog) {
    std::filesystem::copy_file(binary_path(), dir_.file("zota"));
    std::filesystem::permissions(dir_.file("zota"), std::filesystem::perms::owner_all);
    if (catalog) set_catalog(catalog);
}

void ZotaSandbox::set_catalog(const std::string& bytes) const { dir_.write_text("zotamsg.txt", bytes); }

void ZotaSandbox::remove_catalog() const { std::filesystem::remove(dir_.file("zotamsg.txt")); }

RunResult ZotaSandbox::run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{dir_.file("zota")};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(dir_.file("zota"), argv);
}

RunResult ZotaSandbox::run_with_file_limit(unsigned blocks, const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
                                  dir_.file("zota")};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn("/bin/sh", argv);
}

RunResult ZotaSandbox::spawn(const std::string& program, const std::vector<std::string>& args) const {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());

    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's environment, with the sandbox's own variables in front of it.
    std::vector<std::string> env_copy = env_;
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("spawn failed");
    }
    RunResult result;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kb = usage.ru_maxrss;
    return result;
}

}  // namespace zota::test
