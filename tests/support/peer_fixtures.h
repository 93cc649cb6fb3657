// Files that independent peer tools made, kept gzipped under ../shared/fixtures
// beside the project (see its MANIFEST.md). They are unpacked once per test
// process into a temporary folder. Where the folder or the host's gzip/tar is
// missing, the call says why and the test skips with that reason.
#pragma once

#include <optional>
#include <string>

namespace zota::test {

// The fixtures folder, or nullopt with the reason.
std::optional<std::string> peer_fixture_root(std::string& why_not);

// The unpacked file of `relative` (say "imd/fat1440_gw.imd.gz"): its path, or
// nullopt with the reason.
std::optional<std::string> peer_fixture(const std::string& relative, std::string& why_not);

// The folder that `tar -xzf` of `relative` (a .tar.gz set) made, or nullopt with
// the reason.
std::optional<std::string> peer_fixture_set(const std::string& relative, std::string& why_not);

}  // namespace zota::test

// In a test body: ZOTA_PEER_FIXTURE_OR_SKIP(path, "imd/fat1440_gw.imd.gz"); declares
// std::string path, or skips the test with the reason.
#define ZOTA_PEER_FIXTURE_OR_SKIP(var, relative)                                         \
    std::string var;                                                                     \
    do {                                                                                 \
        std::string zota_why_;                                                           \
        std::optional<std::string> zota_found_ = ::zota::test::peer_fixture(relative, zota_why_); \
        if (!zota_found_) GTEST_SKIP() << zota_why_;                                     \
        var = *zota_found_;                                                              \
    } while (0)
