#!/usr/bin/env bash
# Installs what the build and the tests need, with apt, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
          python3 python3-pyvisa python3-pytest python3-serial pkgconf dpkg-dev file binutils
          ser2net libcli11-dev nlohmann-json3-dev libedit-dev
          debhelper lintian devscripts mmdebstrap git)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
