#!/bin/sh
# A C program built outside the tree against an installed prefix, once with
# pkg-config and once as a CMake project with find_package(Tessel), and run:
# both must link libvisa.so.0 and find the serial plug-in through it.  The
# library itself must have its SONAME and its links.
. "$(dirname "$0")/common.sh"
install_prefix
lib=$prefix/$LIBDIR

for file in "$INCLUDEDIR/visa.h" "$LIBDIR/libvisa.so.0.1.0" "$LIBDIR/tessel/asrl.so" \
  "$LIBDIR/pkgconfig/visa.pc" "$LIBDIR/cmake/Tessel/TesselConfig.cmake"; do
  [ -f "$prefix/$file" ] || fail "the installed tree has no $file"
done
[ "$(readlink "$lib/libvisa.so")" = libvisa.so.0 ] || fail "libvisa.so does not link to libvisa.so.0"
[ "$(readlink "$lib/libvisa.so.0")" = libvisa.so.0.1.0 ] ||
  fail "libvisa.so.0 does not link to libvisa.so.0.1.0"
readelf -d "$lib/libvisa.so.0.1.0" | grep -q 'SONAME.*\[libvisa\.so\.0\]' ||
  fail "libvisa.so.0.1.0 does not have the SONAME libvisa.so.0"

# Copies of the sources, so nothing but the installed tree is in reach.
cp -r "$SOURCE_DIR/tests/install/consumer" "$scratch/consumer"
cp "$SOURCE_DIR/tests/install/rm_open.c" "$scratch/consumer/"

export PKG_CONFIG_PATH="$lib/pkgconfig"
flags=$(pkg-config --cflags --libs visa) || fail "pkg-config does not know visa"
# visa.pc names the directories of the prefix given to `cmake --install`, as
# they are: not those of the configure, nor a path through pkgconfig/../..
for variable in libdir:$lib includedir:$prefix/$INCLUDEDIR; do
  value=$(pkg-config --variable="${variable%%:*}" visa)
  [ "$value" = "${variable#*:}" ] || fail "visa.pc gives ${variable%%:*} $value, not ${variable#*:}"
done
# shellcheck disable=SC2086 # the flags are words
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$scratch/rm_open_pkgconfig" \
  "$scratch/consumer/rm_open.c" $flags || fail "rm_open.c does not build with pkg-config's flags"

"$CMAKE_COMMAND" -S "$scratch/consumer" -B "$scratch/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$scratch/consumer.log" 2>&1 &&
  "$CMAKE_COMMAND" --build "$scratch/consumer-build" >>"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log" >&2; fail "the CMake project with find_package(Tessel) does not build"; }

isolate
for program in "$scratch/rm_open_pkgconfig" "$scratch/consumer-build/rm_open"; do
  readelf -d "$program" | grep -q 'NEEDED.*\[libvisa\.so\.0\]' || fail "$program does not need libvisa.so.0"
  LD_LIBRARY_PATH="$lib" "$program" || fail "$program failed"
done
