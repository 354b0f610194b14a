#!/usr/bin/env bash
# The Debian packages as a distribution builds them and a user installs them:
# dpkg-buildpackage on a copy of the source tree, which leaves nothing there
# that .gitignore does not name; lintian --pedantic on the result, where any
# tag fails (those accepted are overridden in debian/ with their reasons);
# hardening-check on every binary; the files of each package.  Then the
# packages are installed with apt on a fresh Debian root made by mmdebstrap
# from the mirror this machine uses, where debian_root_checks.sh uses them as
# their users do and removes them.
#
# The fresh root, with the tools those checks use, is kept as a tarball in
# TESSEL_CI_CACHE (default /var/cache/tessel-ci), named after the suite, the
# mirror and the packages in it.  The package builds without its tests
# (DEB_BUILD_OPTIONS=nocheck) unless DEB_BUILD_OPTIONS says otherwise: the
# suites run in the other builds.  The fresh root needs root: run through
# sudo when not run as root.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=DEB_BUILD_OPTIONS,TESSEL_CI_CACHE,TMPDIR "$0" "$@"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tessel-debian.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
# Open to all, as a build directory is: a test of the package build runs a
# program as the user nobody.
chmod 755 "$work"

fail() {
  echo "debian_packages: $*" >&2
  exit 1
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)

echo "== [${SECONDS}s] building the packages"
# The tree as a clone of it has it, without build trees or other leftovers.
(cd "$source_dir" && git ls-files --cached --others --exclude-standard |
  while IFS= read -r file; do [ -e "$file" ] && printf '%s\n' "$file"; done) >"$work/tree"
mkdir "$work/src"
tar -C "$source_dir" -cf - -T "$work/tree" | tar -C "$work/src" -xf -
(cd "$work/src" && DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck} \
  dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage failed"; }
! grep -E '^dpkg-[a-z]+: warning' "$work/build.log" || fail "the build warned"
(cd "$work/src" && find . \( -type f -o -type l \) -printf '%P\n') | sort >"$work/after"
sort "$work/tree" | comm -13 - "$work/after" >"$work/new"
{ git -C "$source_dir" check-ignore --no-index --stdin <"$work/new" || true; } | sort >"$work/ignored"
left=$(comm -23 "$work/new" "$work/ignored")
[ -z "$left" ] || fail "the build leaves files in the tree that .gitignore does not name: $left"

echo "== [${SECONDS}s] lintian --pedantic"
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$work"/*.changes ||
  fail "lintian reports the tags above"

debs=("$work"/*.deb)
mkdir "$work/unpacked"
for deb in "${debs[@]}"; do dpkg-deb --extract "$deb" "$work/unpacked"; done
# Control-flow protection is among hardening=+all's features only where
# dpkg-buildflags knows it (as "branch"): bookworm's does not.
hardening_options=()
DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --query-features hardening |
  grep -qx 'Feature: branch' || hardening_options+=(--nocfprotection)
for binary in usr/bin/tessel "usr/lib/$multiarch/libvisa.so.0.1.0" "usr/lib/$multiarch/tessel/asrl.so" \
  "usr/lib/$multiarch/tessel/libtessel-w32.so.0"; do
  hardening-check --quiet "${hardening_options[@]}" "$work/unpacked/$binary" || fail "$binary is not built hardened"
done

echo "== [${SECONDS}s] the files of each package"
# Every entry but the directories, as "package path" or "package path ->
# target"; the documentation and the CMake file of the build type by kind.
for package in libvisa0 libvisa-dev tessel; do
  dpkg-deb --contents "$work/${package}_${version}_"*.deb | grep -v '^d' | sed -E "s/^([^ ]+ +){5}/$package /"
done | sed -E 's/TesselTargets-[a-z]+\.cmake$/TesselTargets-TYPE.cmake/' | sort >"$work/files"
l=./usr/lib/$multiarch
sort >"$work/expected" <<LIST
libvisa0 $l/libvisa.so.0 -> libvisa.so.0.1.0
libvisa0 $l/libvisa.so.0.1.0
libvisa0 $l/tessel/asrl.so
libvisa0 $l/tessel/libtessel-w32.so.0
libvisa0 ./usr/share/doc/libvisa0/changelog.gz
libvisa0 ./usr/share/doc/libvisa0/copyright
libvisa-dev ./usr/include/visa.h
libvisa-dev $l/cmake/Tessel/TesselConfig.cmake
libvisa-dev $l/cmake/Tessel/TesselConfigVersion.cmake
libvisa-dev $l/cmake/Tessel/TesselTargets-TYPE.cmake
libvisa-dev $l/cmake/Tessel/TesselTargets.cmake
libvisa-dev $l/libvisa.so -> libvisa.so.0
libvisa-dev $l/pkgconfig/visa.pc
libvisa-dev ./usr/share/doc/libvisa-dev/changelog.gz
libvisa-dev ./usr/share/doc/libvisa-dev/copyright
tessel ./usr/bin/tessel
tessel ./usr/share/doc/tessel/changelog.gz
tessel ./usr/share/doc/tessel/copyright
tessel ./usr/share/man/man1/tessel.1.gz
LIST
diff -u "$work/expected" "$work/files" >&2 || fail "the packages do not hold the files they should"
# Programs built against libvisa.so.0 depend on the version whose symbols
# they use; the tool is one.
dpkg-deb --field "$work/tessel_${version}_"*.deb Depends | grep -qE "(^|, )libvisa0 \(>= $version\)" ||
  fail "tessel does not depend on libvisa0 (>= $version)"

echo "== [${SECONDS}s] a fresh Debian root"
# The mirror and suites this machine installs its own Debian packages from.
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 'Origin: Debian' | sort -u |
    while read -r uri release; do printf 'deb %s %s main\n' "$uri" "$release"; done
}
[ -n "$(sources)" ] || apt-get update -qq
mapfile -t mirrors < <(sources)
((${#mirrors[@]})) || fail "this machine installs no packages from a Debian mirror"
# The tools the checks use; dpkg there need not sync what it writes, as a
# root that breaks is made anew.
options=(--variant=minbase "--include=gcc,libc6-dev,make,cmake,pkgconf,python3-pyvisa"
         --dpkgopt=force-unsafe-io)
cache=${TESSEL_CI_CACHE:-/var/cache/tessel-ci}
key=$(printf '%s\n' "$suite" "${options[@]}" "${mirrors[@]}" | sha256sum | cut -c1-16)
tarball=$cache/debian-root-$suite-$key.tar
if [ ! -f "$tarball" ]; then
  mkdir -p "$cache"
  rm -f "$cache"/debian-root-*.tar  # roots of other suites, mirrors or tools
  mmdebstrap --quiet "${options[@]}" "$suite" "$tarball.part.tar" "${mirrors[@]}" ||
    fail "mmdebstrap could not make a root"
  mv "$tarball.part.tar" "$tarball"
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/tmp/debs" "$root/tmp/checks"
cp "${debs[@]}" "$root/tmp/debs/"
cp -r "$source_dir/tests/install/debian_root_checks.sh" "$source_dir/tests/install/rm_open.c" \
  "$source_dir/tests/install/consumer" "$root/tmp/checks/"

echo "== [${SECONDS}s] installed, used and removed there"
# In a mount namespace of its own, so that the mounts end with it.
unshare --mount --propagation private sh -c '
  mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
  exec chroot "$1" sh /tmp/checks/debian_root_checks.sh /tmp/debs "$2"' sh "$root" "$multiarch" ||
  fail "the packages failed on a fresh root"
echo "debian_packages: built, lintian clean, installed, used and removed"
