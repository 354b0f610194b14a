#!/usr/bin/env bash
# Runs the tests of the Windows builds under Wine: the core's and the
# plug-in's unit tests and the integration tests of the real Win32 path
# against pseudo-terminals as COM ports, for each build directory given
# (default: build-win32 build-win64, as scripts/build-windows.sh makes them).
#   scripts/windows-tests.sh [BUILD_DIR...]
#
# Wine maps COM1.. to /dev/ttyS0.. at every start, and on these machines
# /dev/ttyS0 is the system console, so everything runs in a mount namespace
# of its own where /dev/null is bound over each /dev/ttyS*; every Wine start
# checks that first (tests/windows/under-wine.sh).  One Wine prefix serves
# the whole run.
#
# Not run under Wine, which cannot serve them on a pty; the Linux suites
# cover them:
# - serial events (VI_EVENT_ASRL_*): WaitCommEvent fails with error 50 for
#   modem events and ends at once with error 995 for the others;
# - modem lines (VI_ATTR_ASRL_CTS_STATE and the other line states):
#   GetCommModemStatus and EscapeCommFunction(SETDTR) fail;
# - read time-outs: an overlapped read with ReadIntervalTimeout MAXDWORD and
#   no total time-out, which Windows completes at once with what has come,
#   stays pending until a byte comes;
# - parity and character sizes other than 8 bits: the kernel refuses them
#   on a pty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${TESSEL_SERIAL_PORTS_MASKED:-}" != 1 ]; then
  exec unshare --mount --propagation private env TESSEL_SERIAL_PORTS_MASKED=1 "$0" "$@"
fi
for port in /dev/ttyS*; do
  if [ -e "$port" ]; then mount --bind /dev/null "$port"; fi
done
[ $# -gt 0 ] || set -- build-win32 build-win64

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine
cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# One server for the whole run, started before anything else, and never
# ending by itself.  Left alone a server ends a few seconds after its last
# process, and a program that starts just then connects to the ending
# server and is not started ("Application could not be started").
mkdir "$WINEPREFIX"
wineserver -p
# Wine's own services start with the prefix and, under this server, stay
# until the end: started here, they hold no test's output open.
"$root/tests/windows/under-wine.sh" wineboot -i >/dev/null 2>&1
echo "Wine: $(wine --version), prefix $WINEPREFIX; serial events, modem lines, read time-outs, parity and character sizes are not run under Wine (see $0)"
for dir in "$@"; do
  ctest --test-dir "$dir" --output-on-failure -j "${TESSEL_WINDOWS_TEST_JOBS:-2}"
done
