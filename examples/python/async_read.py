"""An asynchronous read whose completion a handler takes:  async_read.py [RESOURCE]"""
import os
import sys
import threading

import pyvisa
from pyvisa import constants

resource = sys.argv[1] if len(sys.argv) > 1 else "ASRL1::INSTR"
rm = pyvisa.ResourceManager(os.environ.get("TESSEL_LIBVISA", ""))
done = threading.Event()
received = []


def on_completion(session, event_type, event, user_handle):
    received.append(rm.visalib.get_attribute(event, constants.EventAttribute.return_count)[0])
    done.set()
    return constants.StatusCode.success


with rm.open_resource(resource, timeout=2000) as instrument:
    handler = rm.visalib.install_visa_handler(instrument.session,
                                              constants.EventType.io_completion, on_completion)
    instrument.enable_event(constants.EventType.io_completion, constants.EventMechanism.handler)
    buffer, job, _ = rm.visalib.read_asynchronously(instrument.session, 256)
    instrument.write_raw(b"*IDN?\n")
    if not done.wait(5):
        sys.exit(1)
    print("the handler got %d bytes: %s" % (received[0], bytes(buffer[:received[0]]).decode()))
