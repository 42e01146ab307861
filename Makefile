# Kel: build and test entry points.
#
#   make run                 install the missing Debian packages that building and
#                            running need, build kel, start it
#   make test                the same with the test packages too, then every test
#                            through ctest (and the case files under the sanitizers,
#                            see below)
#   make test SANITIZE=1     every test under AddressSanitizer and UBSan
#   make build HANDBACKS=1   a build in build-handbacks that, run with KEL_HANDBACKS
#                            set, lists at exit the code its plans handed to the
#                            interpreter (src/evaluator/plan_handbacks.h)
#   make build               the plain -O2 build in build/ (what run and test use),
#                            every program and test
#   make release             the build optimised across files and by profile, in
#                            build-release/ (PGO=0 leaves the profile out)
#   make test-heavy          series near the size limit (needs several GiB; not part of test)
#   make fuzz-plans          random programs, plain against traced, for FUZZ_SECONDS (not part of test)
#   make fuzz-evaluator      random programs at the ends of the evaluation stacks, plain and
#                            traced, against the sanitizer build, for FUZZ_SECONDS
#   make fuzz-lexer          the lexer under libFuzzer for FUZZ_SECONDS (not part of test)
#   make fuzz-inflate        the deflate decoder and its framings, the same way
#   make fuzz-kelbin         the kelbin reader, the same way
#   make fuzz-png (-jpeg, -gif, -tiff, -bmp)  each image decoder, the same way
#   make bench               Kel against Lua and Python (bench/run makes the release
#                            build itself); BENCH_ARGS=--quick or --callgrind
#
# Each target is idempotent: with nothing changed it only re-checks.

SANITIZE ?= 0
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_EXTRA += -DKEL_SANITIZE=ON
else ifeq ($(HANDBACKS),1)
BUILD_DIR ?= build-handbacks
CMAKE_EXTRA += -DKEL_HANDBACKS=ON
else
BUILD_DIR ?= build
endif

GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
LAUNCHER := $(shell command -v ccache >/dev/null 2>&1 && echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache")

# The everyday build is a plain -O2 build: no profile step, no whole-program
# step, so that a changed .cpp file costs its own compile and a link.
#
# The release build (make release, which bench/ uses) is optimised across
# files and by profile: build-profile holds a kel and a case runner
# instrumented to count what they run, scripts/train-profile runs them over
# the training work, and the release build reads the counts they left. With
# nothing changed, both builds and the training only re-check. PGO=0 leaves
# the profile out (the folder then holds a release build without it: every
# configure states the setting, so the cached one never lingers).
PGO ?= 1
RELEASE_DIR ?= build-release
PROFILE_BUILD_DIR ?= build-profile
PROFILE_COUNTS := $(abspath $(PROFILE_BUILD_DIR))/counts
ifeq ($(PGO),1)
RELEASE_PROFILE := -DKEL_PROFILE_USE=$(PROFILE_COUNTS)
RELEASE_STEP := profile
else
RELEASE_PROFILE := -DKEL_PROFILE_USE=
endif

# make test also runs the case files and the differential programs against a
# sanitizer build of kel and the case runner, in a folder of its own
# (SANITIZED_TESTS=0 leaves it out, as a SANITIZE=1 run does: it is one).
SANITIZED_DIR ?= build-sanitize
ifeq ($(SANITIZE),1)
SANITIZED_TESTS ?= 0
else
SANITIZED_TESTS ?= 1
endif
ifeq ($(SANITIZED_TESTS),1)
SANITIZED_STEP := sanitized
TEST_EXTRA := -DKEL_SANITIZED_BUILD=$(abspath $(SANITIZED_DIR))
else
TEST_EXTRA := -DKEL_SANITIZED_BUILD=
endif

.PHONY: all deps test-deps configure profile build release sanitized run test test-heavy clean fuzz-plans fuzz-evaluator \
	fuzz-core fuzz-lexer fuzz-inflate fuzz-kelbin fuzz-png fuzz-jpeg fuzz-gif fuzz-tiff fuzz-bmp bench

all: build

deps:
	@scripts/setup-deps

test-deps:
	@scripts/setup-deps --tests

# Configures a folder when it has no cache yet or was configured with other
# settings than these (cmake keeps what a cache holds, so a setting dropped
# from the command line would otherwise linger); with the same settings it
# is left alone, so that nothing is rebuilt for nothing.
#   $(call configure-folder,FOLDER,CMAKE-ARGUMENTS)
define configure-folder
	@mkdir -p $(1)
	@if ! [ -f $(1)/CMakeCache.txt ] || ! echo '$(2)' | cmp -s - $(1)/make-settings.txt; then \
	  echo "cmake -S . -B $(1) $(2)"; \
	  cmake -S . -B $(1) $(GENERATOR) $(LAUNCHER) $(2) >/dev/null && echo '$(2)' > $(1)/make-settings.txt; \
	fi
endef

# The everyday folder holds the test programs whenever the test packages
# are installed: make run on a fresh machine configures it without them,
# and make build or make test, which install them, configure it again with
# them, after which make run leaves it as it is. (Expanded as a recipe
# runs, after its target's packages were installed.)
BUILD_SETTINGS = -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKEL_LTO=OFF -DKEL_PROFILE_USE= \
  -DKEL_TESTS=$(shell scripts/setup-deps --tests --check && echo ON || echo OFF) $(CMAKE_EXTRA) $(TEST_EXTRA)

configure: deps
	$(call configure-folder,$(BUILD_DIR),$(BUILD_SETTINGS))

build: test-deps
	$(call configure-folder,$(BUILD_DIR),$(BUILD_SETTINGS))
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps
	$(call configure-folder,$(BUILD_DIR),$(BUILD_SETTINGS))
	cmake --build $(BUILD_DIR) --target kel -j $(JOBS)
	$(BUILD_DIR)/kel

$(PROFILE_BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(PROFILE_BUILD_DIR) $(GENERATOR) $(LAUNCHER) -DCMAKE_BUILD_TYPE=Release \
	  -DKEL_PROFILE_GENERATE=$(PROFILE_COUNTS) -DKEL_TESTS=OFF

profile: deps $(PROFILE_BUILD_DIR)/CMakeCache.txt
	cmake --build $(PROFILE_BUILD_DIR) --target kel kel-case-runner -j $(JOBS)
	scripts/train-profile $(PROFILE_BUILD_DIR) $(PROFILE_COUNTS)

release: deps $(RELEASE_STEP)
	$(call configure-folder,$(RELEASE_DIR),-DCMAKE_BUILD_TYPE=Release -DKEL_LTO=ON -DKEL_TESTS=OFF $(RELEASE_PROFILE))
	cmake --build $(RELEASE_DIR) --target kel -j $(JOBS)

# The sanitizer build that make test runs the case files against: kel and
# the case runner only.
sanitized: deps
	$(call configure-folder,$(SANITIZED_DIR),-DCMAKE_BUILD_TYPE=Release -DKEL_LTO=OFF -DKEL_PROFILE_USE= -DKEL_SANITIZE=ON -DKEL_SANITIZED_BUILD= -DKEL_TESTS=OFF)
	cmake --build $(SANITIZED_DIR) --target kel kel-case-runner -j $(JOBS)

test: build $(SANITIZED_STEP)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Case files that allocate gigabytes (tests/heavy): one at a time; then the
# unit tests too large for every run (named DISABLED_Heavy..., which ctest
# skips).
test-heavy: build
	HOME=$(CURDIR)/$(BUILD_DIR)/tests/home $(BUILD_DIR)/tests/kel-case-runner tests/heavy
	$(BUILD_DIR)/tests/kel-unit-tests --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_Heavy*'

# bench/run calls `make build` with the release settings, installs the peers
# (bench/setup) and prints the table; a full run updates bench/results.md when
# a figure moved meaningfully.
BENCH_ARGS ?=
bench: deps
	/usr/bin/python3 bench/run $(BENCH_ARGS)

# Random programs run plainly and traced, compared (plans against the
# general path), from a new seed each time, for FUZZ_SECONDS.
fuzz-plans: build
	/usr/bin/python3 tests/fuzz/plans_differential.py $(BUILD_DIR)/kel --seed $$(date +%s) --seconds $(FUZZ_SECONDS)

# Random programs run near the ends of the value stack and the frame stack,
# plainly and traced, against the sanitizer build, from a new seed each
# time, for FUZZ_SECONDS. A failing program's script is kept in the
# sanitizer build's folder.
fuzz-evaluator: sanitized
	/usr/bin/python3 tests/fuzz/evaluator_limits.py $(SANITIZED_DIR)/kel --seed $$(date +%s) \
	  --seconds $(FUZZ_SECONDS) --keep $(SANITIZED_DIR)/evaluator-limits-failure.kel

# The fuzz build: the layers' libraries instrumented for coverage and the
# sanitizers (clang++), the target linked with libFuzzer against all of them
# (kel-archives.txt lists them, top first). New inputs are kept in the
# build directory; the seed corpus in tests/fuzz is only read.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined

fuzz-core:
	cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $(FUZZ_FLAGS)"
	cmake --build $(FUZZ_DIR) --target kel-boot -j $(JOBS)

# Each target is tests/fuzz/<name>_fuzz.cpp with its seeds in
# tests/fuzz/<name>_corpus. A run slower than 10 s on one input counts as a
# hang; crashing inputs land in the fuzz build directory. The image decoders
# and the kelbin reader must keep within 2 GiB of memory on any input of
# the fuzzer's length: more is a fault (what the bytes claim, allocated
# before the bytes back it). tests/fuzz/lsan-suppressions.txt names what
# the runtime keeps for the whole process where the leak checker cannot
# see it.
# The image codecs open the system's libraries at run time, as kel does.
FUZZ_LIBS := -ldl
fuzz-lexer fuzz-inflate fuzz-kelbin fuzz-png fuzz-jpeg fuzz-gif fuzz-tiff fuzz-bmp: fuzz-%: fuzz-core
	clang++ -std=c++20 -g -O1 -fsanitize=fuzzer $(FUZZ_FLAGS) -Isrc -I$(FUZZ_DIR)/generated \
	  tests/fuzz/$*_fuzz.cpp $$(cat $(FUZZ_DIR)/kel-archives.txt) $(FUZZ_LIBS) -pthread -o $(FUZZ_DIR)/$*_fuzz
	mkdir -p $(FUZZ_DIR)/$*_corpus
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan-suppressions.txt \
	  $(FUZZ_DIR)/$*_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -rss_limit_mb=$(if $(filter lexer inflate,$*),8192,2048) -timeout=10 \
	  -artifact_prefix=$(FUZZ_DIR)/$*- \
	  $(FUZZ_DIR)/$*_corpus tests/fuzz/$*_corpus

clean:
	rm -rf build build-release build-profile build-sanitize build-fuzz
