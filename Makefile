# Entry points. `make check` and `make demo` set up everything on a fresh
# Debian 12 machine (packages through `make deps`).
JOBS ?= $(shell nproc)
WERROR := $(if $(CI),ON,OFF)
PREFIX ?= /usr/local

.PHONY: all deps configure build check test valgrind asan fuzz-build fuzz fuzz-long windows windows-build wine-test packages package-test demo bench install clean

all: build

deps:
	@sh cmake/deps.sh

configure: deps
	@cmake --preset dev -DVEXILOR_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build build/dev -j$(JOBS)

test: build
	@ctest --test-dir build/dev --output-on-failure -j$(JOBS)

# The end-to-end suite with the library and the programs under valgrind's
# memcheck: no error and no leak in any run.
valgrind: build
	@sh tests/e2e/valgrind.sh build/dev

asan: deps
	@cmake --preset asan -DVEXILOR_WERROR=$(WERROR) >/dev/null
	@cmake --build build/asan -j$(JOBS)
	@ctest --test-dir build/asan --output-on-failure -j$(JOBS)

# libFuzzer targets (clang, ASan+UBSan), each run FUZZ_SECONDS over its seeds
# and the corpus earlier runs saved in build/fuzz/fuzz-runs. fuzz-long is the
# same for as long as asked: make fuzz-long FUZZ_LONG_SECONDS=3600.
FUZZ_SECONDS ?= 30
FUZZ_LONG_SECONDS ?= 600
fuzz-build: deps
	@cmake --preset fuzz -DVEXILOR_WERROR=$(WERROR) >/dev/null
	@cmake --build build/fuzz --target fuzz_all -j$(JOBS)

fuzz: fuzz-build
	@sh tests/fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	@sh tests/fuzz/run.sh build/fuzz $(FUZZ_LONG_SECONDS)

windows-build: deps
	@cmake --preset mingw-i686 -DVEXILOR_WERROR=$(WERROR) >/dev/null
	@cmake --build build/mingw-i686 -j$(JOBS)
	@cmake --preset mingw-x86_64 -DVEXILOR_WERROR=$(WERROR) >/dev/null
	@cmake --build build/mingw-x86_64 -j$(JOBS)

windows: windows-build
	@mkdir -p build/windows/i686 build/windows/x86_64
	@cp build/mingw-i686/updater/zorb32.dll build/mingw-i686/updater/fwupdate.exe \
		build/mingw-i686/passthru0404/vexilor0404.dll build/mingw-i686/cli/vexilor.exe \
		build/windows/i686/
	@cp build/mingw-x86_64/updater/zorb32.dll build/mingw-x86_64/updater/fwupdate.exe \
		build/mingw-x86_64/passthru0404/vexilor0404.dll build/mingw-x86_64/cli/vexilor.exe \
		build/windows/x86_64/
	@cp build/mingw-x86_64/packaging/vexilor.reg build/windows/
	@echo "Windows build in build/windows"

wine-test: build windows-build
	@sh tests/wine/run.sh

# The Windows installer (NSIS) and the Debian package (CPack), in build/packages.
packages: build windows-build
	@cmake --build build/mingw-x86_64 --target installer
	@cd build/dev && cpack -G DEB -B "$(CURDIR)/build/packages" >/dev/null
	@echo "packages in build/packages:" && cd build/packages && ls vexilor-setup-*.exe vexilor_*.deb

# Each package installed, used and removed as a user would (tests/packaging).
package-test: packages
	@sh tests/packaging/run.sh

check: test valgrind wine-test package-test asan fuzz
	@echo "all suites passed"

# Only what the demo runs: the libraries, the updater and its image tool,
# the simulator, the example client and vexilor; no test, no benchmark.
DEMO_TARGETS := zorb32 vexilor0404 fwupdate vexilor-image vexilor-sim read_vin vexilor
demo: configure
	@cmake --build build/dev -j$(JOBS) --target $(DEMO_TARGETS)
	@sh tools/demo.sh build/dev

bench: build
	@for b in build/dev/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

install: build
	@cmake --install build/dev --prefix $(PREFIX)

clean:
	@rm -rf build
