# The two commands of the README: `make test` and `make run`. Both install what
# is missing first, so they work on a fresh machine.

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps deps-bench test run bench install build-dev build-asan build-fuzz build-release clean

deps:
	scripts/install-deps.sh

deps-bench:
	scripts/install-deps.sh bench

build-dev: deps
	cmake --preset dev >/dev/null
	cmake --build build/dev -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build build/asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS)

build-release: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS)

# Every suite runs under ctest, so its summary is the last thing printed.
test: build-fuzz build-asan
	ctest --test-dir build/asan -j $(JOBS) --output-on-failure --timeout 900

run: build-dev
	exec build/dev/app/brenik

bench: deps-bench build-release
	bench/run.sh build/release

install: build-release
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

clean:
	rm -rf build dist
