# The two commands of the README:
#   make run   installs dependencies, builds the test driver alone and runs it
#   make test  installs dependencies, builds and runs every test, plain and
#              under AddressSanitizer + UndefinedBehaviorSanitizer
# `make check`, the quick plain suite: every plain test but the long ones
# (ctest label `long`: fault injection, crash, stress, install), and
# `make package`, which builds the Debian package of the shared library,
# its headers and the tool.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
# Seconds each fuzz target runs: briefly in `make test`, for minutes in
# `make fuzz`, long enough to reach what the brief runs do not. Both first
# replay every input a target ever failed on (fuzz/regressions/).
FUZZ_SECONDS ?= 20
FUZZ_LONG_SECONDS ?= 600
# The driver's root folder for `make run`: a demo folder inside the checkout.
DEMO_ROOT ?= $(CURDIR)/demo/

.PHONY: all deps configure build build-asan build-fuzz test test-plain test-asan test-fuzz check fuzz run bench package docs clean

all: build

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_DRIVER_ROOT=$(DEMO_ROOT)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVAK_SANITIZE=ON -DNORVAK_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE long

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The fuzz targets, built by clang in a folder of their own.
build-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_SANITIZE=ON -DNORVAK_BUILD_FUZZERS=ON -DNORVAK_BUILD_TESTS=OFF -DNORVAK_BUILD_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

test-fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS)

# The API reference of the public headers in $(BUILD)/docs/html; any
# Doxygen warning (an undocumented public name) fails it.
docs: configure
	cmake --build $(BUILD) --target docs

test: test-plain test-asan test-fuzz docs

# Builds the driver and what it links, nothing else, prepares the demo root
# (its folders and a text fixture) and runs the driver.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target TestNorvakProxy
	@mkdir -p $(DEMO_ROOT)audit $(DEMO_ROOT)protocol
	@[ -f $(DEMO_ROOT)test.protocol ] || printf 'Norvak demo fixture\n' > $(DEMO_ROOT)test.protocol
	$(BUILD)/Norvak/TestNorvakProxy/TestNorvakProxy

bench: build
	$(BUILD)/bench/norvak_bench

# The Debian package norvak_VERSION_ARCH.deb in $(PACKAGE_BUILD): the shared
# library for /usr, without tests or benchmarks.
package: deps
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON -DNORVAK_BUILD_TESTS=OFF -DNORVAK_BUILD_BENCHMARKS=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
