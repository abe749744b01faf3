# Entry points: `make demo` and `make test` (scripts/run installs what is missing first).
PYTHON  := /usr/bin/python3
BUILD   := build
ASAN    := build-asan
JOBS    := $(shell nproc)
RUNNER  := dist-linux/python_runner/runner
# The C++ runtime must be loaded with the sanitizer runtime, or its throw interceptor finds nothing.
ASAN_RT := $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libstdc++.so.6)

.PHONY: build build-asan asan-test demo test unit pytest clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS) --target plotlens plotlens_ooxml_tests

# The saved-package reader under AddressSanitizer and UndefinedBehaviorSanitizer: its unit tests,
# then its Python tests with the sanitizer runtime preloaded into Debian's interpreter, which is
# not instrumented itself (leak checks off there: the interpreter keeps objects alive at exit).
asan-test: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(ASAN)/tests/plotlens_ooxml_tests --gtest_brief=1
	LD_PRELOAD="$(ASAN_RT)" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  PLOTLENS_BUILD=$(ASAN)/plotlens $(PYTHON) -m pytest -p no:cacheprovider -q tests/ooxml
	$(PYTHON) tests/ooxml/mutate_packages.py --asan --build $(ASAN)/plotlens --count 2000 --seconds 100

demo: build
	sh examples/demo.sh

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# pytest comes last so that its summary line closes the run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory asan-test
	PLOTLENS_BUILD=$(BUILD)/plotlens VEXA_RUNNER=$(RUNNER) $(PYTHON) -m pytest -p no:cacheprovider tests

clean:
	rm -rf $(BUILD) $(ASAN) dist-linux
