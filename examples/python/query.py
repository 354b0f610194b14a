"""Asks an instrument who it is and for a reading:  query.py [RESOURCE]"""
import os
import sys

import pyvisa

resource = sys.argv[1] if len(sys.argv) > 1 else "ASRL1::INSTR"
rm = pyvisa.ResourceManager(os.environ.get("TESSEL_LIBVISA", ""))
with rm.open_resource(resource, baud_rate=9600, read_termination="\n",
                      write_termination="\n", timeout=2000) as instrument:
    print(instrument.query("*IDN?"))
    print(float(instrument.query("MEAS:VOLT?")))
