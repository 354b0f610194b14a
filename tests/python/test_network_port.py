"""A PyVISA user's session on a port that ser2net serves over the network:
the port is mapped to rfc2217://127.0.0.1:PORT and behaves like a local one."""
import pytest

import ser2net_daemon
from run_isolated import run

SESSION = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL6::INSTR", read_termination="\\n", write_termination="\\n")
inst.timeout = 5000
first = inst.query("*IDN?")
inst.baud_rate = 57600
second = inst.query("*IDN?")
settings = [inst.baud_rate, inst.data_bits]
inst.close()
rm.close()
print(json.dumps([first, second, settings]))
"""


@pytest.fixture()
def ser2net_port():
    if not ser2net_daemon.program():
        pytest.skip("ser2net is not installed")
    with ser2net_daemon.serving(b"TESSEL,NET,1,1.0\n") as url:
        yield url


def test_query_through_ser2net(libvisa, tessel_environment, ser2net_port):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM6"="%s"\n' % ser2net_port)
    first, second, settings = run(SESSION, lib=libvisa)
    assert first == second == "TESSEL,NET,1,1.0"
    assert settings == [57600, 8]
