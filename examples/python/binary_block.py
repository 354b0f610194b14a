"""Reads a definite-length binary block of 1000 bytes:  binary_block.py [RESOURCE]"""
import os
import sys

import pyvisa

resource = sys.argv[1] if len(sys.argv) > 1 else "ASRL1::INSTR"
rm = pyvisa.ResourceManager(os.environ.get("TESSEL_LIBVISA", ""))
with rm.open_resource(resource, write_termination="\n", timeout=2000) as instrument:
    data = instrument.query_binary_values("DATA? 1000", datatype="B", container=bytes,
                                          expect_termination=True)
    print("block of %d bytes, first %d, last %d, sum %d" % (len(data), data[0], data[-1], sum(data)))
