# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (scripts/install-deps).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-format test-unit test-asan test-ui test-desktop test-fuzz bench install uninstall clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMRA_PLATFORM=linux
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/src/app/vemra

test: deps
	scripts/run-tests

test-format test-unit test-asan test-ui test-desktop test-fuzz: deps
	scripts/run-tests $(patsubst test-%,%,$@)

# The C++ benchmarks, then the desktop figures (bench/figures.mjs), each
# printed beside its goal. ONLY=idle,memory (or BENCH_ONLY) takes only those
# figure sections.
BENCH_ONLY ?= $(ONLY)
bench: build
	scripts/run-benchmarks
	node bench/figures.mjs $(if $(BENCH_ONLY),--only=$(BENCH_ONLY))

install: build
	cmake --install $(BUILD_DIR)

uninstall:
	@if [ -f $(BUILD_DIR)/install_manifest.txt ]; then \
	  xargs -d '\n' rm -fv < $(BUILD_DIR)/install_manifest.txt; \
	else echo "nothing installed from $(BUILD_DIR)"; fi

clean:
	rm -rf $(BUILD_DIR) build-asan build-fuzz test-artifacts
