"""Prints the modem-line changes and breaks of a port for a while:
watch_events.py [RESOURCE [SECONDS]]"""
import os
import sys

import pyvisa
from pyvisa import constants

resource = sys.argv[1] if len(sys.argv) > 1 else "ASRL1::INSTR"
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
# PyVISA does not name the serial events; these are their numbers in visa.h.
lines = {0x3FFF2029: "CTS", 0x3FFF202A: "DSR", 0x3FFF202C: "DCD", 0x3FFF202E: "RI",
         0x3FFF2023: "break"}
rm = pyvisa.ResourceManager(os.environ.get("TESSEL_LIBVISA", ""))
visa = rm.visalib
with rm.open_resource(resource) as port:
    for event_type in lines:
        visa.enable_event(port.session, event_type, constants.VI_QUEUE)
    print("watching %s for %d s" % (resource, seconds))
    changes = 0
    for _ in range(seconds * 10):
        try:
            event_type, context, _ = visa.wait_on_event(port.session,
                                                        constants.VI_ALL_ENABLED_EVENTS, 100)
        except pyvisa.errors.VisaIOError:
            continue
        visa.close(context)
        print("%s changed" % lines.get(event_type, "?"))
        changes += 1
    print("%d change%s" % (changes, "" if changes == 1 else "s"))
