# The two entry points: `make run` sets up, builds and starts the application; `make test` sets up,
# builds and runs every test (a fuzz smoke run, the ASan/UBSan build, then the plain build).
BUILD ?= build
SAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15

.PHONY: setup build run test test-plain test-sanitize test-fuzz clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/corvane

test-plain: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# A short run of every fuzz target from its seeds.
test-fuzz: setup
	@bash tools/fuzz-smoke.sh $(FUZZ_SECONDS)

# The plain build's ctest summary comes last.
test: test-fuzz test-sanitize
	@$(MAKE) --no-print-directory test-plain

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
