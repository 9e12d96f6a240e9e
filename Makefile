# The two commands of the README:
#   make run   installs dependencies, builds and runs the test driver
#   make test  installs dependencies, builds and runs every test, plain and
#              under AddressSanitizer + UndefinedBehaviorSanitizer
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all deps build build-asan test test-plain test-asan run bench clean

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVAK_SANITIZE=ON -DNORVAK_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan

run: build
	@echo "Norvak library built: $(BUILD)/libnorvak.a"
	@echo "The test driver TestNorvakProxy will be built at $(BUILD)/TestNorvakProxy"

bench: build
	$(BUILD)/bench/norvak_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
