# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: demo test build build-test bench clean

demo: build
	scripts/demo

test: build-test
	cd build-test && ctest --output-on-failure -j $(JOBS)

build:
	scripts/install-deps demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALDRUN_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

build-test:
	scripts/install-deps test
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DHALDRUN_SANITIZE=ON >/dev/null
	cmake --build build-test -j $(JOBS)

bench: build
	scripts/install-deps bench
	bench/run

clean:
	rm -rf build build-test
