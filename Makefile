# The whole set-up: `make run` builds and starts the program, `make test` runs every test.
# Both first install the Debian packages that are missing.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=$(2) $(3) > /dev/null

.PHONY: all deps deps-run program build run test test-plain test-asan test-tsan bench soak install package clean

all: build

# What building and running the program need, and no more.
deps-run:
	@scripts/install-deps --run

# Also what the tests need.
deps:
	@scripts/install-deps

# The program alone, without its tests and benchmarks.
program: deps-run
	@$(call CMAKE_CONFIGURE,$(BUILD),RelWithDebInfo,-DBUILD_TESTING=OFF -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD) -j $(JOBS) --target microphone-recorder documentation

# Everything: the program, its tests and benchmarks.
build: deps
	@$(call CMAKE_CONFIGURE,$(BUILD),RelWithDebInfo,-DBUILD_TESTING=ON -DBUILD_BENCHMARKS=ON)
	@cmake --build $(BUILD) -j $(JOBS)

run: program
	$(BUILD)/window/microphone-recorder

# Every test of the plain build, then the unit and integration tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, then with ThreadSanitizer.
test: test-plain test-asan test-tsan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure --timeout 120 -j $(JOBS)

test-asan: deps
	@$(call CMAKE_CONFIGURE,$(BUILD)-asan,Debug,-DSANITIZE=address$(,)undefined -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0" \
	  ctest --output-on-failure --timeout 120 -j $(JOBS) -L "unit|integration|gui"

test-tsan: deps
	@$(call CMAKE_CONFIGURE,$(BUILD)-tsan,Debug,-DSANITIZE=thread -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure --timeout 120 -j $(JOBS) -L "unit|integration"

bench: build
	@scripts/install-deps --bench
	$(BUILD)/bench/wave_audio_bench
	$(BUILD)/bench/canvas_bench
	$(BUILD)/bench/block_processing_bench
	$(BUILD)/bench/monitor_latency
	$(BUILD)/bench/program_bench

# Ten minutes of monitoring through the real program (SOAK_SECONDS=... for another length).
soak: build
	$(BUILD)/tests/soak_tests

# A Debian package of what install installs, in $(BUILD)/.
package: program
	cd $(BUILD) && cpack -G DEB

# Honours DESTDIR, and PREFIX when given.
install: program
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan

, := ,
