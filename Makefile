# Entry points: `make demo` builds the program and runs the main job on the embedded demo data, `make test`
# builds everything and runs the tests. Both install the Debian packages they need first (as root), waiting
# while another package manager run holds apt's lock.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PACKAGES := $(shell grep -v '^\#' packages.txt)
CMAKE_FLAGS ?=
# Installs the packages it is given (none: nothing), waiting while another package manager run holds apt's lock.
INSTALL_PACKAGES := packaging/install-debian-packages.sh

.PHONY: all deps npm-deps build test test-asan demo format format-check clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	$(INSTALL_PACKAGES) $$missing

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# The viewer's npm packages (its chart library, the browser tests' driver), pinned by package-lock.json. Node
# and npm come from Debian only when this machine has no npm yet: a second npm would conflict with it.
NPM_STAMP := node_modules/.package-lock.json
$(NPM_STAMP): package.json package-lock.json
	@if ! command -v npm >/dev/null; then $(INSTALL_PACKAGES) nodejs npm; fi
	npm ci --no-audit --no-fund
	@touch $@

npm-deps: $(NPM_STAMP)

build: deps $(NPM_STAMP) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps $(NPM_STAMP)
	cmake -S . -B $(ASAN_BUILD) -DPELMORIX_SANITIZE=ON -DPELMORIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	# This toolchain's LeakSanitizer misreads the dynamic TLS of a process that loads and unloads libraries with
	# thread-local data, and its tracer then crashes ("Tracer caught signal 11") after a clean run. Without the
	# __tls_get_addr interception those blocks are scanned as the ordinary heap blocks they are.
	cd $(ASAN_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:intercept_tls_get_addr=0 \
		$(CURDIR)/tests/tools/ctest-flaky.sh $(JOBS)

# The demo needs the program and the component library only; the tests are built by `make test`.
DEMO_TARGETS := halvorin pelmorix

demo: deps $(NPM_STAMP) $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target $(DEMO_TARGETS) -j $(JOBS)
	$(BUILD)/bin/halvorin demo

# `make install` puts halvorin, its libraries, manual page and completion below PREFIX (DESTDIR for staging);
# `make package` builds the Debian package into $(BUILD)/packages.
PREFIX ?= /usr/local
.PHONY: install package
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB -B $(abspath $(BUILD))/packages

# The page's JavaScript and CSS (and the browser tests' scripts) by the linters and formatter pinned in
# package-lock.json.
WEB_FILES = git ls-files 'halvorin/view/web/*.js' 'halvorin/view/web/*.css' 'tests/view/*.mjs' 'bench/view/*.mjs'

format: $(NPM_STAMP)
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	$(WEB_FILES) | xargs npx --no-install prettier --log-level warn --write

format-check: $(NPM_STAMP)
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
	$(WEB_FILES) | xargs npx --no-install prettier --check --log-level warn
	git ls-files 'halvorin/view/web/*.js' 'tests/view/*.mjs' 'bench/view/*.mjs' | xargs npx --no-install eslint --max-warnings 0
	git ls-files 'halvorin/view/web/*.css' | xargs npx --no-install stylelint

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# --- the 32-bit Windows component -------------------------------------------------------------------------
# `make windows` builds Pelmorix.dll and halvorin.exe with mingw-w64 into $(WINDOWS_BUILD)/bin; tests/windows/run.sh
# tests them under Wine. The type library is generated from the member tables by the Linux build's generator, so the
# generator target of $(BUILD) is built first.
WINDOWS_BUILD ?= build-windows
WINDOWS_PACKAGES := $(shell grep -v '^\#' packages-windows.txt)

.PHONY: windows windows-deps

windows-deps:
	@if ! dpkg --print-foreign-architectures | grep -qx i386; then \
	  if [ "$$(id -u)" != 0 ]; then echo "Run as root, or: dpkg --add-architecture i386" >&2; exit 1; fi; \
	  dpkg --add-architecture i386; \
	fi
	@missing=$$(for p in $(WINDOWS_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	$(INSTALL_PACKAGES) $$missing

windows: deps windows-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target pelmorix_typelib_generator -j $(JOBS)
	@# A build folder configured from another project folder (the DLL's project has moved) is configured afresh.
	@if [ -f $(WINDOWS_BUILD)/CMakeCache.txt ] && \
	  ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)/entry/library/windows' $(WINDOWS_BUILD)/CMakeCache.txt; then \
	  echo "Reconfiguring $(WINDOWS_BUILD): it was configured from another source folder"; \
	  rm -rf $(WINDOWS_BUILD)/CMakeCache.txt $(WINDOWS_BUILD)/CMakeFiles; \
	fi
	cmake -S entry/library/windows -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DPELMORIX_TYPELIB_GENERATOR=$(CURDIR)/$(BUILD)/entry/library/pelmorix_typelib_generator
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@# halvorin.exe, the host for Windows, from the same halvorin/ and platform/ sources, beside the DLL.
	cmake -S halvorin/windows -B $(WINDOWS_BUILD)/halvorin -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	  -DHALVORIN_OUTPUT_DIR=$(abspath $(WINDOWS_BUILD))/bin
	cmake --build $(WINDOWS_BUILD)/halvorin -j $(JOBS)
	@# The installer of both, Pelmorix-Setup.exe, beside them.
	makensis -V2 -DDLL=$(abspath $(WINDOWS_BUILD))/bin/Pelmorix.dll -DHOST=$(abspath $(WINDOWS_BUILD))/bin/halvorin.exe \
	  -DOUTFILE=$(abspath $(WINDOWS_BUILD))/bin/Pelmorix-Setup.exe packaging/windows/Pelmorix.nsi
