"""What a PyVISA user sees of the resource manager."""
from run_isolated import run

RESOURCE_INFO = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
info = rm.resource_info(values["name"])
print(json.dumps([int(info.interface_type), info.interface_board_number,
                  info.resource_class, info.resource_name]))
"""


def test_serial_resource_info(libvisa):
    interface, number, klass, name = run(RESOURCE_INFO, lib=libvisa, name="ASRL1::INSTR")
    assert (interface, number, klass, name) == (4, 1, "INSTR", "ASRL1::INSTR")


def test_system_port_name_maps_to_its_port(libvisa):
    interface, number, _, _ = run(RESOURCE_INFO, lib=libvisa, name="COM3")
    assert (interface, number) == (4, 3)


def test_foreign_resource_is_unknown(libvisa):
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
try:
    rm.resource_info("GPIB0::1::INSTR")
    print(json.dumps("found"))
except pyvisa.errors.VisaIOError as error:
    print(json.dumps(error.error_code))
"""
    assert run(code, lib=libvisa) == -1073807343  # VI_ERROR_RSRC_NFOUND
