"""Lists the serial resources the library finds."""
import os

import pyvisa

rm = pyvisa.ResourceManager(os.environ.get("TESSEL_LIBVISA", ""))
try:
    resources = rm.list_resources("ASRL?*INSTR")
except pyvisa.errors.VisaIOError as error:
    resources = ()
    print("no serial resources:", error.description)
for name in resources:
    print(name)
