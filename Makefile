# Thin wrapper over CMake. `make run` builds Release, makes run/marks.sml when missing and
# runs the benchmark in run/; `make test` builds Debug with the sanitizers and runs CTest.
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
ROOT     := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
RELEASE  := build/release
DEBUG    := build/debug
RELTEST  := build/release-test
CMAKE    ?= cmake
CTEST    ?= ctest
PREFIX   ?= /usr/local
XMLCONF  ?=

.PHONY: all run test test-release bench fuzz install conformance clean release

all: release

release:
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_TESTS=OFF
	$(CMAKE) --build $(RELEASE) -j $(JOBS)

run/marks.sml: | release
	mkdir -p run
	$(RELEASE)/bin/tolvane-genmarks --output run/marks.sml

run: release run/marks.sml
	cd run && ../$(RELEASE)/bin/tolvane

# The W3C suite's zip, for make test, make test-release and make conformance alike: XMLCONF
# when given, else the copy beside the project when it is there.
XMLCONF_BESIDE := $(wildcard $(ROOT)/../shared/xmlconf/xmlts20130923.zip)
CONFORMANCE_ZIP = $(if $(or $(XMLCONF),$(XMLCONF_BESIDE)),$(abspath $(or $(XMLCONF),$(XMLCONF_BESIDE))))
CONFORMANCE_HINT = get xmlts20130923.zip from https://www.w3.org/XML/Test/ and pass XMLCONF=/path/to/xmlts20130923.zip
# One line after the tests when the conformance test could not run.
CONFORMANCE_NOTE = @if [ -z "$(CONFORMANCE_ZIP)" ]; then \
	  echo "conformance: skipped, no suite zip ($(CONFORMANCE_HINT))"; fi

test:
	$(CMAKE) -S . -B $(DEBUG) -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON \
	  -DTOLVANE_XMLCONF="$(CONFORMANCE_ZIP)"
	$(CMAKE) --build $(DEBUG) -j $(JOBS)
	$(CTEST) --test-dir $(DEBUG) --output-on-failure -j $(JOBS)
	$(CONFORMANCE_NOTE)

test-release:
	$(CMAKE) -S . -B $(RELTEST) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
	  -DTOLVANE_XMLCONF="$(CONFORMANCE_ZIP)"
	$(CMAKE) --build $(RELTEST) -j $(JOBS)
	$(CTEST) --test-dir $(RELTEST) --output-on-failure -j $(JOBS)
	$(CONFORMANCE_NOTE)

bench: release run/marks.sml
	$(CMAKE) -S . -B $(RELEASE) -DTOLVANE_BUILD_BENCH=ON
	$(CMAKE) --build $(RELEASE) -j $(JOBS)
	@if [ -x $(RELEASE)/bin/tolvane-compare ]; then \
	  $(RELEASE)/bin/tolvane-compare run/marks.sml; \
	else echo "tolvane-compare was not built (see the CMake messages above)"; fi

fuzz:
	@if [ -f fuzz/CMakeLists.txt ]; then \
	  $(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	    -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_BUILD_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF && \
	  $(CMAKE) --build build/fuzz -j $(JOBS) && \
	  $(CMAKE) --build build/fuzz --target fuzz-run; \
	else echo "no fuzz targets yet"; fi

conformance:
	@if [ -z "$(CONFORMANCE_ZIP)" ]; then \
	  echo "make conformance: no suite zip; $(CONFORMANCE_HINT)" >&2; exit 2; fi
	@if [ ! -f "$(CONFORMANCE_ZIP)" ]; then \
	  echo "make conformance: $(CONFORMANCE_ZIP) does not exist; $(CONFORMANCE_HINT)" >&2; exit 2; fi
	$(CMAKE) -S . -B $(RELTEST) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
	  -DTOLVANE_XMLCONF="$(CONFORMANCE_ZIP)"
	$(CMAKE) --build $(RELTEST) -j $(JOBS)
	$(CMAKE) --build $(RELTEST) --target conformance-report

install: release
	$(CMAKE) --install $(RELEASE) --prefix $(PREFIX)

clean:
	rm -rf build
