#!/bin/sh
# Runs a Windows program under Wine, only where the machine's serial ports
# cannot be reached: Wine maps COM1.. to /dev/ttyS0.. by itself at every
# start, and on these machines /dev/ttyS0 is the system console.  Every
# /dev/ttyS* must be /dev/null bound over it (scripts/windows-tests.sh runs
# the tests so); anything else is refused before Wine starts.
#   under-wine.sh PROGRAM.exe [arguments...]     (WINEPREFIX: the prefix to use)
set -eu
null=$(stat -L -c %t:%T /dev/null)
for port in /dev/ttyS*; do
  [ -e "$port" ] || continue
  if [ "$(stat -L -c %t:%T "$port")" != "$null" ]; then
    echo "under-wine.sh: $port is a real serial port here; Wine would open it as a COM port." >&2
    echo "under-wine.sh: run under scripts/windows-tests.sh, which masks every /dev/ttyS*." >&2
    exit 2
  fi
done
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of this run}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
