# make run   - installs what is missing, builds, starts Quorvel
# make test  - installs what is missing, checks includes and formatting, builds, runs every test
#              (also under ASan/UBSan, and the engine's threaded paths under TSan)
# make format - formats every C++ file with .clang-format
# make bench - engine benchmarks against zip/unzip (not part of make test)

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps configure build program run check format test test-main test-asan test-tsan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program alone (make build and make test build the tests too).
program: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target Quorvel

run: program
	./$(BUILD)/application/Quorvel

# Each pass builds its build's target quorvel_pass_tests and runs the tests labelled "pass"
# (tests/CMakeLists.txt says which those are), so that no test runs twice:
# the plain build the tests whose work is mostly the outside tools' and the archives above 4 GiB
# (`make build` builds the rest of the plain tests too, for running them by hand with ctest);
# ASan/UBSan every other test, the application's and the fuzz corpora among them; ThreadSanitizer
# the engine's threaded paths.
define run_pass
	cmake --build $(1) -j $(JOBS) --target quorvel_pass_tests
	$(2) ctest --test-dir $(1) --output-on-failure -j $(JOBS) --timeout 1500 -L '^pass$$'
	@bash scripts/skip-reasons.sh $(1)
endef

test-main: deps $(BUILD)/build.ninja
	$(call run_pass,$(BUILD))

# The sanitizer builds are configured on every run (a no-op when nothing changed), so that an
# older folder is brought along.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DQUORVEL_ENGINE_ONLY=OFF -DQUORVEL_SANITIZE=ON
	$(call run_pass,$(ASAN_BUILD),ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_ENGINE_ONLY=ON -DQUORVEL_SANITIZE=thread
	$(call run_pass,$(TSAN_BUILD),TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1)

# The engine's layering and the formatting of every C++ file.
check: deps
	bash scripts/check-includes.sh
	bash scripts/check-format.sh

format: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 -P $(JOBS) -n 32 clang-format -i

test: check
	$(MAKE) test-main
	$(MAKE) test-asan
	$(MAKE) test-tsan

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target quorvel_bench
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
