# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/install-deps): `make run` (and build,
# install) only what building and running the program needs, and builds
# the program alone; `make test` (and bench) everything the suites need.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps deps-test build run test test-format test-unit test-asan test-ui test-desktop test-fuzz bench install uninstall clean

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

test-format test-unit test-asan test-ui test-desktop test-fuzz: deps-test
	scripts/run-tests $(patsubst test-%,%,$@)

bench: deps-test
	scripts/run-benchmarks

install: build
	cmake --install $(BUILD_DIR)

uninstall:
	@if [ -f $(BUILD_DIR)/install_manifest.txt ]; then \
	  xargs -d '\n' rm -fv < $(BUILD_DIR)/install_manifest.txt; \
	else echo "nothing installed from $(BUILD_DIR)"; fi

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz test-artifacts
