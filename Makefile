# The commands of the README. Each installs what it needs first.
JOBS ?= $(shell nproc)
FUZZ_RUNS ?= 2000
# Tests run two more at a time than there are processors: the longest end-to-end programs, which
# CTest starts first, spend most of their run waiting out the timeouts they test (a thirty-second
# pulse wait, five-second lock waits, discovery's answer windows), and would otherwise leave a
# processor idle for minutes. Every test waits for the event it needs, never for a guessed time,
# so the extra load only slows them.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))

.PHONY: deps build demo test tsan-test fuzz bench clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

# The monitor over the simulated data server, on http://127.0.0.1:9005/ until Ctrl-C.
demo: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target simserver brevix-monitor-server
	@bash scripts/demo build/release

test: deps
	@cmake --preset ci >/dev/null
	@cmake --build --preset ci -j $(JOBS)
	@ctest --preset ci -j $(TEST_JOBS)

# The threading-heavy tests again under ThreadSanitizer. The first run in a build tree also builds
# Cap'n Proto with ThreadSanitizer (scripts/build-tsan-capnp, a few minutes).
tsan-test: deps
	@cmake --preset tsan -DORVANE_TSAN_DEPS_JOBS=$(JOBS) >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target threading_tests
	@ctest --preset tsan -j $(TEST_JOBS) --no-tests=ignore

# Every fuzz target for a fixed number of inputs from its checked-in corpus.
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	@bash scripts/run-fuzzers build/fuzz $(FUZZ_RUNS)

# Every benchmark, one after the other; fails when one of them failed (scripts/run-benchmarks).
bench: build
	@bash scripts/run-benchmarks build/release

clean:
	rm -rf build
