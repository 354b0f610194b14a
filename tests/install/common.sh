# Sourced by the install tests.  Each works in a scratch directory of its own,
# removed when it ends, and runs programs against what it installed there,
# never against the source or build tree.
#
# From the environment (tests/install/CMakeLists.txt sets it): CMAKE_COMMAND,
# CMAKE_GENERATOR (the build's own, for the projects built here), BUILD_DIR,
# SOURCE_DIR, LIBDIR, INCLUDEDIR.
set -eu

test_name=$(basename "$0" .sh)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessel-$test_name.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

fail() {
  echo "$test_name: $*" >&2
  exit 1
}

# ctest reports this exit code as a skipped test.
skip() {
  echo "$test_name: skipped: $*"
  exit 77
}

# Installs the build into $scratch/prefix, as `cmake --install` does for a user.
install_prefix() {
  prefix=$scratch/prefix
  "$CMAKE_COMMAND" --install "$BUILD_DIR" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
}

# Gives the programs run from here a configuration, registry overlay and
# runtime directory of their own in the scratch directory; the library finds
# its plug-ins beside itself.
isolate() {
  unset TESSEL_PLUGIN_PATH
  mkdir -m 700 "$scratch/runtime"
  export TESSEL_RUNTIME_DIR="$scratch/runtime" TESSEL_CONF="$scratch/visa.ini"
  export TESSEL_REGISTRY="$scratch/registry.txt"
}
