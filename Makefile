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

# The plain pass runs the tests whose work is mostly the outside tools' and the archives above
# 4 GiB; every other test runs in the sanitizer pass, so that none runs twice. `make build` builds
# the rest of the plain tests too, for running them by hand with ctest.
PLAIN_TESTS := interop_tests large_tests
test-main: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(PLAIN_TESTS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1500 \
	  -R '^($(subst $(eval) ,|,$(PLAIN_TESTS)))\.'
	@bash scripts/skip-reasons.sh $(BUILD)

# The sanitizer pass builds and tests everything, the application included. It is configured on
# every run (a no-op when nothing changed), so that an older engine-only folder is brought along.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DQUORVEL_ENGINE_ONLY=OFF -DQUORVEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1500
	@bash scripts/skip-reasons.sh $(ASAN_BUILD)

# ThreadSanitizer over the engine alone: the worker pool, deflate in blocks, the writer's and
# reader's runs (their threaded paths) and a writer and a reader with their own cipher seeds side by
# side, not the large-archive, tool or fuzz tests, so that it stays a few minutes. The writer's run,
# failure and cancel suites run once, on eight threads (WriterThreads8).
TSAN_SUITES := WorkPool|ParallelDeflate|WriterThreads8|(Trees/)?ParallelWriter|UnZip|ComponentKeys
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_ENGINE_ONLY=ON -DQUORVEL_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target archive_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1500 \
	  -R '^archive_tests\.($(TSAN_SUITES))'
	@bash scripts/skip-reasons.sh $(TSAN_BUILD)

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
