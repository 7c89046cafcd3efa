# make run   - installs what is missing, builds, starts Quorvel
# make test  - installs what is missing, builds, runs every test (also under ASan/UBSan, and the
#              engine's threaded paths under TSan)
# make bench - engine benchmarks against zip/unzip (not part of make test)

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps configure build run test test-main test-asan test-tsan bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/application/Quorvel

test-main: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 1500

# The sanitizer pass builds and tests everything, the application included. It is configured on
# every run (a no-op when nothing changed), so that an older engine-only folder is brought along.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DQUORVEL_ENGINE_ONLY=OFF -DQUORVEL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1500

# ThreadSanitizer over the engine alone: the worker pool and the writer's and reader's runs (their
# threaded paths), not the large-archive, tool or fuzz tests, so that it stays a few minutes; nor
# the test with a time bound, which the sanitizer's slowdown would make flaky.
TSAN_SUITES := WorkPool|WriterThreads8|ZipRun|ZipDamage|ZipTarget|ParallelWriter|UnZip|DiskSpan
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORVEL_ENGINE_ONLY=ON -DQUORVEL_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target archive_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 1500 \
	  -R '^archive_tests\.(Trees/)?($(TSAN_SUITES))' -E 'DeepEmptyFoldersAreStoredInOneWalk'

test: test-main test-asan test-tsan

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
