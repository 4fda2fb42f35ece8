# The whole set-up: `make run` builds and starts the program, `make test` runs every test.
# Both first install the Debian packages that are missing.

BUILD ?= build
JOBS ?= $(shell nproc)
# A test that plays and records in real time mostly waits on the sound clock (about a sixth of two
# processors, measured), so twice as many tests as processors run side by side.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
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

# Every test of the plain build, then the unit, integration and window tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the unit and integration tests built with
# ThreadSanitizer. Each instrumented tree builds only the tests it runs, and runs them on
# PulseAudio and on PipeWire at its default 48,000 Hz, where the server resamples the program's
# 44,100 Hz streams: through its pulse server, and under AddressSanitizer natively too (under
# ThreadSanitizer the native route's own data thread, which must answer each 2.9 ms cycle of the
# graph, runs too slowly on two processors for the tests' judgement of continuous sound). The
# plain build also covers PipeWire at 44,100.
test: test-plain test-asan test-tsan

INSTRUMENTED_SERVERS = -E '\.pipewire(-native-44100)?$$'
THREAD_SANITIZED_SERVERS = -E '\.pipewire(-native|-native-44100)?$$'

test-plain: build
	cd $(BUILD) && ctest --output-on-failure --timeout 120 -j $(TEST_JOBS)

test-asan: deps
	@$(call CMAKE_CONFIGURE,$(BUILD)-asan,Debug,-DSANITIZE=address$(,)undefined -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD)-asan -j $(JOBS) --target unit_tests integration_tests monitoring_tests gui_tests program_tests
	cd $(BUILD)-asan && LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0" \
	  ctest --output-on-failure --timeout 120 -j $(TEST_JOBS) -L "unit|integration|gui" $(INSTRUMENTED_SERVERS)

test-tsan: deps
	@$(call CMAKE_CONFIGURE,$(BUILD)-tsan,Debug,-DSANITIZE=thread -DBUILD_BENCHMARKS=OFF)
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target unit_tests integration_tests monitoring_tests
	cd $(BUILD)-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure --timeout 120 -j $(TEST_JOBS) -L "unit|integration" $(THREAD_SANITIZED_SERVERS)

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
