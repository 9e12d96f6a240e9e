# The two commands of the README:
#   make run   installs dependencies, builds and runs the test driver
#   make test  installs dependencies, builds and runs every test, plain and
#              under AddressSanitizer + UndefinedBehaviorSanitizer
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# The driver's root folder for `make run`: a demo folder inside the checkout.
DEMO_ROOT ?= $(CURDIR)/demo/

.PHONY: all deps build build-asan test test-plain test-asan run bench clean

all: build

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_DRIVER_ROOT=$(DEMO_ROOT)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVAK_SANITIZE=ON -DNORVAK_BUILD_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test: test-plain test-asan

# Prepares the demo root (its folders and a text fixture) and runs the driver.
run: build
	@mkdir -p $(DEMO_ROOT)audit $(DEMO_ROOT)protocol
	@[ -f $(DEMO_ROOT)test.protocol ] || printf 'Norvak demo fixture\n' > $(DEMO_ROOT)test.protocol
	$(BUILD)/Norvak/TestNorvakProxy/TestNorvakProxy

bench: build
	$(BUILD)/bench/norvak_bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
