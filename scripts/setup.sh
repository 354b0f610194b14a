#!/usr/bin/env bash
# Installs what the build and the tests need, with apt, when it is missing.
# With --windows it also installs what the Windows builds and their tests
# need: the mingw-w64 cross compilers (the -posix ones, whose C++ library has
# std::thread) and Wine, 32-bit and 64-bit, to run what they build.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
          python3 python3-pyvisa python3-pytest python3-serial pkgconf dpkg-dev file binutils
          ser2net libcli11-dev nlohmann-json3-dev libedit-dev libcpp-httplib-dev
          chromium chromium-driver python3-selenium
          debhelper lintian devscripts mmdebstrap git)
windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
             binutils-mingw-w64-x86-64 wine wine32:i386 wine64 util-linux)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# wine32 is an i386 package.
if ((windows)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
