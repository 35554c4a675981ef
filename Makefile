# polyspin: `make run` spins a bundled sample (./run, with -i), `make test`
# runs every test (./test): an optimized build, a sanitizer build, the
# frame-path tests in a build without the AVX2 clones, the threads' tests
# under ThreadSanitizer (`make tsan` alone), the page's test;
# `make test-fast` runs the quick tests of the optimized build only.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
BASELINE := build/baseline
# The tests that hold the frame path to its reference, run again on the
# baseline (non-AVX2) code.
BASELINE_TESTS := test_animation test_raster_equivalence test_frames test_fuzz_replay
TSAN := build/tsan
BENCH := build/bench
SAMPLE ?= samples/pawn.asc
FRAMES ?= run-frames
PREFIX ?= /usr/local

.PHONY: all deps viewer release sanitize baseline tsan test test-fast fuzz bench run frames install clean web web-test
WEB := build/web
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := asc_reader_fuzz raster_fuzz frame_fuzz mesh_load_fuzz blit_fuzz


all: release

deps:
	@scripts/install-deps.sh run test

# The viewer alone: only the packages and the targets it needs.
viewer:
	@scripts/install-deps.sh run
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON -DPOLYSPIN_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target polyspin

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON -DPOLYSPIN_TESTS=ON
	cmake --build $(RELEASE) -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DPOLYSPIN_WERROR=ON -DPOLYSPIN_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)

baseline: deps
	cmake -S . -B $(BASELINE) -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON -DPOLYSPIN_BASELINE_ONLY=ON
	cmake --build $(BASELINE) -j $(JOBS) --target $(BASELINE_TESTS)

# The threads' tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLYSPIN_WERROR=ON -DPOLYSPIN_TSAN=ON
	cmake --build $(TSAN) -j $(JOBS) --target test_threads
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -R '^(Team|ThreadedFrames)\.'

test:
	./test

test-fast: release
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) -L fast

# The browser page, $(WEB)/polyspin.html (emscripten), and its test in
# headless Chromium against the native program's frames.
web: deps
	JOBS=$(JOBS) scripts/build-web.sh $(WEB)

web-test: web release
	cd web && POLYSPIN_PAGE=../$(WEB)/polyspin.html POLYSPIN_NATIVE=../$(RELEASE)/app/polyspin \
	  node --test page_test.mjs

# libFuzzer targets, built with clang and the sanitizers in their own build;
# each runs over its committed inputs, then fuzzes for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps.sh run test
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DPOLYSPIN_WERROR=ON -DPOLYSPIN_FUZZ=ON -DPOLYSPIN_TESTS=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The sample in interactive mode, in a window, or in the terminal where there
# is no display (./run, with -i).
run:
	SAMPLE=$(SAMPLE) ./run

# Headless, every frame written as a PNG.
frames: viewer
	rm -rf $(FRAMES)
	$(RELEASE)/app/polyspin $(SAMPLE) --display=none --unpaced --frames=$(FRAMES) < /dev/null
	@echo "frames written to $(FRAMES)/frame-0000.png .. frame-1000.png"

# The program, its manual page and the samples, under PREFIX (default /usr/local).
install: viewer
	cmake --install $(RELEASE) --prefix $(PREFIX)
# Builds the benchmarks (Google Benchmark, OSMesa) and prints the per-frame
# stage table and the frame rates next to OSMesa's.
bench:
	@scripts/install-deps.sh run bench
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON -DPOLYSPIN_BENCH=ON -DPOLYSPIN_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	bench/run.sh $(BENCH)

clean:
	rm -rf build $(FRAMES)
