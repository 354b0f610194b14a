#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build with all suites, the
# same suites in Release builds with g++ and with clang and in builds with
# Debian's packaging flags, the Windows DLLs cross-built for 32 and 64 bits
# with their tests under Wine, the Debian packages built, checked with lintian
# and installed on a fresh Debian root, the fuzz targets for a short while,
# the suites again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the unit and integration suites under ThreadSanitizer.  Every build here
# treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
jobs=$(nproc)

scripts/build.sh build -DTESSEL_WERROR=ON
ctest --test-dir build --output-on-failure -j "$jobs"

# Built as users and distributions build it.
scripts/build-matrix.sh

# The Windows library, 32-bit and 64-bit, and its tests under Wine.
scripts/build-windows.sh build-win
scripts/windows-tests.sh build-win32 build-win64

# The Debian packages, as a distribution builds them and a user installs them.
tests/install/debian_packages.sh

# The fuzz targets, each for a bounded time.
FUZZ_SECONDS=${FUZZ_SECONDS:-20} fuzz/run.sh

scripts/build.sh build-asan -DTESSEL_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug -DTESSEL_WERROR=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The threaded layers once more under ThreadSanitizer.
scripts/build.sh build-tsan -DTESSEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug -DTESSEL_WERROR=ON
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(core|win32|asrl|integration)/'
