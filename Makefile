# Velmora: the two commands a new user needs are `make run` and `make test`.
JOBS      ?= $(shell nproc)
BUILD     ?= build
ARGS      ?=
FUZZ_SECONDS ?= 5

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: run test build deps asan fuzz fuzz-smoke bench clean

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/apps/velmora/velmora $(ARGS)

# The fuzz smoke runs first so that the test summary is the last thing printed.
test: build
	@$(MAKE) --no-print-directory fuzz-smoke
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Address and undefined-behaviour sanitizers over the whole test suite.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang). `make fuzz` builds them; `make fuzz-smoke` runs each for a few seconds.
fuzz: deps
	@if command -v clang++ >/dev/null 2>&1; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_FUZZ=ON -DVM_TESTS=OFF && \
	  cmake --build build-fuzz -j $(JOBS) --target fuzzers; \
	else echo "clang++ not found: fuzzers not built"; fi

fuzz-smoke: fuzz
	@if [ -d build-fuzz/fuzz ]; then scripts/fuzz-smoke build-fuzz $(FUZZ_SECONDS); fi

bench: deps
	@scripts/install-deps --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BENCH=ON -DVM_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@echo "benchmarks are in build-bench/bench"

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench
