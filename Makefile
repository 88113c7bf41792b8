# Two set-up commands: `make test` and `make run` (see README.md).
TEST_BUILD := build/test
REL_BUILD  := build/release
BENCH_BUILD := build/bench
FUZZ_BUILD := build/fuzz
CMAKE_GEN  := -G Ninja

# `make fuzz FUZZ_SECONDS=600 FUZZ_JOBS=6 FUZZ_TARGETS="peer_wire file_set"`
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell nproc)
FUZZ_TARGETS ?=

SOAK_IDLE  ?= 600
SOAK_DRIVE ?= 300

.PHONY: deps test run server bench fuzz soak duels build-test build-release clean

deps:
	sh tools/install-deps.sh

$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_SANITIZE=ON -DCV_TESTS=ON -DCV_BENCH=ON

$(REL_BUILD)/build.ninja:
	cmake -S . -B $(REL_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCV_SANITIZE=OFF -DCV_TESTS=OFF -DCV_BENCH=OFF

# Benchmarks live beside the tests and run optimised, without sanitizers.
$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCV_SANITIZE=OFF -DCV_TESTS=ON -DCV_BENCH=ON

build-test: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD)

build-release: deps $(REL_BUILD)/build.ninja
	cmake --build $(REL_BUILD) --target client server

test: build-test
	sh tools/run-tests.sh $(TEST_BUILD)

run: build-release
	$(REL_BUILD)/bin/client

server: build-release
	$(REL_BUILD)/bin/server

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) --target bench

# The libFuzzer targets, built with clang in their own folder, each run for FUZZ_SECONDS
# (FUZZ_JOBS at a time); new corpus entries are kept in tests/fuzz/corpus/, finds in
# tests/fuzz/finds/ (see tools/fuzz.sh).
$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCV_FUZZ=ON -DCV_SANITIZE=OFF -DCV_TESTS=OFF -DCV_BENCH=OFF

fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target fuzzers
	sh tools/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The release client on software GL for SOAK_IDLE s in the menu and SOAK_DRIVE s
# driving and firing; fails on a 10-s window with fewer than 2 frames or a slow SIGTERM.
soak: build-release
	sh tools/soak.sh $(REL_BUILD) $(SOAK_IDLE) $(SOAK_DRIVE)

# The time-to-kill table: every weapon against every car, in one world and over the
# network (the real server and two scripted clients on loopback ports 13450 and up).
duels: build-test
	CV_SOURCE_DIR=$(CURDIR) CV_BIN_DIR=$(CURDIR)/$(TEST_BUILD)/bin ALSOFT_DRIVERS=null \
	  xvfb-run -a -s "-screen 0 1024x768x24" $(TEST_BUILD)/bin/duel_table

clean:
	rm -rf build
