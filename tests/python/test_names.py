"""The names a PyVISA user types, in a new user's environment: the files in
the home directory and a stand-in for /etc, no TESSEL_CONF or
TESSEL_REGISTRY.  Device paths and by-id links open the port of the
device's record, aliases open, the user's mappings win over the machine's."""
import os
import select
import threading
import tty

import pytest

from run_isolated import run

PORTS = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"


@pytest.fixture
def home(tessel_environment, monkeypatch):
    """The home's configuration directory; no variable names a file."""
    for name in ("TESSEL_CONF", "TESSEL_REGISTRY", "XDG_CONFIG_HOME"):
        monkeypatch.delenv(name)
    config = tessel_environment / "home" / ".config" / "tessel"
    config.mkdir(parents=True)
    return config


@pytest.fixture
def echo_pty():
    """A pty whose far end answers every line with 'echo:LINE'."""
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    stop = threading.Event()

    def answer():
        pending = b""
        while not stop.is_set():
            if not select.select([master], [], [], 0.05)[0]:
                continue
            pending += os.read(master, 4096)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                os.write(master, b"echo:" + line + b"\n")

    thread = threading.Thread(target=answer, daemon=True)
    thread.start()
    yield os.ttyname(slave)
    stop.set()
    thread.join()
    os.close(master)
    os.close(slave)


OPEN_BY_NAMES = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
infos, answers, held = [], [], []
for name in values["names"]:
    info = rm.resource_info(name)
    infos.append([int(info.interface_type), info.interface_board_number, info.resource_class,
                  info.resource_name, info.alias])
    # Every session stays open: they share the port's one device.
    inst = rm.open_resource(name, read_termination="\\n", write_termination="\\n")
    held.append(inst)
    answers.append([inst.query(values["command"]), inst.resource_name, inst.interface_number])
print(json.dumps([infos, answers]))
"""


def test_a_path_and_a_by_id_link_are_the_port_of_the_devices_record(libvisa, home, echo_pty,
                                                                    tmp_path):
    link = tmp_path / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0"
    link.parent.mkdir(parents=True)
    link.symlink_to(echo_pty)
    (home / "registry.txt").write_text(PORTS + '"COM7"="%s"\n' % echo_pty)
    (home / "visa.ini").write_text('[ASRL-RSRC-ALIAS]\nName0 = "ASRL7::INSTR"\n'
                                   'SystemName0 = "COM7"\nNumOfResources = 1\n')
    names = ["ASRL%s::INSTR" % echo_pty, "ASRL%s::INSTR" % link, "ASRL7::INSTR"]
    infos, answers = run(OPEN_BY_NAMES, lib=libvisa, names=names, command="hello")
    assert infos == [[4, 7, "INSTR", "ASRL7::INSTR", None]] * 3
    assert answers == [["echo:hello", "ASRL7::INSTR", 7]] * 3
    assert "SystemName1" not in (home / "visa.ini").read_text()


def test_an_alias_opens_its_resource_and_the_list_shows_the_resource(libvisa, home):
    (home / "registry.txt").write_text(PORTS + '"COM5"="sim:scpi"\n')
    (home / "visa.ini").write_text(
        "[ALIASES]\nAlias0 = \"'bench-dmm','ASRL5::INSTR'\"\nNumAliases = 1\n")
    infos, answers = run(OPEN_BY_NAMES, lib=libvisa, names=["bench-dmm"], command="*IDN?")
    assert infos == [[4, 5, "INSTR", "ASRL5::INSTR", "bench-dmm"]]
    assert answers == [["Tessel,SIM-DMM,0,1.0", "ASRL5::INSTR", 5]]
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
print(json.dumps(list(rm.list_resources())))
"""
    listed = run(code, lib=libvisa)
    assert "ASRL5::INSTR" in listed and "bench-dmm" not in listed


def test_the_users_mapping_wins_over_the_machines(libvisa, home, tessel_environment):
    machine = tessel_environment / "etc" / "tessel"
    machine.mkdir(parents=True)
    (machine / "registry.txt").write_text(PORTS + '"COM5"="sim:loopback"\n"COM6"="sim:scpi"\n')
    (home / "registry.txt").write_text(PORTS + '"COM5"="sim:scpi"\n')
    _, answers = run(OPEN_BY_NAMES, lib=libvisa, names=["ASRL5::INSTR", "ASRL6::INSTR"],
                     command="*IDN?")
    assert [answer[0] for answer in answers] == ["Tessel,SIM-DMM,0,1.0"] * 2


def test_a_path_to_no_terminal_is_refused_with_its_reason(libvisa, home):
    code = """
import pyvisa
rm = pyvisa.ResourceManager(values["lib"])
try:
    rm.open_resource("ASRL/dev/null::INSTR")
    print(json.dumps("opened"))
except pyvisa.errors.VisaIOError as error:
    print(json.dumps([error.error_code,
                      rm.visalib.status_description(rm.session, error.error_code)[0]]))
"""
    status, description = run(code, lib=libvisa)
    assert status == -1073807343  # VI_ERROR_RSRC_NFOUND
    assert "(/dev/null is not a terminal)" in description
    assert not (home / "visa.ini").exists()
