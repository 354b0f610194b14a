#!/bin/sh
# What the Windows DLLs export, read from their export tables: the core
# (visa32.dll, visa64.dll) exactly the functions visa.h declares and the
# entry points plugin_abi.h declares for the plug-in modules, undecorated;
# the plug-in nothing.
#   exports.sh OBJDUMP SOURCE_DIR CORE_DLL PLUGIN_DLL
set -eu
objdump=$1 source=$2 core=$3 plugin=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "exports.sh: $*" >&2
  exit 1
}

# The names of the export table, one a line, sorted.
exported() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -nE 's/^[[:space:]]*\[ *[0-9]+\] //p' | sort -u
}

tr '\n' ' ' <"$source/include/visa.h" |
  grep -oE '_VI_FUNC[A-Z]*[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' |
  sed -E 's/^_VI_FUNC[A-Z]*[[:space:]]+//; s/[[:space:]]*\($//' >"$scratch/declared"
grep -qx viOpenDefaultRM "$scratch/declared" || fail "no function declarations found in visa.h"
sed -n '/^extern "C" {/,/^}/p' "$source/src/core/plugin_abi.h" |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*\(' | tr -d '(' >>"$scratch/declared"
sort -u -o "$scratch/declared" "$scratch/declared"

exported "$core" >"$scratch/exported"
unexpected=$(comm -13 "$scratch/declared" "$scratch/exported")
missing=$(comm -23 "$scratch/declared" "$scratch/exported")
[ -z "$unexpected" ] || fail "$(basename "$core") exports what no header declares:" $unexpected
[ -z "$missing" ] || fail "$(basename "$core") does not export declared functions:" $missing
[ -z "$(exported "$plugin")" ] || fail "the plug-in exports symbols:" $(exported "$plugin")
echo "$(basename "$core"): $(wc -l <"$scratch/exported") functions, as declared; the plug-in exports nothing"
