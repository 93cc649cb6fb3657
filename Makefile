# Front door: `make` builds build/zota with its catalog, `make test` runs every
# test in a normal and a sanitizer build, `make demo` builds the program alone and
# converts a sample disk. Both install the Debian packages they need when run as
# root, else say the apt-get line (.ci/packages.sh).
# `make windows` cross-builds build-win/zota.exe, `make test-windows` runs its
# tests under wine. `make web` builds the page into build-web/ (zota.html, and
# index.html with zota.js and zota.wasm), `make test-web` runs the tests of that
# build under node and the page's own in a browser.
BUILD ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD ?= build-win
WEB_BUILD ?= build-web
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

PREFIX ?= /usr/local
CATALOG ?= en

.PHONY: all packages-test test test-normal test-asan windows test-windows web web-configure test-web test-web-node \
	test-web-page bench-web demo bench install clean

all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS)

packages-test:
	@bash .ci/packages.sh test

test: packages-test
	$(MAKE) test-normal test-asan

# Tests are built only where GoogleTest was found; without it, say how to get it
# rather than pass with nothing run.
define need_gtest
	@grep -q '^ZOTA_TESTS_BUILT:INTERNAL=ON' $(1)/CMakeCache.txt || { \
	  echo "make test needs GoogleTest, which CMake did not find."; \
	  echo "On Debian: sudo apt-get install libgtest-dev   (or run: bash .ci/run)"; exit 1; }
endef

test-normal: all
	$(call need_gtest,$(BUILD))
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZOTA_SANITIZE=ON -DZOTA_BENCHMARKS=OFF
	$(call need_gtest,$(ASAN_BUILD))
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The cross build: Debian's mingw-w64 compilers, GoogleTest from its sources.
windows:
	@command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || { \
	  echo "make windows needs the mingw-w64 cross compilers."; \
	  echo "On Debian: sudo apt-get install --no-install-recommends g++-mingw-w64-x86-64"; exit 1; }
	$(CMAKE) -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOTA_BENCHMARKS=OFF
	$(CMAKE) --build $(WIN_BUILD) -j $(JOBS)

test-windows: windows
	@grep -q '^ZOTA_TESTS_BUILT:INTERNAL=ON' $(WIN_BUILD)/CMakeCache.txt || { \
	  echo "make test-windows needs GoogleTest's sources in /usr/src/googletest."; \
	  echo "On Debian: sudo apt-get install googletest"; exit 1; }
	@bash tools/wine_ctest.sh $(WIN_BUILD) $(JOBS)

# Debian's emscripten; its optimiser runs under node and finds its modules there.
EM_ROOT ?= $(shell em-config EMSCRIPTEN_ROOT 2>/dev/null)
export NODE_PATH ?= /usr/share/nodejs

web-configure:
	@command -v em++ >/dev/null 2>&1 && [ -f "$(EM_ROOT)/cmake/Modules/Platform/Emscripten.cmake" ] || { \
	  echo "make web needs emscripten."; \
	  echo "On Debian: sudo apt-get install emscripten   (or run: bash .ci/run)"; exit 1; }
	$(CMAKE) -S . -B $(WEB_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(EM_ROOT)/cmake/Modules/Platform/Emscripten.cmake \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=$$(command -v node) -DCMAKE_BUILD_TYPE=Release -DZOTA_BENCHMARKS=OFF

web: web-configure
	$(CMAKE) --build $(WEB_BUILD) -j $(JOBS) --target page

test-web: test-web-node test-web-page

# The same tests as the native build's, under node.
test-web-node: web-configure
	@grep -q '^ZOTA_TESTS_BUILT:INTERNAL=ON' $(WEB_BUILD)/CMakeCache.txt || { \
	  echo "make test-web needs GoogleTest's sources in /usr/src/googletest."; \
	  echo "On Debian: sudo apt-get install googletest"; exit 1; }
	$(CMAKE) --build $(WEB_BUILD) -j $(JOBS)
	cd $(WEB_BUILD) && ctest --output-on-failure -j $(JOBS)

# The page in Chromium, against what the native build writes.
test-web-page: web all
	@bash web/test/run.sh $(WEB_BUILD) $(BUILD)

# The page's figures beside the native build's, in chromium (not a test): ready
# from disk, the WebAssembly's size, conversions against convert() in-process.
bench-web: web all
	@[ -d web/node_modules/playwright-core ] || (cd web && npm ci --no-audit --no-fund)
	@node web/bench.mjs $(WEB_BUILD) $(BUILD)

# Only the program, its catalog and the sample's generator: no test or benchmark.
demo:
	@bash .ci/packages.sh demo
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target zota make_sample
	@sh samples/demo.sh $(BUILD)

bench: all
	@bash bench/convert_bench.sh $(BUILD)
	@bash bench/batch_bench.sh $(BUILD)
	@if [ -x $(BUILD)/gbench_decode ]; then bash bench/decode_figures.sh $(BUILD); fi
	@if [ -x $(BUILD)/gbench_pll ]; then $(BUILD)/gbench_pll; fi

# zota and its catalog side by side in $(PREFIX)/bin; CATALOG=ja installs the
# Japanese catalog.
install: all
	$(CMAKE) -S . -B $(BUILD) -DZOTA_CATALOG=$(CATALOG)
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(WEB_BUILD)

# Fuzzing (needs clang and its libFuzzer runtime): `make fuzz` runs every target
# FUZZ_SECONDS each, FUZZ_PARALLEL at once; FUZZ_TARGETS="d88 raw" picks some.
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4
FUZZ_TARGETS ?=

.PHONY: fuzz fuzz-build

fuzz-build:
	@command -v $(FUZZ_CXX) >/dev/null 2>&1 || { \
	  echo "make fuzz needs clang with libFuzzer, which was not found."; \
	  echo "On Debian: sudo apt-get install clang libclang-rt-dev   (or run: bash .ci/run)"; exit 1; }
	$(CMAKE) -S fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	$(FUZZ_BUILD)/fuzz_seeds $(FUZZ_BUILD)/seeds

fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)
