#!/bin/sh
# Installs a build into a scratch prefix and builds and runs a C client
# against the installed tree alone, as a user of the library would.
# Usage: run_install_test.sh CMAKE BUILD_DIR SOURCE_DIR [LIBDIR [INCLUDEDIR]]
set -eu

cmake_command=$1
build_dir=$2
source_dir=$3
libdir=${4:-lib}
includedir=${5:-include}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM

fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake_command" --install "$build_dir" --prefix "$prefix" >"$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log" >&2; fail "cmake --install failed"; }

for file in "$includedir/visa.h" "$libdir/libvisa.so" "$libdir/tessel/asrl.so"; do
  [ -f "$prefix/$file" ] || fail "the installed tree has no $file"
done

# Only the installed header and library: no source or build directory.
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$prefix/rm_open" "$source_dir/rm_open.c" \
  -I"$prefix/$includedir" -L"$prefix/$libdir" -lvisa -Wl,-rpath,"$prefix/$libdir" ||
  fail "rm_open.c does not build against the installed tree"

# The library must find its plug-in beside itself, and the client's files
# stay inside the scratch prefix.
unset TESSEL_PLUGIN_PATH
mkdir -m 700 "$prefix/runtime"
TESSEL_RUNTIME_DIR="$prefix/runtime" TESSEL_CONF="$prefix/visa.ini" \
  TESSEL_REGISTRY="$prefix/registry.txt" "$prefix/rm_open" || fail "rm_open failed"
