# polyspin: `make run` spins a bundled sample, `make test` runs every test in
# an optimized build and in a sanitizer build.
JOBS ?= $(shell nproc)
RELEASE := build/release
SANITIZE := build/sanitize
SAMPLE ?= samples/pawn.asc
FRAMES ?= run-frames
PREFIX ?= /usr/local

.PHONY: all deps release sanitize test run frames install clean

all: release

deps:
	@scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DPOLYSPIN_WERROR=ON
	cmake --build $(RELEASE) -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DPOLYSPIN_WERROR=ON -DPOLYSPIN_SANITIZE=ON
	cmake --build $(SANITIZE) -j $(JOBS)

test: release sanitize
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# The sample in a window, or in the terminal where there is no display.
run: release
	$(RELEASE)/app/polyspin $(SAMPLE)

# Headless, every frame written as a PNG.
frames: release
	rm -rf $(FRAMES)
	$(RELEASE)/app/polyspin $(SAMPLE) --display=none --unpaced --frames=$(FRAMES) < /dev/null
	@echo "frames written to $(FRAMES)/frame-0000.png .. frame-1000.png"

# The program and its manual page, under PREFIX (default /usr/local).
install: release
	cmake --install $(RELEASE) --prefix $(PREFIX)

clean:
	rm -rf build $(FRAMES)
