# The two set-up commands of the README:
#   make run    installs what is missing, builds, and runs the demo package
#   make test   installs what is missing, builds with ASan and UBSan, and runs every test
# Other targets: make build, make bench, make test-tsan (the threaded audio and network tests
# under ThreadSanitizer), make test-release (every test in the optimised build that make build
# makes, without sanitizers), make test-xvfb-rounds (the window tests 100 rounds under one X
# server in both test builds), make clean.

JOBS      ?= $(shell nproc)
RELEASE   := build/release
TESTBUILD := build/test
TSANBUILD := build/tsan
RELTESTBUILD := build/release-test
BENCHDIR  := build/bench
CMAKE_GEN := -G Ninja
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps build run test test-tsan test-release test-xvfb-rounds bench bench-build clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLO_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

# With a display the demo opens in a window; without one it plays demo/autoplay.txt headless
# on the virtual clock and saves screenshots of its screens.
SHOTS := $(RELEASE)/demo-shots
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  $(RELEASE)/corvello $(RELEASE)/demo; \
	else \
	  mkdir -p $(SHOTS); \
	  echo "No display: playing the demo headless from demo/autoplay.txt"; \
	  $(RELEASE)/corvello --headless --virtual-clock --input demo/autoplay.txt \
	    --screenshot 20:$(SHOTS)/0-splash.png --screenshot 45:$(SHOTS)/1-loading.png --screenshot 80:$(SHOTS)/2-title.png \
	    --screenshot 230:$(SHOTS)/3-level.png --screenshot 350:$(SHOTS)/4-paused.png \
	    --screenshot 490:$(SHOTS)/5-hurt.png --screenshot 720:$(SHOTS)/6-game-over.png \
	    --screenshot 805:$(SHOTS)/7-title-best.png $(RELEASE)/demo && \
	  echo "Screenshots of the demo's screens are in $(SHOTS)/"; \
	fi

test: deps
	cmake -S . -B $(TESTBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCORVELLO_SANITIZE=ON -DCORVELLO_FUZZ=ON -DCORVELLO_WERROR=ON
	cmake --build $(TESTBUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(TESTBUILD) --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSANBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVELLO_TSAN=ON -DCORVELLO_WERROR=ON
	cmake --build $(TSANBUILD) -j $(JOBS) --target tsan_audio tsan_radio tsan_net
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSANBUILD) -R '^tsan_(audio|radio|net)$$' --output-on-failure

# The window tests (ctest label xvfb) run a few rounds each under one X server in make test, and
# XVFB_ROUNDS (100) of each in make test-release; make test-xvfb-rounds runs XVFB_ROUNDS of each in
# both builds.
XVFB_ROUNDS ?= 100

# The build users run, with its tests: faults that only optimised code shows (timing, undefined
# behaviour that the sanitizer build hides) fail here.
test-release: deps
	cmake -S . -B $(RELTESTBUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLO_TESTS=ON -DCORVELLO_WERROR=ON
	cmake --build $(RELTESTBUILD) -j $(JOBS)
	CORVELLO_XVFB_ROUNDS=$(XVFB_ROUNDS) ctest --test-dir $(RELTESTBUILD) --output-on-failure -j $(JOBS)

test-xvfb-rounds:
	cmake --build $(TESTBUILD) -j $(JOBS)
	CORVELLO_XVFB_ROUNDS=$(XVFB_ROUNDS) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(TESTBUILD) -L xvfb --output-on-failure -j $(JOBS)
	cmake --build $(RELTESTBUILD) -j $(JOBS)
	CORVELLO_XVFB_ROUNDS=$(XVFB_ROUNDS) ctest --test-dir $(RELTESTBUILD) -L xvfb --output-on-failure -j $(JOBS)

# make bench-build only compiles the bench programs (CI does, so they keep up with the code).
bench-build: deps
	cmake -S . -B $(BENCHDIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLO_TESTS=OFF -DCORVELLO_BENCH=ON
	cmake --build $(BENCHDIR) -j $(JOBS)
	ctest --test-dir $(BENCHDIR) -R '^bench_told_check$$' --output-on-failure

# make bench BENCHFLAGS="--reps=21 --sample=0.1" takes more samples a row.
bench: bench-build
	@header=; for b in $(BENCHDIR)/bench/bench_*; do $$b $$header $(BENCHFLAGS) || exit 1; header=--no-header; done

clean:
	rm -rf build
