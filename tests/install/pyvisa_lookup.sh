#!/bin/sh
# PyVISA finds the installed library by itself: pyvisa.ResourceManager() with
# no argument, once with the prefix's lib/ on the linker's search path
# (LIBRARY_PATH) and once through ~/.pyvisarc, and talks through it to the
# simulated instrument.  PyVISA is Debian's python3-pyvisa, for the system
# interpreter.
. "$(dirname "$0")/common.sh"
python=/usr/bin/python3
"$python" -c 'import pyvisa' 2>/dev/null || skip "no PyVISA for $python"
unset LIBRARY_PATH
mkdir "$scratch/home"
# A VISA library the machine already has would be found before ours.
HOME="$scratch/home" "$python" -c '
import sys
from pyvisa.ctwrapper.highlevel import IVIVisaLibrary
sys.exit(1 if IVIVisaLibrary.get_library_paths() else 0)' ||
  skip "PyVISA already finds a VISA library on this machine"

install_prefix
lib=$prefix/$LIBDIR
isolate
printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM7"="sim:scpi"\n' >"$TESSEL_REGISTRY"
mkdir "$scratch/home-rc"
printf '[Paths]\nvisa library = %s\n' "$lib/libvisa.so" >"$scratch/home-rc/.pyvisarc"

# Opens the default resource manager, says which library it found and asks
# the simulated instrument who it is.
query='
import os, pyvisa
rm = pyvisa.ResourceManager()
print(os.path.realpath(rm.visalib.library_path.path))
instrument = rm.open_resource("ASRL7::INSTR", read_termination="\n", write_termination="\n")
print(instrument.query("*IDN?"))
instrument.close()
rm.close()'

for case in linker-search-path pyvisarc; do
  case $case in
    linker-search-path) output=$(HOME="$scratch/home" LIBRARY_PATH="$lib" "$python" -c "$query") ;;
    pyvisarc) output=$(HOME="$scratch/home-rc" "$python" -c "$query") ;;
  esac || fail "$case: PyVISA failed"
  found=$(echo "$output" | sed -n 1p)
  [ "$found" = "$(realpath "$lib/libvisa.so.0.1.0")" ] || fail "$case: PyVISA found $found"
  echo "$output" | sed -n 2p | grep -q '^Tessel,SIM-DMM' || fail "$case: the instrument answered: $output"
done
