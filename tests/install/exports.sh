#!/bin/sh
# The dynamic symbols of the installed libraries.  libvisa.so exports the
# functions visa.h declares and the entry points plugin_abi.h declares for the
# plug-in modules, nothing more and nothing less; the plug-in exports nothing;
# the system layer exports functions of its Win32 subset only, among them all
# that the plug-in imports.
. "$(dirname "$0")/common.sh"
install_prefix
lib=$prefix/$LIBDIR

# Names of defined dynamic symbols, one a line, sorted.
exported() {
  nm -D --defined-only "$@" | awk '{ print $NF }' | sort -u
}

# The declared functions: `ViStatus _VI_FUNC viOpen(...)` in visa.h, and the
# extern "C" block of plugin_abi.h.
tr '\n' ' ' <"$SOURCE_DIR/include/visa.h" |
  grep -oE '_VI_FUNC[A-Z]*[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' |
  sed -E 's/^_VI_FUNC[A-Z]*[[:space:]]+//; s/[[:space:]]*\($//' >"$scratch/declared"
grep -qx viOpenDefaultRM "$scratch/declared" || fail "no function declarations found in visa.h"
sed -n '/^extern "C" {/,/^}/p' "$SOURCE_DIR/src/core/plugin_abi.h" |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*\(' | tr -d '(' >>"$scratch/declared"
sort -u -o "$scratch/declared" "$scratch/declared"

exported "$lib/libvisa.so" >"$scratch/exported"
unexpected=$(comm -13 "$scratch/declared" "$scratch/exported")
missing=$(comm -23 "$scratch/declared" "$scratch/exported")
[ -z "$unexpected" ] || fail "libvisa.so exports what no header declares:" $unexpected
[ -z "$missing" ] || fail "libvisa.so does not export declared functions:" $missing

[ -z "$(exported "$lib/tessel/asrl.so")" ] ||
  fail "the plug-in exports symbols:" "$(exported "$lib/tessel/asrl.so")"

# Demangled: a function of the subset is w32::Name(arguments).
nm -DC --defined-only "$lib/tessel/libtessel-w32.so.0" | sed -E 's/^[0-9a-f]+ [A-Za-z] //' | sort -u \
  >"$scratch/w32-exported"
inner=$(grep -vE '^(w32::[A-Z][A-Za-z0-9]*\(|SetupDi[A-Za-z]+$)' "$scratch/w32-exported" || true)
[ -z "$inner" ] || fail "the system layer exports more than its Win32 subset: $inner"
nm -DC --undefined-only "$lib/tessel/asrl.so" | sed -E 's/^ +U //' | grep '^w32::' | sort -u \
  >"$scratch/w32-imported"
unresolved=$(comm -23 "$scratch/w32-imported" "$scratch/w32-exported")
[ -z "$unresolved" ] || fail "the system layer does not export what the plug-in imports: $unresolved"
