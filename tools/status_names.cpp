// The names of the completion codes visa.h defines, for messages people read.
#include "status_names.h"

#include <cstdio>

#include "visa.h"

namespace tool {

// Looks the status up in a fixed table and falls back to its number in hex, so the result is never
// empty, even for a code the table does not hold. Successes and warnings are in the table beside
// the errors, so the function can name the outcome of a call that did not fail as well.
// ReportFailure uses the result in both of its output forms.
std::string StatusName(ViStatus status) {
  struct Entry {
    ViStatus status;
    // Points to a string literal, which lasts as long as the program. The table therefore owns no
    // memory, and the std::string is made only for the entry that is returned.
    const char* name;
  };
// Writes the code and its spelling from one argument, so the two cannot drift apart:
// TESSEL_STATUS(VI_ERROR_TMO) becomes {VI_ERROR_TMO, "VI_ERROR_TMO"}, with the comma included. The
// # operator takes the argument as it is spelled, so the text is the name even where the name is
// itself a macro for a number. Because the comma is part of the expansion, entries follow one
// another without separators; one more comma between them would not compile. The comma after the
// last entry is allowed in a braced list. Macros ignore function scope, hence the #undef after the
// table.
#define TESSEL_STATUS(name) {name, #name},
  // Built at compile time and constant, so calls share one table and need no set-up or locking. To
  // add a code, add one TESSEL_STATUS entry; a name that is not declared stops the build, but a
  // code left out does not, and shows up only as hex at run time. The order of the entries carries
  // no meaning for the lookup as long as their values differ, since the search does not depend on
  // sorting.
  static constexpr Entry kStatuses[] =
      {TESSEL_STATUS(VI_ERROR_ABORT) TESSEL_STATUS(VI_ERROR_ALLOC) TESSEL_STATUS(
          VI_ERROR_ASRL_FRAMING) TESSEL_STATUS(VI_ERROR_ASRL_OVERRUN)
           TESSEL_STATUS(VI_ERROR_ASRL_PARITY) TESSEL_STATUS(VI_ERROR_ATTR_READONLY) TESSEL_STATUS(
               VI_ERROR_BERR) TESSEL_STATUS(VI_ERROR_CLOSING_FAILED) TESSEL_STATUS(VI_ERROR_CONN_LOST)
               TESSEL_STATUS(VI_ERROR_FILE_ACCESS) TESSEL_STATUS(VI_ERROR_FILE_IO) TESSEL_STATUS(
                   VI_ERROR_HNDLR_NINSTALLED) TESSEL_STATUS(VI_ERROR_INP_PROT_VIOL)
                   TESSEL_STATUS(VI_ERROR_INTF_NUM_NCONFIG) TESSEL_STATUS(
                       VI_ERROR_INTR_PENDING) TESSEL_STATUS(VI_ERROR_INV_ACCESS_KEY)
                       TESSEL_STATUS(VI_ERROR_INV_ACC_MODE) TESSEL_STATUS(
                           VI_ERROR_INV_CONTEXT) TESSEL_STATUS(VI_ERROR_INV_DEGREE)
                           TESSEL_STATUS(VI_ERROR_INV_EVENT) TESSEL_STATUS(
                               VI_ERROR_INV_EXPR) TESSEL_STATUS(VI_ERROR_INV_FMT)
                               TESSEL_STATUS(VI_ERROR_INV_HNDLR_REF) TESSEL_STATUS(
                                   VI_ERROR_INV_JOB_ID) TESSEL_STATUS(VI_ERROR_INV_LENGTH)
                                   TESSEL_STATUS(VI_ERROR_INV_LINE) TESSEL_STATUS(
                                       VI_ERROR_INV_LOCK_TYPE) TESSEL_STATUS(VI_ERROR_INV_MASK)
                                       TESSEL_STATUS(VI_ERROR_INV_MECH) TESSEL_STATUS(
                                           VI_ERROR_INV_MODE) TESSEL_STATUS(VI_ERROR_INV_OBJECT)
                                           TESSEL_STATUS(VI_ERROR_INV_OFFSET) TESSEL_STATUS(
                                               VI_ERROR_INV_PARAMETER) TESSEL_STATUS(VI_ERROR_INV_PROT)
                                               TESSEL_STATUS(VI_ERROR_INV_RSRC_NAME) TESSEL_STATUS(
                                                   VI_ERROR_INV_SETUP) TESSEL_STATUS(VI_ERROR_INV_SIZE)
                                                   TESSEL_STATUS(VI_ERROR_INV_SPACE) TESSEL_STATUS(VI_ERROR_INV_WIDTH) TESSEL_STATUS(
                                                       VI_ERROR_IN_PROGRESS) TESSEL_STATUS(VI_ERROR_IO)
                                                       TESSEL_STATUS(VI_ERROR_LIBRARY_NFOUND) TESSEL_STATUS(
                                                           VI_ERROR_LINE_IN_USE)
                                                           TESSEL_STATUS(VI_ERROR_MACHINE_NAVAIL) TESSEL_STATUS(VI_ERROR_MEM_NSHARED) TESSEL_STATUS(VI_ERROR_NCIC) TESSEL_STATUS(
                                                               VI_ERROR_NENABLED) TESSEL_STATUS(VI_ERROR_NIMPL_OPER)
                                                               TESSEL_STATUS(
                                                                   VI_ERROR_NLISTENERS) TESSEL_STATUS(VI_ERROR_NPERMISSION)
                                                                   TESSEL_STATUS(VI_ERROR_NSUP_ALIGN_OFFSET) TESSEL_STATUS(VI_ERROR_NSUP_ATTR) TESSEL_STATUS(
                                                                       VI_ERROR_NSUP_ATTR_STATE) TESSEL_STATUS(VI_ERROR_NSUP_FMT)
                                                                       TESSEL_STATUS(VI_ERROR_NSUP_INTR) TESSEL_STATUS(
                                                                           VI_ERROR_NSUP_LINE) TESSEL_STATUS(VI_ERROR_NSUP_MECH)
                                                                           TESSEL_STATUS(VI_ERROR_NSUP_MODE) TESSEL_STATUS(VI_ERROR_NSUP_OFFSET) TESSEL_STATUS(VI_ERROR_NSUP_OPER) TESSEL_STATUS(VI_ERROR_NSUP_VAR_WIDTH) TESSEL_STATUS(VI_ERROR_NSUP_WIDTH) TESSEL_STATUS(VI_ERROR_NSYS_CNTLR) TESSEL_STATUS(VI_ERROR_OUTP_PROT_VIOL) TESSEL_STATUS(VI_ERROR_QUEUE_ERROR) TESSEL_STATUS(VI_ERROR_QUEUE_OVERFLOW) TESSEL_STATUS(VI_ERROR_RAW_RD_PROT_VIOL) TESSEL_STATUS(VI_ERROR_RAW_WR_PROT_VIOL) TESSEL_STATUS(VI_ERROR_RESP_PENDING) TESSEL_STATUS(VI_ERROR_RSRC_BUSY) TESSEL_STATUS(VI_ERROR_RSRC_LOCKED) TESSEL_STATUS(VI_ERROR_RSRC_NFOUND) TESSEL_STATUS(VI_ERROR_SESN_NLOCKED) TESSEL_STATUS(VI_ERROR_SRQ_NOCCURRED) TESSEL_STATUS(VI_ERROR_SYSTEM_ERROR) TESSEL_STATUS(VI_ERROR_TMO) TESSEL_STATUS(VI_ERROR_TRIG_NMAPPED) TESSEL_STATUS(VI_ERROR_USER_BUF) TESSEL_STATUS(VI_ERROR_WINDOW_MAPPED) TESSEL_STATUS(VI_ERROR_WINDOW_NMAPPED) TESSEL_STATUS(
                                                                               VI_SUCCESS) TESSEL_STATUS(VI_SUCCESS_DEV_NPRESENT)
                                                                               TESSEL_STATUS(
                                                                                   VI_SUCCESS_EVENT_DIS) TESSEL_STATUS(VI_SUCCESS_EVENT_EN)
                                                                                   TESSEL_STATUS(
                                                                                       VI_SUCCESS_MAX_CNT) TESSEL_STATUS(VI_SUCCESS_NCHAIN)
                                                                                       TESSEL_STATUS(VI_SUCCESS_NESTED_EXCLUSIVE) TESSEL_STATUS(
                                                                                           VI_SUCCESS_NESTED_SHARED) TESSEL_STATUS(VI_SUCCESS_QUEUE_EMPTY)
                                                                                           TESSEL_STATUS(
                                                                                               VI_SUCCESS_QUEUE_NEMPTY)
                                                                                               TESSEL_STATUS(
                                                                                                   VI_SUCCESS_SYNC) TESSEL_STATUS(VI_SUCCESS_TERM_CHAR)
                                                                                                   TESSEL_STATUS(
                                                                                                       VI_SUCCESS_TRIG_MAPPED)
                                                                                                       TESSEL_STATUS(
                                                                                                           VI_WARN_CONFIG_NLOADED)
                                                                                                           TESSEL_STATUS(
                                                                                                               VI_WARN_EXT_FUNC_NIMPL)
                                                                                                               TESSEL_STATUS(
                                                                                                                   VI_WARN_NSUP_ATTR_STATE)
                                                                                                                   TESSEL_STATUS(
                                                                                                                       VI_WARN_NSUP_BUF)
                                                                                                                       TESSEL_STATUS(
                                                                                                                           VI_WARN_NULL_OBJECT)
                                                                                                                           TESSEL_STATUS(
                                                                                                                               VI_WARN_QUEUE_OVERFLOW)
                                                                                                                               TESSEL_STATUS(
                                                                                                                                   VI_WARN_UNKNOWN_STATUS)};
#undef TESSEL_STATUS
  // A plain scan from the front is enough for a table this small, which is searched when a message
  // is put together and not for each transfer. If two names had the same value, the earlier entry
  // would win; in a switch the same pair would be a compile error.
  for (const Entry& entry : kStatuses) {
    // The whole value is compared, sign included, with no masking of bits: a code that differs
    // from a listed one in a single bit is not given that name.
    if (entry.status == status) return entry.name;
  }
  // Room for "0x", eight hex digits and the terminating null, 11 characters in all.
  char hex[16];
  // The cast gives %X the unsigned argument it requires and shows a negative status as its bit
  // pattern: -1 becomes 0xFFFFFFFF, while 5 is padded to 0x00000005. In JSON output ReportFailure
  // also gives the same status as a plain signed number under "code", so the two look different
  // for an error.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
  return hex;
}

}  // namespace tool
