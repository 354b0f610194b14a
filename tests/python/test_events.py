"""Events as a PyVISA user sees them.  An exception handler: a read that
times out reaches it, with the failed operation, its status and the user
handle, before PyVISA raises the error; after uninstalling, nothing more
arrives.  I/O completions, queued or handled, name the operation that
started their job and its id."""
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


JOBS = """
import threading
import pyvisa
from pyvisa import constants
rm = pyvisa.ResourceManager(values["lib"])
inst = rm.open_resource("ASRL5::INSTR")
lib, io = rm.visalib, constants.EventType.io_completion
def number(job):  # a write's id comes back as a ctypes number
    return getattr(job, "value", job)
seen = []
inst.enable_event(io, constants.EventMechanism.queue)
job, _ = lib.write_asynchronously(inst.session, b"*IDN?\\n")
response = inst.wait_on_event(io, 5000)
seen.append([response.event.operation_name, response.event.job_id == number(job)])
buffer, job, _ = lib.read_asynchronously(inst.session, 256)
try:
    lib.terminate(inst.session, 0, 1)
except pyvisa.errors.VisaIOError as error:
    seen.append(int(error.error_code))
response = inst.wait_on_event(io, 5000)
event = response.event
reply = bytes(buffer[:event.return_count]).decode()
seen.append([event.operation_name, event.job_id == number(job), reply.startswith("Tessel,")])
inst.disable_event(io, constants.EventMechanism.queue)

handled = []
done = threading.Event()
def on_completion(resource, event, user_handle):
    handled.append([event.operation_name, event.job_id])
    done.set()
inst.install_handler(io, inst.wrap_handler(on_completion))
inst.enable_event(io, constants.EventMechanism.handler)
job, _ = lib.write_asynchronously(inst.session, b"*IDN?\\n")
seen.append(done.wait(10) and handled == [["viWriteAsync", number(job)]])
inst.close()
rm.close()
print(json.dumps(seen))
"""


def test_completions_name_their_operation_and_job(libvisa, tessel_environment):
    (tessel_environment / "registry.txt").write_text(
        '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n"COM5"="sim:scpi"\n')
    invalid_job = -1073807332  # VI_ERROR_INV_JOB_ID: 1 names no job
    assert run(JOBS, lib=libvisa) == [
        ["viWriteAsync", True], invalid_job, ["viReadAsync", True, True], True]
