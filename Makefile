# Front door: `make` builds build/zota with its catalog, `make test` runs every
# test in a normal and a sanitizer build, `make demo` converts a sample disk.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

PREFIX ?= /usr/local
CATALOG ?= en

.PHONY: all test test-normal test-asan demo bench install clean

all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: test-normal test-asan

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

demo: all
	@sh samples/demo.sh $(BUILD)

bench: all
	@bash bench/convert_bench.sh $(BUILD)
	@if [ -x $(BUILD)/gbench_decode ]; then $(BUILD)/gbench_decode; fi

# zota and its catalog side by side in $(PREFIX)/bin; CATALOG=ja installs the
# Japanese catalog.
install: all
	$(CMAKE) -S . -B $(BUILD) -DZOTA_CATALOG=$(CATALOG)
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
