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
# `make run ARGS="..."` runs another command; without ARGS the main mode.
ARGS       ?=
CMAKE_ARGS ?=
# Test folders ("engine source/proxy store") to which the ThreadSanitizer
# build is limited: only their test programs are built and run. Empty: all.
TSAN_TESTS ?=

empty :=
space := $(empty) $(empty)
tsan_targets = $(if $(TSAN_TESTS),--target $(foreach t,$(TSAN_TESTS),test_$(subst /,_,$(t))))
tsan_labels = $(if $(TSAN_TESTS),-L '^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$')

WINDOWS_BUILD ?= build-windows
# Further options for the Windows build's configure (CI: -DPELWIN_WERROR=ON).
WINDOWS_CMAKE_ARGS ?=

.PHONY: all deps build run test test-asan test-tsan test-windows fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The main mode is the window; with no display to open it on, the headless
# proxy, and one line saying how to get the window.
run: build
	@if [ -n "$(strip $(ARGS))" ]; then exec $(BUILD)/src/pelwin $(ARGS); fi; \
	if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(BUILD)/src/pelwin; fi; \
	echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so the headless proxy; on a desktop make run (or $(BUILD)/src/pelwin) opens the window"; \
	exec $(BUILD)/src/pelwin proxy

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
	cmake --build $(TSAN_BUILD) -j $(JOBS) $(tsan_targets)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --timeout 600 $(tsan_labels)

# The Windows system layer, cross-compiled with MinGW-w64 and run under Wine.
test-windows:
	JOBS=$(JOBS) WINDOWS_BUILD=$(WINDOWS_BUILD) WINDOWS_CMAKE_ARGS="$(WINDOWS_CMAKE_ARGS)" scripts/test-windows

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
