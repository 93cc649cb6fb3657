// A signal that ends the program while a batch converts many files side by side
// takes every temporary with it, whenever it comes.
#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)  // the WebAssembly build has no signals
#include <csignal>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)  // the WebAssembly build has no signals
namespace fs = std::filesystem;

bool has_temporary(const std::string& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".zota-") != std::string::npos) return true;
    return false;
}

// Many small conversions keep temporaries being made all the time; the signal
// comes once the first exists, or a little later, while threads are creating,
// writing and putting others in place. Each run ends within a bound, by the
// signal or by finishing first.
TEST(EndToEndSignals, ASignalDuringABatchLeavesNoTemporary) {
    test::ZotaSandbox box = test::sandbox();
    const test::Bytes disk = test::d88_bytes(test::d88_uniform(4, 2, 8, 2));
    std::vector<std::string> args{"d88", "-OUTDIR", "", "-JOBS", "8"};
    for (int k = 0; k < 200; ++k) {
        const std::string name = "in" + std::to_string(k) + ".d88";
        box.dir().write(name, disk);
        args.push_back(name);
    }
    int round = 0, signalled = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        for (useconds_t delay : {0u, 300u, 1000u, 3000u}) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay) + " us");
            const std::string out = "out" + std::to_string(++round);
            fs::create_directory(box.file(out));
            args[2] = out;
            test::ZotaSandbox::Running run = box.start(args);
            while (!run.ended() && !has_temporary(box.file(out))) ::usleep(20);
            ::usleep(delay);
            run.signal(sig);
            const test::RunResult r = run.finish(60);
            EXPECT_TRUE(r.exit_code == 128 + sig || r.exit_code == 0) << r.exit_code << "\n" << r.out;
            signalled += r.exit_code == 128 + sig;
            EXPECT_FALSE(has_temporary(box.file(out)));
        }
    // Most runs are still converting when the signal comes.
    EXPECT_GT(signalled, round / 2);
}
#endif

}  // namespace
}  // namespace zota
