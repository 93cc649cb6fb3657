#!/usr/bin/env bash
# The Debian packages a goal needs: installed when some are missing and this runs
# as root, else the one apt-get line to run is printed and the goal stops.
#   demo  the program: cmake, g++, make and nlohmann/json (-INFO -JSON)
#   test  the above and GoogleTest
#   ci    everything .ci/run builds: the above, Google Benchmark, clang with its
#         libFuzzer runtime, the Windows cross build with wine, and the page's
#         emscripten, chromium and npm (the last two without recommends); sudo
#         is used where it is there
set -euo pipefail
goal=${1:-demo}

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
# -INFO -JSON writes through nlohmann/json (header only).
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
if [ "$goal" != demo ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
fi
win_need=()
if [ "$goal" = ci ]; then
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  # The fuzz targets need clang with its libFuzzer and sanitizer runtimes.
  libfuzzer_links() {
    local dir rc
    dir=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$dir/t.cpp"
    rc=0
    clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 || rc=1
    rm -rf "$dir"
    return $rc
  }
  if ! command -v clang++ >/dev/null 2>&1; then
    need+=(clang libclang-rt-dev)
  elif ! libfuzzer_links; then
    need+=(libclang-rt-dev)
  fi
  # The Windows build: mingw-w64's cross compilers, GoogleTest's sources and wine
  # to run its tests (without recommends: no desktop, about 230 MB).
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || win_need+=(g++-mingw-w64-x86-64)
  [ -f /usr/src/googletest/CMakeLists.txt ] || win_need+=(googletest)
  command -v wine >/dev/null 2>&1 || win_need+=(wine wine64)
  # The page: Debian's emscripten builds it, its chromium runs its test (no
  # browser download: playwright-core, from npm, drives this one).
  command -v em++ >/dev/null 2>&1 || win_need+=(emscripten)
  command -v chromium >/dev/null 2>&1 || win_need+=(chromium)
  command -v npm >/dev/null 2>&1 || win_need+=(npm)
fi
[ ${#need[@]} -gt 0 ] || [ ${#win_need[@]} -gt 0 ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if [ "$goal" != ci ] || ! command -v sudo >/dev/null 2>&1; then
    echo "make $goal needs Debian packages that are not installed; as root, run:" >&2
    [ ${#need[@]} -eq 0 ] || echo "  apt-get install -y ${need[*]}" >&2
    [ ${#win_need[@]} -eq 0 ] || echo "  apt-get install -y --no-install-recommends ${win_need[*]}" >&2
    echo "(or run make $goal as root, which installs them)" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing what make $goal needs: ${need[*]} ${win_need[*]}" >&2
$SUDO apt-get update -qq
[ ${#need[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
[ ${#win_need[@]} -eq 0 ] ||
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${win_need[@]}"
