#!/usr/bin/env bash
# Sets up, builds and runs the main job on the built-in simulated instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
build/bin/tessel demo "$@"
