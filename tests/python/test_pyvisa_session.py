"""A PyVISA user's whole session, against the built-in simulated instrument
and against a pty whose other end answers like an instrument: opening with
keyword attributes, queries, raw and binary transfers, time-outs, buffers,
the IEEE 488.2 emulation, locks, and pyvisa-shell."""
import os
import subprocess
import threading
import tty

import pytest

from run_isolated import run

SIM_PORT = 5
PTY_PORT = 6

OPEN = """
import time
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource(values["name"], baud_rate=19200, data_bits=7,
                        parity=constants.Parity.even, stop_bits=constants.StopBits.two,
                        flow_control=constants.ControlFlow.xon_xoff,
                        read_termination="\\n", write_termination="\\n", timeout=400)
"""

SESSION = OPEN + """
out = {}
out["settings"] = [inst.baud_rate, inst.data_bits, int(inst.parity), int(inst.stop_bits),
                   int(inst.flow_control), inst.timeout]
out["query"] = inst.query("*IDN?")
inst.write("*IDN?")
out["read"] = inst.read()
inst.write_raw(b"*IDN?\\n")
out["raw"] = inst.read_raw().decode()
inst.write("*IDN?")
out["bytes"] = inst.read_bytes(6).decode()
out["rest"] = inst.read()
inst.write("*IDN?")
for _ in range(200):
    if inst.bytes_in_buffer:
        break
    time.sleep(0.01)
out["in_buffer"] = inst.bytes_in_buffer
inst.flush(constants.BufferOperation.discard_receive_buffer)
out["after_flush"] = inst.bytes_in_buffer
try:
    inst.read()
    out["timeout"] = None
except pyvisa.errors.VisaIOError as error:
    out["timeout"] = error.error_code
inst.clear()
inst.io_protocol = 4  # VI_PROT_4882_STRS
inst.assert_trigger()
out["stb"] = inst.read_stb()
out["name"] = [inst.resource_name, int(inst.interface_type), inst.interface_number]
inst.close()
rm.close()
print(json.dumps(out))
"""

BINARY = OPEN + """
values_read = inst.query_binary_values("DATA? 16", datatype="B", container=list)
inst.close()
print(json.dumps(values_read))
"""


