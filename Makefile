# Entry points: `make demo` and `make test` (scripts/run installs what is missing first).
PYTHON  := /usr/bin/python3
BUILD   := build
ASAN    := build-asan
JOBS    := $(shell nproc)
RUNNER  := dist-linux/python_runner/runner

.PHONY: build build-asan demo test unit pytest clean

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS) --target plotlens plotlens plotlens_ooxml_tests

demo: build
	sh examples/demo.sh

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# pytest comes last so that its summary line closes the run.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	PLOTLENS_BUILD=$(BUILD)/plotlens VEXA_RUNNER=$(RUNNER) $(PYTHON) -m pytest -p no:cacheprovider tests

clean:
	rm -rf $(BUILD) $(ASAN) dist-linux
