# The commands a user types. CMake with Ninja does the work underneath.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where `make install` puts the door, its manual page and the sample bulletins; DESTDIR is
# put in front of every path (a staging directory for a package).
PREFIX     ?= /usr/local
DESTDIR    ?=
BINDIR     = $(PREFIX)/bin
MANDIR     = $(PREFIX)/share/man/man1
DATADIR    = $(PREFIX)/share/tavlin
DOCDIR     = $(PREFIX)/share/doc/tavlin
SAMPLES    = examples/bulletins

# git keeps no file times, so the sample bulletins get theirs wherever they are used: a day
# apart, so that the menu's dates show its newest-first order.
define sample_times
	touch -d '2026-12-18 09:00' $(1)/HISTORY.BUL
	touch -d '2026-12-19 09:00' $(1)/RULES.BUL
	touch -d '2026-12-20 09:00' $(1)/NEWFILES.BUL
	touch -d '2026-12-21 09:00' $(1)/WELCOME.BUL
endef

# A build directory configured before GoogleTest was installed is configured again, with the
# unit tests, once it is there.
define with_unit_tests
	@if [ -e $(1)/unit-tests-missing ]; then cmake $(1); fi
endef

# WERROR=ON makes every compiler warning an error in the builds configured here (CI sets it;
# the Clang build always has it).
WERROR     ?= OFF
WFLAGS      = -DTAVLIN_WERROR=$(WERROR)
# The tree's own sources: what clang-format checks and clang-tidy reads.
SOURCES     = $(shell git ls-files '*.cpp' '*.h' '*.c')

.PHONY: all build test test-unit test-asan test-tsan test-clang test-fuzz check format-check layers \
	run bench fuzz format tidy clean packages packages-run install uninstall

all: build

# The Debian packages of scripts/packages.txt that this machine lacks (sudo when not root):
# `make run` installs those the door needs, the tests and the benchmarks all of them.
packages:
	bash scripts/install-packages.sh

packages-run:
	bash scripts/install-packages.sh run

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WFLAGS) $(CMAKE_FLAGS)

build: packages $(BUILD)/build.ninja
	$(call with_unit_tests,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

build-asan/build.ninja:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVLIN_SANITIZE=address $(WFLAGS)

build-tsan/build.ninja:
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVLIN_SANITIZE=thread $(WFLAGS)

# The second compiler: Clang with every warning an error; its unit tests run too.
build-clang/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTAVLIN_WERROR=ON -DTAVLIN_E2E=OFF

# Every test: the format and lint checks, the unit tests and the end-to-end tests on the
# optimised build, the unit tests again built by Clang, under ASan with UBSan and under TSan,
# and a short run of each fuzz target.
test: check test-unit test-clang test-asan test-tsan test-fuzz

# The tree as the habits want it: formatted as .clang-format says, no include from a lower
# layer or platform room to a higher one, and clean of every .clang-tidy check (warnings are
# errors there), each file in parallel.
check: format-check layers tidy

layers:
	bash scripts/check-layers.sh

format-check: packages
	clang-format --dry-run --Werror $(SOURCES)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: packages build-asan/build.ninja
	$(call with_unit_tests,build-asan)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test-clang: packages build-clang/build.ninja
	$(call with_unit_tests,build-clang)
	cmake --build build-clang -j $(JOBS)
	cd build-clang && ctest --output-on-failure -j $(JOBS)

test-tsan: packages build-tsan/build.ninja
	$(call with_unit_tests,build-tsan)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS)

# A few seconds of each fuzz target.
test-fuzz: packages
	bash fuzz/run.sh 5

# Starts the door in local mode on the sample bulletins. Only the door is built.
run: packages-run $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tavlin
	$(call sample_times,$(SAMPLES))
	cd $(SAMPLES) && env -u TAVLIN $(abspath $(BUILD))/tavlin

# The door, its manual page (naming the paths of this PREFIX), the sample bulletins and the
# guides. Only the door is built.
install: packages-run $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tavlin
	install -d $(DESTDIR)$(BINDIR) $(DESTDIR)$(MANDIR) $(DESTDIR)$(DATADIR)/bulletins \
		$(DESTDIR)$(DOCDIR)
	install -m 755 $(BUILD)/tavlin $(DESTDIR)$(BINDIR)/tavlin
	sed 's|/usr/local|$(PREFIX)|g' docs/tavlin.1 > $(DESTDIR)$(MANDIR)/tavlin.1
	chmod 644 $(DESTDIR)$(MANDIR)/tavlin.1
	install -m 644 $(SAMPLES)/*.BUL $(SAMPLES)/Tavlin.TTL $(DESTDIR)$(DATADIR)/bulletins
	$(call sample_times,$(DESTDIR)$(DATADIR)/bulletins)
	install -m 644 README.md docs/sysop-guide.md $(DESTDIR)$(DOCDIR)

uninstall:
	rm -f $(DESTDIR)$(BINDIR)/tavlin $(DESTDIR)$(MANDIR)/tavlin.1
	rm -rf $(DESTDIR)$(DATADIR) $(DESTDIR)$(DOCDIR)

bench: build
	bash bench/run.sh $(BUILD)

fuzz: packages
	bash fuzz/run.sh 60

format:
	clang-format -i $(SOURCES)

# clang-tidy reads the compile commands of the optimised build (configured, not built).
tidy: packages $(BUILD)/build.ninja
	bash scripts/tidy.sh $(BUILD) $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-clang build-fuzz
