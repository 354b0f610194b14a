#include "status_text.h"

namespace core {

// A switch rather than a table: the compiler rejects a status listed twice.
const char* StatusText(ViStatus status) {
  switch (status) {
    // Completion codes.
    case VI_SUCCESS:
      return "The operation completed successfully";
    case VI_SUCCESS_EVENT_EN:
      return "The event type was already enabled for at least one of the mechanisms";
    case VI_SUCCESS_EVENT_DIS:
      return "The event type was already disabled for at least one of the mechanisms";
    case VI_SUCCESS_QUEUE_EMPTY:
      return "The operation completed, but the event queue held no events";
    case VI_SUCCESS_TERM_CHAR:
      return "The read ended because the termination character arrived";
    case VI_SUCCESS_MAX_CNT:
      return "The read ended because the requested number of bytes arrived";
    case VI_SUCCESS_DEV_NPRESENT:
      return "The session opened, but the device does not respond";
    case VI_SUCCESS_TRIG_MAPPED:
      return "The trigger lines are already mapped as requested";
    case VI_SUCCESS_QUEUE_NEMPTY:
      return "The wait succeeded, and more events are still waiting in the queue";
    case VI_SUCCESS_NCHAIN:
      return "The event was handled, but no further handlers of the chain were called";
    case VI_SUCCESS_NESTED_SHARED:
      return "The shared lock was granted again; the session now holds it more than once";
    case VI_SUCCESS_NESTED_EXCLUSIVE:
      return "The exclusive lock was granted again; the session now holds it more than once";
    case VI_SUCCESS_SYNC:
      return "The asynchronous request was carried out synchronously";

    // Warnings.
    case VI_WARN_QUEUE_OVERFLOW:
      return "Events were lost because the event queue was full";
    case VI_WARN_CONFIG_NLOADED:
      return "The configuration could not be loaded, so defaults are in use";
    case VI_WARN_NULL_OBJECT:
      return "The object reference given is null";
    case VI_WARN_NSUP_ATTR_STATE:
      return "The attribute state is not supported by this resource, though the attribute is";
    case VI_WARN_UNKNOWN_STATUS:
      return "The status value given is not one the library knows";
    case VI_WARN_NSUP_BUF:
      return "The requested buffer type is not supported by this resource";
    case VI_WARN_EXT_FUNC_NIMPL:
      return "The operation completed, but an extension it relies on is not implemented";

    // Errors.
    case VI_ERROR_SYSTEM_ERROR:
      return "An unexpected system error occurred";
    case VI_ERROR_INV_OBJECT:
      return "The session or object reference is not valid";
    case VI_ERROR_RSRC_LOCKED:
      return "The resource is locked by another session, so the access was refused";
    case VI_ERROR_INV_EXPR:
      return "The search expression is not valid";
    case VI_ERROR_RSRC_NFOUND:
      return "No resource matches the name or expression given";
    case VI_ERROR_INV_RSRC_NAME:
      return "The resource name is not valid";
    case VI_ERROR_INV_ACC_MODE:
      return "The access mode is not valid";
    case VI_ERROR_TMO:
      return "The time-out expired before the operation finished";
    case VI_ERROR_CLOSING_FAILED:
      return "The session or object could not be closed";
    case VI_ERROR_INV_DEGREE:
      return "The degree given is not valid";
    case VI_ERROR_INV_JOB_ID:
      return "The job identifier is not valid";
    case VI_ERROR_NSUP_ATTR:
      return "The attribute is not supported by this resource";
    case VI_ERROR_NSUP_ATTR_STATE:
      return "The attribute value is not supported by this resource";
    case VI_ERROR_ATTR_READONLY:
      return "The attribute can be read but not changed";
    case VI_ERROR_INV_LOCK_TYPE:
      return "The lock type is not valid";
    case VI_ERROR_INV_ACCESS_KEY:
      return "The access key does not match the key of the lock held";
    case VI_ERROR_INV_EVENT:
      return "The event type is not valid or not supported by this resource";
    case VI_ERROR_INV_MECH:
      return "The event mechanism is not valid";
    case VI_ERROR_HNDLR_NINSTALLED:
      return "No handler is installed for this event type";
    case VI_ERROR_INV_HNDLR_REF:
      return "The handler reference is not valid";
    case VI_ERROR_INV_CONTEXT:
      return "The event context is not valid";
    case VI_ERROR_QUEUE_OVERFLOW:
      return "The event queue is full, so the event could not be queued";
    case VI_ERROR_NENABLED:
      return "The session is not enabled for this event with the queuing mechanism";
    case VI_ERROR_ABORT:
      return "The operation was aborted";
    case VI_ERROR_RAW_WR_PROT_VIOL:
      return "A protocol violation occurred while sending a raw command";
    case VI_ERROR_RAW_RD_PROT_VIOL:
      return "A protocol violation occurred while receiving a raw response";
    case VI_ERROR_OUTP_PROT_VIOL:
      return "The device reported a protocol violation while data was sent";
    case VI_ERROR_INP_PROT_VIOL:
      return "The device reported a protocol violation while data was received";
    case VI_ERROR_BERR:
      return "A bus error occurred during the transfer";
    case VI_ERROR_IN_PROGRESS:
      return "Another operation of this session is still in progress";
    case VI_ERROR_INV_SETUP:
      return "The operation cannot start because the setup is not consistent";
    case VI_ERROR_QUEUE_ERROR:
      return "The request could not be queued";
    case VI_ERROR_ALLOC:
      return "Not enough memory or system resources were available";
    case VI_ERROR_INV_MASK:
      return "The mask is not valid";
    case VI_ERROR_IO:
      return "An input or output error occurred";
    case VI_ERROR_INV_FMT:
      return "The format specifier is not valid";
    case VI_ERROR_NSUP_FMT:
      return "The format specifier is not supported";
    case VI_ERROR_LINE_IN_USE:
      return "The trigger line is already in use";
    case VI_ERROR_NSUP_MODE:
      return "The mode is not supported by this resource";
    case VI_ERROR_SRQ_NOCCURRED:
      return "The device has not requested service";
    case VI_ERROR_INV_SPACE:
      return "The address space is not valid";
    case VI_ERROR_INV_OFFSET:
      return "The offset is not valid";
    case VI_ERROR_INV_WIDTH:
      return "The access width is not valid";
    case VI_ERROR_NSUP_OFFSET:
      return "The offset cannot be reached from this resource";
    case VI_ERROR_NSUP_VAR_WIDTH:
      return "The source and destination widths cannot differ here";
    case VI_ERROR_WINDOW_NMAPPED:
      return "The session has no window mapped";
    case VI_ERROR_RESP_PENDING:
      return "An earlier response is still waiting to be read";
    case VI_ERROR_NLISTENERS:
      return "No device is listening on the bus";
    case VI_ERROR_NCIC:
      return "The interface is not the controller in charge";
    case VI_ERROR_NSYS_CNTLR:
      return "The interface is not the system controller";
    case VI_ERROR_NSUP_OPER:
      return "The operation is not supported by this session";
    case VI_ERROR_INTR_PENDING:
      return "An interrupt is still waiting to be acknowledged";
    case VI_ERROR_ASRL_PARITY:
      return "A parity error occurred on the serial line";
    case VI_ERROR_ASRL_FRAMING:
      return "A framing error occurred on the serial line";
    case VI_ERROR_ASRL_OVERRUN:
      return "Received data was lost because it arrived faster than it was taken";
    case VI_ERROR_TRIG_NMAPPED:
      return "The trigger line is not mapped";
    case VI_ERROR_NSUP_ALIGN_OFFSET:
      return "The offset is not aligned as the access width requires";
    case VI_ERROR_USER_BUF:
      return "The buffer given could not be used";
    case VI_ERROR_RSRC_BUSY:
      return "The resource is valid but cannot be used at the moment";
    case VI_ERROR_NSUP_WIDTH:
      return "The access width is not supported by this resource";
    case VI_ERROR_INV_PARAMETER:
      return "One of the parameters is not valid";
    case VI_ERROR_INV_PROT:
      return "The protocol is not valid";
    case VI_ERROR_INV_SIZE:
      return "The size is not valid";
    case VI_ERROR_WINDOW_MAPPED:
      return "The session already has a window mapped";
    case VI_ERROR_NIMPL_OPER:
      return "The operation is not implemented";
    case VI_ERROR_INV_LENGTH:
      return "The length is not valid";
    case VI_ERROR_INV_MODE:
      return "The mode is not valid";
    case VI_ERROR_SESN_NLOCKED:
      return "The session does not hold a lock on the resource";
    case VI_ERROR_MEM_NSHARED:
      return "The device does not share memory";
    case VI_ERROR_LIBRARY_NFOUND:
      return "A library the operation needs could not be found or loaded";
    case VI_ERROR_NSUP_INTR:
      return "The interface cannot generate interrupts";
    case VI_ERROR_INV_LINE:
      return "The line given is not valid";
    case VI_ERROR_FILE_ACCESS:
      return "The file could not be opened or accessed";
    case VI_ERROR_FILE_IO:
      return "An error occurred while reading or writing the file";
    case VI_ERROR_NSUP_LINE:
      return "The line is not supported by this resource";
    case VI_ERROR_NSUP_MECH:
      return "The event mechanism is not supported for this event type";
    case VI_ERROR_INTF_NUM_NCONFIG:
      return "The interface number is not configured";
    case VI_ERROR_CONN_LOST:
      return "The connection to the device was lost";
    case VI_ERROR_MACHINE_NAVAIL:
      return "The remote machine does not exist or is not accepting connections";
    // What the library gives when this user may not open a device.
    case VI_ERROR_NPERMISSION:
      return "Permission to open the device was refused";
    default:
      return nullptr;
  }
}

}  // namespace core
