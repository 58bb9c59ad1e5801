# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/install-deps): `make run` (and build,
# install) only what building and running the program needs, and builds
# the program alone; `make test` (and bench) everything the suites need.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps deps-test build run test test-format test-unit test-asan test-tsan test-ui test-desktop test-wayland-desktop test-wayland test-fuzz bench install uninstall clean

all: build

deps:
	@scripts/install-deps run

deps-test:
	@scripts/install-deps test

# The program without the test suites and benchmarks (scripts/run-tests
# turns them on again in the same build directory).
build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMRA_PLATFORM=linux \
	  -DVEMRA_BUILD_TESTS=OFF -DVEMRA_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/app/vemra

test: deps-test
	scripts/run-tests

test-format test-unit test-asan test-tsan test-ui test-desktop test-wayland-desktop test-wayland test-fuzz: deps-test
	scripts/run-tests $(patsubst test-%,%,$@)

# The C++ benchmarks, then the desktop figures (bench/figures.mjs), each
# printed beside its goal. ONLY=idle,memory (or BENCH_ONLY) takes only those
# figure sections. The figures use the program and the test suites' helper
# programs, so the build directory gets both.
BENCH_ONLY ?= $(ONLY)
bench: deps-test
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMRA_PLATFORM=linux \
	  -DVEMRA_BUILD_TESTS=ON -DVEMRA_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	scripts/run-benchmarks
	node bench/figures.mjs $(if $(BENCH_ONLY),--only=$(BENCH_ONLY))

install: build
	cmake --install $(BUILD_DIR)

uninstall:
	@if [ -f $(BUILD_DIR)/install_manifest.txt ]; then \
	  xargs -d '\n' rm -fv < $(BUILD_DIR)/install_manifest.txt; \
	else echo "nothing installed from $(BUILD_DIR)"; fi

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz test-artifacts
