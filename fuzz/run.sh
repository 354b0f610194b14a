#!/usr/bin/env bash
# Builds the fuzz targets with clang (address and undefined-behaviour
# sanitizers, coverage of the plug-in's code) into build-fuzz and runs each
# for FUZZ_SECONDS (default 30) from its seeds.  Exits non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
build=build-fuzz
targets=(fuzz_ini_document fuzz_serial_name fuzz_telnet_stream)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTESSEL_FUZZ=ON -DTESSEL_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DTESSEL_SANITIZE=address,undefined -DTESSEL_WERROR=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target (${seconds}s)"
  "$build/bin/$target" -max_total_time="$seconds" -max_len=12000 -timeout=10 \
    -artifact_prefix="$build/" "$corpus" "fuzz/seeds/${target#fuzz_}"
done
