"""What a PyVISA user sees of the resource manager."""
import os
import socket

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
    interface, number, klass, name = run(RESOURCE_INFO, lib=libvisa, name="COM3")
    assert (interface, number, klass, name) == (4, 3, "INSTR", "ASRL3::INSTR")


def test_system_port_name_opens_a_serial_instrument(libvisa, tessel_environment):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="sim:scpi"\n')
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("COM5", read_termination="\\n", write_termination="\\n")
print(json.dumps([type(inst).__name__, inst.query("*IDN?")]))
"""
    assert run(code, lib=libvisa) == ["SerialInstrument", "Tessel,SIM-DMM,0,1.0"]


def test_the_resource_manager_and_an_instrument_give_one_identity(libvisa, tessel_environment):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="sim:scpi"\n')
    code = """
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL5::INSTR")
ids = (constants.VI_ATTR_RSRC_MANF_NAME, constants.VI_ATTR_RSRC_IMPL_VERSION,
       constants.VI_ATTR_RSRC_SPEC_VERSION)
print(json.dumps([[rm.visalib.get_attribute(rm.session, id)[0] for id in ids],
                  [inst.resource_manufacturer_name, inst.implementation_version,
                   inst.spec_version]]))
"""
    manager, instrument = run(code, lib=libvisa)
    assert instrument == manager
    assert manager[0] == "Tessel" and manager[2] == 0x00500800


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


LIST_AND_ASK = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
found = list(rm.list_resources())
instrument = rm.open_resource(found[0], read_termination="\\n", write_termination="\\n")
reply = instrument.query("*IDN?")
instrument.close()
print(json.dumps([found, reply, list(rm.list_resources("ASRL?*INSTR{VI_ATTR_ASRL_BAUD == 9600}"))]))
"""


def test_list_resources_finds_the_ports_of_the_device_map(libvisa, tessel_environment, monkeypatch):
    # No machine behind it: the device map holds only the simulated port.
    monkeypatch.setenv("TESSEL_SYSFS_ROOT", str(tessel_environment / "no-machine"))
    monkeypatch.setenv("TESSEL_DEV_ROOT", str(tessel_environment / "no-machine"))
    (tessel_environment / "registry.txt").write_text(
        '[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"\\\\Device\\\\Sim0"="SCPISIM"\n'
        '[HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS]\n'
        '[HKLM\\SOFTWARE\\Tessel\\Ports]\n"SCPISIM"="sim:scpi"\n')
    found, reply, by_baud = run(LIST_AND_ASK, lib=libvisa)
    assert found == ["ASRL1::INSTR"]
    assert reply == "Tessel,SIM-DMM,0,1.0"
    assert by_baud == ["ASRL1::INSTR"]


def test_a_network_mapping_hides_no_other_mapped_port(libvisa, tessel_environment, monkeypatch):
    monkeypatch.setenv("TESSEL_SYSFS_ROOT", str(tessel_environment / "no-machine"))
    master, slave = os.openpty()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        unused = probe.getsockname()[1]
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM1"="sim:scpi"\n"COM9"="%s"\n'
        '"COM6"="rfc2217://127.0.0.1:%d"\n' % (os.ttyname(slave), unused))
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
print(json.dumps(list(rm.list_resources())))
"""
    try:
        assert run(code, lib=libvisa) == ["ASRL1::INSTR", "ASRL6::INSTR", "ASRL9::INSTR"]
    finally:
        os.close(master)
        os.close(slave)


def test_a_fixed_record_is_listed_on_a_machine_without_serial_ports(libvisa, tessel_environment,
                                                                   monkeypatch):
    # The kernel knows pseudo-terminals only: no port is found, and no device
    # of the machine is opened looking for one.
    machine = tessel_environment / "machine"
    (machine / "sys" / "class" / "tty").mkdir(parents=True)
    (machine / "proc" / "tty").mkdir(parents=True)
    with open("/proc/tty/drivers") as drivers:
        pty_lines = [line for line in drivers if line.split()[-1].startswith("pty")]
    (machine / "proc" / "tty" / "drivers").write_text("".join(pty_lines))
    monkeypatch.setenv("TESSEL_SYSFS_ROOT", str(machine / "sys"))
    monkeypatch.setenv("TESSEL_PROC_ROOT", str(machine / "proc"))
    master, slave = os.openpty()
    (tessel_environment / "visa.ini").write_text(
        '[ASRL-RSRC-ALIAS]\nNumOfResources = 1\nName0 = "ASRL5::INSTR"\n'
        'SystemName0 = "%s"\nStatic0 = 1\n' % os.ttyname(slave))
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
print(json.dumps(list(rm.list_resources())))
"""
    try:
        assert run(code, lib=libvisa) == ["ASRL5::INSTR"]
    finally:
        os.close(master)
        os.close(slave)


def test_the_reason_of_a_failed_open_is_in_the_status_description(libvisa, tessel_environment):
    missing = tessel_environment / "no-such-tty"
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="%s"\n' % missing)
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
try:
    rm.open_resource("ASRL5::INSTR")
    print(json.dumps("opened"))
except pyvisa.errors.VisaIOError as error:
    description, _ = rm.visalib.status_description(rm.session, error.error_code)
    print(json.dumps(description))
"""
    assert run(code, lib=libvisa).endswith(
        "(stat %s: No such file or directory)" % missing)
