# The two commands of the README: `make demo` and `make test`; `make windows`
# cross-builds the Windows programs, build-windows/haldrun-install.exe and
# build-windows/haldrun-pack.exe, with zstd built from Debian's source;
# `make deb` packages haldrun-pack and the installers for Debian.
JOBS ?= $(shell nproc)
WINDOWS_CMAKE = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake

.PHONY: demo test build build-test windows build-windows-test bench deb clean

demo: build
	scripts/demo

# The Linux suite, then the Windows one under wine (which compares the
# Windows installer with the Linux one of build-test).
test: build-test build-windows-test
	cd build-test && ctest --output-on-failure -j $(JOBS)
	cd build-windows-test && ctest --output-on-failure -j $(JOBS)

build:
	scripts/install-deps demo
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHALDRUN_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

build-test: windows
	scripts/install-deps test
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DHALDRUN_SANITIZE=ON \
	  -DHALDRUN_WINDOWS_INSTALLER=$(CURDIR)/build-windows/haldrun-install.exe >/dev/null
	cmake --build build-test -j $(JOBS)

windows:
	scripts/install-deps windows
	cmake -S . -B build-windows $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Release -DHALDRUN_TESTS=OFF >/dev/null
	cmake --build build-windows -j $(JOBS)

build-windows-test: build-test
	scripts/install-deps windows-test
	cmake -S . -B build-windows-test $(WINDOWS_CMAKE) -DCMAKE_BUILD_TYPE=Debug \
	  -DHALDRUN_ZSTD_SOURCE=$(CURDIR)/build-windows/libzstd -DHALDRUN_LINUX_BUILD=$(CURDIR)/build-test >/dev/null
	cmake --build build-windows-test -j $(JOBS)

# The Debian package of haldrun-pack, its man pages and both bare
# installers, in build-deb/package/, then what lintian says of it.
deb: windows
	scripts/install-deps deb
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DHALDRUN_TESTS=OFF \
	  -DHALDRUN_WINDOWS_INSTALLER=$(CURDIR)/build-windows/haldrun-install.exe >/dev/null
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack
	lintian --fail-on error build-deb/package/haldrun_*.deb

bench: build
	scripts/install-deps bench
	bench/run

clean:
	rm -rf build build-test build-windows build-windows-test build-deb
