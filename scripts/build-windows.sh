#!/usr/bin/env bash
# Cross-builds the Windows library both ways, warnings as errors: PREFIX32
# gets visa32.dll and PREFIX64 visa64.dll, each with tessel\asrl.dll beside
# it (bin/) and its import library (lib/).
#   scripts/build-windows.sh [PREFIX] [cmake options...]    (PREFIX: build-win)
# Needs the packages `scripts/setup.sh --windows` installs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-build-win}
shift || true
for target in i686:32 x86_64:64; do
  "$root/scripts/build.sh" "$prefix${target#*:}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-${target%:*}.cmake" \
    -DTESSEL_WERROR=ON "$@"
done
