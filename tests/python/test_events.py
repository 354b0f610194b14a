"""A PyVISA user's exception handler: a read that times out reaches it,
with the failed operation, its status and the user handle, before PyVISA
raises the error; after uninstalling, nothing more arrives."""
from run_isolated import run

SESSION = """
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL5::INSTR", read_termination="\\n", write_termination="\\n")
inst.timeout = 50
seen = []
def on_exception(session, event_type, context, user_handle):
    status, _ = rm.visalib.get_attribute(context, constants.VI_ATTR_STATUS)
    name, _ = rm.visalib.get_attribute(context, constants.VI_ATTR_OPER_NAME)
    seen.append([int(event_type), int(status), name, user_handle.value])
handle = inst.install_handler(constants.EventType.exception, on_exception, 7)
inst.enable_event(constants.EventType.exception, constants.EventMechanism.handler)
errors = []
for attempt in range(2):
    try:
        inst.read()
    except pyvisa.errors.VisaIOError as error:
        errors.append([int(error.error_code), len(seen)])
    if attempt == 0:
        inst.disable_event(constants.EventType.exception, constants.EventMechanism.handler)
        inst.uninstall_handler(constants.EventType.exception, on_exception, handle)
inst.close()
rm.close()
print(json.dumps([seen, errors]))
"""


def test_exception_handler_sees_a_timed_out_read(libvisa, tessel_environment):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="sim:scpi"\n')
    seen, errors = run(SESSION, lib=libvisa)
    timeout = -1073807339  # VI_ERROR_TMO
    assert seen == [[0xBFFF200E, timeout, "viRead", 7]]
    assert errors == [[timeout, 1], [timeout, 1]]
