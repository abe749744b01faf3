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
	cmake --build $(ASAN) -j $(JOBS) --target plotlens plotlens_ooxml_tests \
	  runner runner_package_tests runner_office_tests

# Under AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests of the interpreter-free code
# (the saved-package reader; the runner's package rewrite, sheet splicer and worker-thread deflater;
# its child processes) with leak checks; the reader's Python tests with the sanitizer runtime preloaded
# into Debian's interpreter, which is not instrumented itself; the instrumented runner through the
# spliced-edit tests; a short seeded mutation run. Leak checks are off wherever an interpreter runs: it
# keeps objects alive at exit. The runner's reports go to files that fail the step, since one written
# as it exits, after its last result, would fail no test.
ASAN_RUNNER_LOG := $(ASAN)/runner-report
asan-test: build-asan
	for t in plotlens_ooxml_tests runner_package_tests runner_office_tests; do \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(ASAN)/tests/$$t --gtest_brief=1 || exit 1; \
	done
	LD_PRELOAD="$(ASAN_RT)" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  PLOTLENS_BUILD=$(ASAN)/plotlens $(PYTHON) -m pytest -p no:cacheprovider -q tests/ooxml
	rm -f $(ASAN_RUNNER_LOG).*
	ASAN_OPTIONS=detect_leaks=0:log_path=$(abspath $(ASAN_RUNNER_LOG)) \
	  UBSAN_OPTIONS=print_stacktrace=1:log_path=$(abspath $(ASAN_RUNNER_LOG)) \
	  VEXA_RUNNER=$(ASAN)/runner/runner $(PYTHON) -m pytest -p no:cacheprovider -q \
	  tests/workbook/test_workbook_stream_edit.py; status=$$?; \
	  for f in $(ASAN_RUNNER_LOG).*; do [ -e "$$f" ] && cat "$$f" && status=1; done; exit $$status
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
