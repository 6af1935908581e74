# The two commands of the README. Each does its own set-up.
JOBS ?= $(shell nproc)

.PHONY: run test build deps release-build test-build bench tsan tsan-build clean fuzz

deps:
	./scripts/install-deps

release-build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

test-build: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_SANITIZE=ON
	cmake --build build/test -j $(JOBS)

# The demo game is written by the test-data builder, then played headless for
# RUN_FRAMES frames (at its 60 frames a second: five seconds).
DEMO_GAME := build/release/games/game.ios
RUN_FRAMES ?= 300

run: release-build
	./build/release/write_demo_game $(DEMO_GAME)
	./build/release/velqor -game $(DEMO_GAME) -headless -frames $(RUN_FRAMES) $(ARGS)

# The ThreadSanitizer build holds only the binaries of the test folders named
# *_tsan and the libraries they link.
TSAN_TARGETS := $(patsubst tests/%,%_tests,$(wildcard tests/*_tsan))

tsan-build: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVQ_TSAN=ON -DVQ_BUILD_BENCH=OFF
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TARGETS)

test: test-build tsan-build
	python3 tools/layer_check.py
	cd build/test && ctest --output-on-failure -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L tsan

bench: release-build
	@for b in build/release/bench_*; do echo "== $$b"; $$b; done

tsan: tsan-build
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L tsan

# Every fuzz target for FUZZ_SECONDS each (FUZZ_PARALLEL at a time), built with
# clang in build/fuzz; new inputs are merged into fuzz/corpus/<target> and
# crash inputs land in fuzz/crashes/<target>, which `make test` replays.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 2
FUZZ_TARGETS ?=

fuzz:
	./scripts/install-deps fuzz
	cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz -j $(JOBS)
	./fuzz/run-fuzzers build/fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_TARGETS)

clean:
	rm -rf build
