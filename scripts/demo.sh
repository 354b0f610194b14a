#!/usr/bin/env bash
# Sets up, builds and runs the main job on the built-in simulated instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/bin/tessel demo "$@"
# Nothing is installed: say how a new shell finds what was built.
cat <<END

The tool is build/bin/tessel, the library build/lib/libvisa.so. To use them
from a shell (and PyVISA from it), run there:
  export PATH="$PWD/build/bin:\$PATH"
  export LIBRARY_PATH="$PWD/build/lib"
END
