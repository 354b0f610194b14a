#!/bin/sh
# Run by debian_packages.sh as root inside a fresh Debian root:
#   debian_root_checks.sh DEB-DIRECTORY MULTIARCH-TRIPLET
# installs the packages with apt, which brings what they depend on from the
# mirror; uses them with no configuration as their users do (the tool's demo,
# a C program with pkg-config, a CMake project with find_package(Tessel),
# PyVISA); then purges them and finds nothing of them left.
set -eu
debs=$1
libdir=/usr/lib/$2
checks=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "debian_root_checks: $*" >&2
  exit 1
}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
(cd "$debs" && apt-get install -y -qq ./*.deb) >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log >&2; fail "apt-get install ./*.deb failed"; }
packages=$(for deb in "$debs"/*.deb; do dpkg-deb --field "$deb" Package; done)

# With /lib a link to /usr/lib, ldconfig may name the directory by either.
ldconfig -p | grep -qE "^[[:space:]]+libvisa\.so\.0 \(.*\) => (/usr)?${libdir#/usr}/libvisa\.so\.0$" ||
  fail "ldconfig -p does not list libvisa.so.0 in $libdir"

mkdir /tmp/work
cd /tmp/work
tessel version --verbose >version.txt || { cat version.txt >&2; fail "tessel version failed"; }
grep -qx "loaded $libdir/tessel/asrl.so" version.txt ||
  { cat version.txt >&2; fail "the library did not load its plug-in from $libdir/tessel"; }
tessel demo >demo.txt || { cat demo.txt >&2; fail "tessel demo failed"; }
grep -q '^\*IDN? *Tessel,SIM-DMM' demo.txt || { cat demo.txt >&2; fail "the demo got no identity"; }
zcat /usr/share/man/man1/tessel.1.gz | grep -q '^\.TH TESSEL 1' || fail "tessel.1.gz is no manual page"

[ "$(pkg-config --variable=libdir visa)" = "$libdir" ] || fail "visa.pc's libdir is not $libdir"
[ "$(pkg-config --variable=includedir visa)" = /usr/include ] || fail "visa.pc's includedir is not /usr/include"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 -Wall -Wextra -Werror -o rm_open_pkgconfig "$checks/rm_open.c" $(pkg-config --cflags --libs visa) ||
  fail "rm_open.c does not build with pkg-config's flags"
./rm_open_pkgconfig || fail "the program built with pkg-config failed"
cp -r "$checks/consumer" consumer
cp "$checks/rm_open.c" consumer/
{ cmake -S consumer -B consumer-build && cmake --build consumer-build; } >cmake.log 2>&1 ||
  { cat cmake.log >&2; fail "the CMake project with find_package(Tessel) does not build"; }
consumer-build/rm_open || fail "the program built with CMake failed"

printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM7"="sim:scpi"\n' >registry.txt
TESSEL_REGISTRY=$PWD/registry.txt python3 -c '
import os, pyvisa
rm = pyvisa.ResourceManager()
with open("/proc/self/maps") as maps:
    print(next(os.path.realpath(line.split()[-1]) for line in maps if "/libvisa.so" in line))
instrument = rm.open_resource("ASRL7::INSTR", read_termination="\n", write_termination="\n")
print(instrument.query("*IDN?"))
instrument.close()
rm.close()' >pyvisa.txt 2>&1 || { cat pyvisa.txt >&2; fail "PyVISA failed"; }
[ "$(sed -n 1p pyvisa.txt)" = "$libdir/libvisa.so.0.1.0" ] || fail "PyVISA loaded $(sed -n 1p pyvisa.txt)"
sed -n 2p pyvisa.txt | grep -q '^Tessel,SIM-DMM' || fail "through PyVISA the instrument answered: $(cat pyvisa.txt)"

# shellcheck disable=SC2086 # the names are words
dpkg -L $packages | grep -vx '/\.' | sort -u >installed.txt
# shellcheck disable=SC2086
apt-get purge -y -qq $packages >purge.log 2>&1 || { cat purge.log >&2; fail "apt-get purge failed"; }
# What is still there must be a directory of another package.
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  { [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; } || fail "$path is left after the packages are purged"
done <installed.txt
! ldconfig -p | grep -q 'libvisa\.so\.0' || fail "ldconfig -p still lists libvisa.so.0"
