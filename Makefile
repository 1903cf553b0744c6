# The two commands a new machine needs: `make run` and `make test`.
# Both install what is missing, build, then run.

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
# `make fuzz`: which harnesses, for how many seconds each, how many at once.
FUZZ       ?= har url cookie json decode redact flag
FUZZ_TIME  ?= 60
FUZZ_JOBS  ?= 3
JOBS       ?= $(shell nproc)
ARGS       ?= proxy
CMAKE_ARGS ?=

WINDOWS_BUILD ?= build-windows

.PHONY: all deps build run test test-asan test-tsan test-windows fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/pelwin $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELWIN_SANITIZE=address -DPELWIN_BENCH=OFF $(CMAKE_ARGS)

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELWIN_SANITIZE=thread -DPELWIN_BENCH=OFF $(CMAKE_ARGS)

test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600

# The Windows system layer, cross-compiled with MinGW-w64 and run under Wine.
test-windows:
	JOBS=$(JOBS) WINDOWS_BUILD=$(WINDOWS_BUILD) scripts/test-windows

# Clang and libFuzzer come only with this target: nothing else needs them.
$(FUZZ_BUILD)/build.ninja:
	@scripts/install-deps --fuzz
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPELWIN_FUZZ=ON -DPELWIN_BENCH=OFF -DBUILD_TESTING=OFF $(CMAKE_ARGS)

fuzz: $(FUZZ_BUILD)/build.ninja
	@scripts/install-deps --fuzz
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ))
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_JOBS) $(FUZZ)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD) $(FUZZ_BUILD)
