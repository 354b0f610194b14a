"""A PyVISA user's session on a port mapped to the built-in simulated
instrument: open, query, change a line setting, close."""
from run_isolated import run

SESSION = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL5::INSTR", read_termination="\\n", write_termination="\\n")
identity = inst.query("*IDN?")
inst.baud_rate = 115200
volts = inst.query_ascii_values("MEAS:VOLT?")
settings = [inst.baud_rate, inst.data_bits, int(inst.stop_bits), int(inst.parity)]
inst.close()
rm.close()
print(json.dumps([identity, volts, settings]))
"""


def test_query_settings_and_close(libvisa, tessel_environment):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="sim:scpi"\n')
    identity, volts, settings = run(SESSION, lib=libvisa)
    assert identity == "Tessel,SIM-DMM,0,1.0"
    assert volts == [1.0]
    assert settings == [115200, 8, 10, 0]
