#!/usr/bin/env bash
# Builds the tree as users and distributions build it, each build in its own
# build-NAME directory with warnings as errors, and runs every suite in each:
#   scripts/build-matrix.sh       Release with g++ and with clang, and Debian's
#                                 packaging flags with both
#   scripts/build-matrix.sh all   as well Debug, RelWithDebInfo and MinSizeRel
#                                 with both compilers
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
types=(Release)
if [ "${1:-}" = all ]; then
  types=(Debug Release RelWithDebInfo MinSizeRel)
fi

# build_and_test NAME CC CXX [CMAKE OPTION...]
build_and_test() {
  local name=$1 cc=$2 cxx=$3
  shift 3
  echo "== build-$name"
  CC=$cc CXX=$cxx scripts/build.sh "build-$name" -DTESSEL_WERROR=ON "$@"
  ctest --test-dir "build-$name" --output-on-failure -j "$jobs"
}

# Debian's flags for a package built with link-time optimisation, given to
# CMake as debhelper gives them: the preprocessor's flags with the compiler's,
# and build type None, so that nothing of CMake's own is added.
debian_flag() {
  DEB_BUILD_MAINT_OPTIONS=optimize=+lto dpkg-buildflags --get "$1"
}
cflags="$(debian_flag CPPFLAGS) $(debian_flag CFLAGS)"
cxxflags="$(debian_flag CPPFLAGS) $(debian_flag CXXFLAGS)"
ldflags=$(debian_flag LDFLAGS)

# build_debian NAME CC CXX [FLAG TO DROP]
build_debian() {
  local drop=${4:-}
  build_and_test "$1" "$2" "$3" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="${cflags//$drop/}" -DCMAKE_CXX_FLAGS="${cxxflags//$drop/}" \
    -DCMAKE_EXE_LINKER_FLAGS="${ldflags//$drop/}" -DCMAKE_SHARED_LINKER_FLAGS="${ldflags//$drop/}" \
    -DCMAKE_MODULE_LINKER_FLAGS="${ldflags//$drop/}"
}

for type in "${types[@]}"; do
  build_and_test "gcc-${type,,}" gcc g++ -DCMAKE_BUILD_TYPE="$type"
  build_and_test "clang-${type,,}" clang clang++ -DCMAKE_BUILD_TYPE="$type"
done
build_debian debian-gcc gcc g++
# -ffat-lto-objects is g++'s own; clang says it does not know it.
build_debian debian-clang clang clang++ -ffat-lto-objects