def map_port(environment, port, target):
    (environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM%d"="%s"\n' % (port, target))


class PtyInstrument:
    """The master end of a pty that answers like a small instrument and
    keeps every line it receives."""

    ANSWERS = {"*IDN?": "PTY,RESPONDER,0,1\n", "*STB?": "17\n",
               "DATA? 16": "#216" + "".join(chr(i) for i in range(16)) + "\n"}

    def __init__(self):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(slave)
        self.slave_path = os.ttyname(slave)
        self.slave = slave  # held, so the master stays readable while the library has it closed
        self.lines = []
        self.stopped = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        pending = b""
        while not self.stopped:
            try:
                chunk = os.read(self.master, 256)
            except OSError:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                text = line.decode("latin-1")
                self.lines.append(text)
                answer = self.ANSWERS.get(text)
                if answer:
                    os.write(self.master, answer.encode("latin-1"))

    def close(self):
        self.stopped = True
        os.close(self.slave)
        os.close(self.master)


@pytest.fixture()
def pty_instrument(tessel_environment):
    instrument = PtyInstrument()
    map_port(tessel_environment, PTY_PORT, instrument.slave_path)
    yield instrument
    instrument.close()


def check_session(out, identity, stb):
    assert out["settings"] == [19200, 7, 2, 20, 1, 400]
    assert out["query"] == identity
    assert out["read"] == identity
    assert out["raw"] == identity + "\n"
    assert out["bytes"] + out["rest"] == identity
    assert out["in_buffer"] == len(identity) + 1
    assert out["after_flush"] == 0
    assert out["timeout"] == -1073807339  # VI_ERROR_TMO
    assert out["stb"] == stb


def test_simulated_instrument_session(libvisa, tessel_environment):
    map_port(tessel_environment, SIM_PORT, "sim:scpi")
    out = run(SESSION, lib=libvisa, name="ASRL%d::INSTR" % SIM_PORT)
    check_session(out, "Tessel,SIM-DMM,0,1.0", stb=1)  # the trigger is in the status byte
    assert out["name"] == ["ASRL5::INSTR", 4, 5]


def test_pty_instrument_session(libvisa, pty_instrument):
    out = run(SESSION, lib=libvisa, name="ASRL%d" % PTY_PORT)
    check_session(out, "PTY,RESPONDER,0,1", stb=17)
    assert out["name"] == ["ASRL6::INSTR", 4, 6]
    assert "*TRG" in pty_instrument.lines
    assert "*STB?" in pty_instrument.lines


@pytest.mark.parametrize("target", ["sim", "pty"])
def test_binary_block_query(libvisa, tessel_environment, target, request):
    if target == "sim":
        map_port(tessel_environment, SIM_PORT, "sim:scpi")
        port = SIM_PORT
    else:
        request.getfixturevalue("pty_instrument")
        port = PTY_PORT
    assert run(BINARY, lib=libvisa, name="ASRL%d::INSTR" % port) == list(range(16))


LOCKS = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
holder = rm.open_resource(values["name"], write_termination="\\n", read_termination="\\n")
other = rm.open_resource(values["name"], write_termination="\\n", read_termination="\\n")
out = []
holder.lock_excl()
out.append(int(other.lock_state))
try:
    other.write("*IDN?")
    out.append("written")
except pyvisa.errors.VisaIOError as error:
    out.append(error.error_code)
out.append(holder.query("*IDN?"))
holder.unlock()
out.append(other.query("*IDN?"))
key = holder.lock(requested_key="bench")
other.lock(requested_key=key)
out.append(other.query("*IDN?"))
rm.close()
print(json.dumps(out))
"""


def test_exclusive_and_shared_locks(libvisa, tessel_environment):
    map_port(tessel_environment, SIM_PORT, "sim:scpi")
    identity = "Tessel,SIM-DMM,0,1.0"
    assert run(LOCKS, lib=libvisa, name="ASRL%d::INSTR" % SIM_PORT) == [
        1, -1073807345, identity, identity, identity]  # VI_EXCLUSIVE_LOCK, VI_ERROR_RSRC_LOCKED


LISTING = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
names = rm.list_resources()
info = rm.list_resources_info()
print(json.dumps([list(names), sorted(info), [int(i.interface_type) for i in info.values()]]))
"""


def test_listing_agrees_with_its_details(libvisa, tessel_environment):
    map_port(tessel_environment, SIM_PORT, "sim:scpi")
    names, info_names, types = run(LISTING, lib=libvisa)
    assert sorted(names) == info_names
    assert all(t == 4 for t in types)


def test_pyvisa_shell_lists_opens_queries_and_reads_attributes(libvisa, tessel_environment):
    map_port(tessel_environment, SIM_PORT, "sim:scpi")
    home = tessel_environment / "home"
    home.mkdir()
    (home / ".pyvisarc").write_text("[Paths]\nvisa library=%s\n" % libvisa)
    commands = "\n".join(["list", "open ASRL5::INSTR", "termchar LF LF", "query *IDN?",
                          "attr", "attr VI_ATTR_ASRL_BAUD", "close", "exit"]) + "\n"
    done = subprocess.run(["/usr/bin/pyvisa-shell"], input=commands, capture_output=True,
                          text=True, timeout=120, env=dict(os.environ, HOME=str(home)))
    assert done.returncode == 0, done.stderr
    assert "ASRL5::INSTR has been opened." in done.stdout
    assert "Response: Tessel,SIM-DMM,0,1.0" in done.stdout
    assert "VI_ATTR_ASRL_BAUD" in done.stdout and "9600" in done.stdout
    assert "Error" not in done.stdout.replace("VI_ERROR", "")
