# Velmora: the two commands a new user needs are `make run` and `make test`.
# With CI=true (as CI services set it, and .ci/run), a build that prints a warning fails and a missing
# clang or fuzz tree fails `make fuzz-smoke` (which .ci/run runs after `make test`) instead of being
# skipped. The test tree's compile flags are the same either way, so a `make run` after a CI run
# compiles nothing again.
SHELL     := /bin/bash
JOBS      ?= $(shell nproc)
# Tests run two more at a time than there are jobs: many of the program's tests spend most of their time
# waiting for the program they drive to draw, and a free core would otherwise idle beside them.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
BUILD     ?= build
ARGS      ?=
FUZZ_SECONDS ?= 5

ifeq ($(CI),true)
CI_FLAGS = -DVM_WERROR=ON
# The fuzz smoke runs each target for a few seconds: its tree is built unoptimised, which compiles faster.
FUZZ_OPT = 0
else
CI_FLAGS = -DVM_WERROR=OFF
FUZZ_OPT = 1
endif
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_WERROR=OFF

.PHONY: run test build deps deps-run format-check asan fuzz fuzz-smoke bench clean FORCE

# Everything the tests, their peers and the fuzz tree need; `make run` installs only what the program needs.
deps:
	@scripts/install-deps

deps-run:
	@scripts/install-deps --run

# The tree is configured again when CMakeLists.txt or the flags above change.
$(BUILD)/build.ninja: CMakeLists.txt $(BUILD)/make-flags
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

$(BUILD)/make-flags: FORCE
	@mkdir -p $(BUILD)
	@echo '$(CMAKE_FLAGS)' | cmp -s - $@ || echo '$(CMAKE_FLAGS)' > $@

# Under CI the compiler's output is kept and any warning in it fails the build (the compiler cache
# replays a cached compile's warnings, so a cold CI tree shows every one).
build: deps $(BUILD)/build.ninja
ifeq ($(CI),true)
	set -o pipefail; cmake --build $(BUILD) -j $(JOBS) 2>&1 | tee $(BUILD)/build-output.txt
	@if grep -n 'warning:' $(BUILD)/build-output.txt; then echo "the build printed warnings" >&2; exit 1; fi
else
	cmake --build $(BUILD) -j $(JOBS)
endif

# The program and the libraries it links, no test executable.
run: deps-run $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velmora
	$(BUILD)/apps/velmora/velmora $(ARGS)

# Every C and C++ source follows .clang-format.
format-check: deps
	@scripts/check-format $(JOBS)

# The format check runs first because it takes a second. The test tree replays every fuzz target's
# seed corpus (tests fuzz_replay.*); the libFuzzer tree and its smoke run are `make fuzz-smoke`.
test: format-check build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 600

# Address and undefined-behaviour sanitizers over the whole test suite, with the leak check at exit
# (.ci/run runs it after `make test` where the machine has the processors for it). A test may take up
# to three times its release time limit: the sanitized tests run several times slower.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_SANITIZE=ON $(CI_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 1800

# libFuzzer targets (clang). `make fuzz` builds them; `make fuzz-smoke` runs each for a few seconds.
# The test tree replays each target's seed corpus too (tests fuzz_replay.*), so this tree is only
# needed for the timed runs.
fuzz: deps
	@if command -v clang++ >/dev/null 2>&1; then \
	  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_FUZZ=ON -DVM_TESTS=OFF -DVM_FUZZ_OPT=$(FUZZ_OPT) $(CI_FLAGS) && \
	  cmake --build build-fuzz -j $(JOBS) --target fuzzers; \
	elif [ "$(CI)" = true ]; then echo "make fuzz: clang++ not found; CI=true needs the fuzzers" >&2; exit 1; \
	else echo "clang++ not found: fuzzers not built"; fi

fuzz-smoke: fuzz
	@if [ -d build-fuzz/fuzz ]; then scripts/fuzz-smoke build-fuzz $(FUZZ_SECONDS) $(JOBS); \
	elif [ "$(CI)" = true ]; then echo "make fuzz-smoke: no fuzz tree (build-fuzz/fuzz); CI=true needs it" >&2; exit 1; \
	else echo "no fuzz tree: fuzz smoke skipped"; fi

bench: deps
	@scripts/install-deps --bench
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVM_BENCH=ON -DVM_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@echo "benchmarks are in build-bench/bench"

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench
