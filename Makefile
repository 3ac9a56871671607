# The two entry points: `make run` sets up, builds and starts the application; `make test` sets up,
# builds and runs every test (a fuzz smoke run, the ASan/UBSan build, then the plain build).
BUILD ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 15

.PHONY: setup ui-build build run package test test-plain test-sanitize test-tsan test-fuzz test-ui clean

setup:
	@bash tools/setup.sh

# The front end is built into ui/dist before the native build, which compiles it into the executable.
ui-build: setup
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

build: setup ui-build
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/corvane

# The Debian package, written to $(BUILD)/corvane_<version>_<arch>.deb.
package: build
	@cmake --build $(BUILD) --target package

test-plain: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# The workbook and pipeline tests under ThreadSanitizer (not part of `test`: a whole extra build).
test-tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=OFF \
		-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_FLAGS=-fsanitize=thread \
		-DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/workbook/tsan.supp" \
		ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '^(Ole2Threads|Xls|Xlsx|Xlsb|Ods|OpenWorkbook|Limits)'

# A short run of every fuzz target from its seeds.
test-fuzz: setup
	@bash tools/fuzz-smoke.sh $(FUZZ_SECONDS)

# The front end's own tests: unit tests against a fake bridge, lint, and layout in a real browser.
test-ui: ui-build
	@if [ -f ui/package.json ]; then cd ui && npm run --silent test:all; fi

# The plain build's ctest summary comes last.
test: test-fuzz test-sanitize test-ui
	@$(MAKE) --no-print-directory test-plain

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
