#!/bin/sh
# `cpack -G DEB` makes one Debian package of the install tree: its files are
# the library with its links, the plug-in and the system layer, the header,
# the pkg-config and CMake files, the tool and its manual page; its control
# data names the shared libraries it depends on and the one it provides.  Unpacked, the tool in it
# runs the demo with the library and plug-in from the package.
. "$(dirname "$0")/common.sh"
"$CPACK_COMMAND" --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$scratch/out" \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
set -- "$scratch"/out/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single package: $*"
deb=$1

[ "$(dpkg-deb --field "$deb" Package)" = tessel ] || fail "the package is not named tessel"
depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libstdc++6; do
  echo "$depends" | tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | grep -qxF "$package" ||
    fail "Depends does not name $package: $depends"
done
dpkg-deb --info "$deb" | grep -qxF " Depends: $depends" || fail "dpkg-deb --info shows no Depends"
# Packages built against libvisa.so.0 depend on this one through its shlibs.
dpkg-deb --info "$deb" shlibs | grep -qx 'libvisa 0 tessel (>= [0-9.]*)' ||
  fail "the package's shlibs do not name libvisa.so.0"

# Every entry but the directories, as "path" or "path -> target"; the CMake
# file of the build type goes by the name of the type.
dpkg-deb --contents "$deb" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}//' |
  sed -E 's/TesselTargets-[a-z]+\.cmake$/TesselTargets-TYPE.cmake/' | sort >"$scratch/files"
l=./usr/$LIBDIR
sort >"$scratch/expected" <<LIST
./usr/bin/tessel
./usr/$INCLUDEDIR/visa.h
$l/cmake/Tessel/TesselConfig.cmake
$l/cmake/Tessel/TesselConfigVersion.cmake
$l/cmake/Tessel/TesselTargets-TYPE.cmake
$l/cmake/Tessel/TesselTargets.cmake
$l/libtessel-w32.so
$l/libvisa.so -> libvisa.so.0
$l/libvisa.so.0 -> libvisa.so.0.1.0
$l/libvisa.so.0.1.0
$l/pkgconfig/visa.pc
$l/tessel/asrl.so
./usr/share/man/man1/tessel.1.gz
LIST
diff -u "$scratch/expected" "$scratch/files" >&2 || fail "the package does not hold the files it should"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
zcat "$root/usr/share/man/man1/tessel.1.gz" | grep -q '^\.TH TESSEL 1' || fail "tessel.1.gz is no manual page"
"$root/usr/bin/tessel" --help | grep -q '^Usage: tessel' || fail "tessel --help prints no usage"
isolate
"$root/usr/bin/tessel" version --verbose >"$scratch/version.txt" ||
  { cat "$scratch/version.txt" >&2; fail "tessel version failed"; }
grep -qx "loaded $root/usr/$LIBDIR/tessel/asrl.so" "$scratch/version.txt" ||
  { cat "$scratch/version.txt" >&2; fail "the library did not load the package's plug-in"; }
"$root/usr/bin/tessel" demo >"$scratch/demo.txt" || { cat "$scratch/demo.txt" >&2; fail "the demo failed"; }
grep -q '^\*IDN? *Tessel,SIM-DMM' "$scratch/demo.txt" || fail "the demo got no identity"
