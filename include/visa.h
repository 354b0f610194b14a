/*
 * visa.h: the VISA C API of libvisa.so.
 *
 * Types, completion codes, attributes, events and the functions an
 * application calls.  Every value is the one the standard assigns, so
 * programs written against any conforming header build against this one.
 *
 * Each function Tessel implements has a short block below: what it does
 * here, the statuses it returns here beyond VI_SUCCESS, what null arguments
 * do and what is not supported.  Every function of a session also returns
 * VI_ERROR_INV_OBJECT for a handle that names no object of the right kind,
 * or one that is closed or being closed.
 *
 * Diagnosis
 *   When a failure comes from the system (a device that may not be opened,
 *   is held, is missing or hung up, a setting the device refuses), the
 *   system's own reason is kept with the session the failing call was made
 *   on; for a failed viOpen, with the resource-manager session.
 *   viStatusDesc of that session and that status gives the standard text
 *   followed by the reason, e.g. "... (open /dev/ttyUSB0: Permission
 *   denied)".  TESSEL_DEBUG=1 traces every failing system call and every
 *   status a public function returns to the standard error;
 *   TESSEL_DEBUG=/path appends the lines to that file instead.
 *
 * Thread safety (what the tests show)
 *   - One session: any call may run from any thread while others run.  A
 *     read and a write of one session run at once; two reads (or two
 *     writes) of one port take turns, the second waiting for the first
 *     within its own time-out.  Writes from two threads never interleave.
 *   - One port: several sessions of one process share the port; bytes read
 *     past the end of one read go to the next read of any of them, and line
 *     settings set through any of them are all in effect.
 *   - Across processes: a port one process holds is VI_ERROR_RSRC_BUSY to
 *     every other, whose viStatusDesc names the holder's process id; the
 *     port is taken over once its holder has ended.  Locks (viLock) hold
 *     across processes until their holder unlocks, closes or dies.
 *   - Closing: viClose of a session marks it closing, ends its calls in
 *     flight with VI_ERROR_ABORT (a blocked write with the count so far),
 *     waits for them to leave, then destroys it; calls that start later get
 *     VI_ERROR_INV_OBJECT.  Closing a resource manager closes its sessions
 *     in the same way.  A handler that closes its own session finishes the
 *     close when it returns.
 */
#ifndef TESSEL_VISA_H
#define TESSEL_VISA_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VI_SPEC_VERSION (0x00500800UL)

#if defined(_WIN32)
#define _VI_FUNC __stdcall
#define _VI_FUNCC __cdecl
#define _VI_FUNCH __stdcall
#else
#define _VI_FUNC
#define _VI_FUNCC
#define _VI_FUNCH
#endif
#define _VI_PTR *

/* Base types */
typedef uint64_t ViUInt64;
typedef int64_t ViInt64;
typedef uint32_t ViUInt32;
typedef int32_t ViInt32;
typedef uint16_t ViUInt16;
typedef int16_t ViInt16;
typedef uint8_t ViUInt8;
typedef int8_t ViInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef void* ViAddr;
typedef float ViReal32;
typedef double ViReal64;

typedef ViUInt64* ViPUInt64;
typedef ViInt64* ViPInt64;
typedef ViUInt32* ViPUInt32;
typedef ViInt32* ViPInt32;
typedef ViUInt16* ViPUInt16;
typedef ViInt16* ViPInt16;
typedef ViUInt8* ViPUInt8;
typedef ViInt8* ViPInt8;
typedef ViChar* ViPChar;
typedef ViByte* ViPByte;
typedef ViAddr* ViPAddr;
typedef ViChar* ViString;
typedef const ViChar* ViConstString;
typedef ViByte* ViBuf;
typedef const ViByte* ViConstBuf;
typedef ViByte* ViPBuf;
typedef ViChar ViAChar[];
typedef ViByte ViABuf[];

typedef ViUInt16 ViBoolean;
typedef ViBoolean* ViPBoolean;
#define VI_FALSE (0)

typedef ViInt32 ViStatus;
typedef ViStatus* ViPStatus;
typedef ViUInt32 ViVersion;
typedef ViVersion* ViPVersion;
typedef ViUInt32 ViObject;
typedef ViObject* ViPObject;
typedef ViObject ViSession;
typedef ViSession* ViPSession;
typedef ViObject ViFindList;
typedef ViFindList* ViPFindList;
typedef ViObject ViEvent;
typedef ViEvent* ViPEvent;
typedef ViUInt32 ViAttr;
typedef ViAttr* ViPAttr;
/* 64 bits wide on LP64 targets; serial and session attributes use the low 32. */
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef ViUInt64 ViAttrState;
#else
typedef ViUInt32 ViAttrState;
#endif
typedef ViAttrState* ViPAttrState;
typedef ViUInt32 ViEventType;
typedef ViEventType* ViPEventType;
typedef ViEventType* ViAEventType;
typedef ViUInt32 ViEventFilter;
typedef ViUInt32 ViAccessMode;
typedef ViAccessMode* ViPAccessMode;
typedef ViUInt32 ViJobId;
typedef ViJobId* ViPJobId;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;
typedef ViString ViKeyId;
typedef ViConstString ViConstKeyId;
typedef ViString ViClass;
typedef ViUInt16 ViInterfaceType;
typedef ViUInt16* ViPInterfaceType;
typedef ViUInt32 ViBusSize;
typedef ViUInt64 ViBusAddress64;
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef ViUInt64 ViBusAddress;
#else
typedef ViUInt32 ViBusAddress;
#endif

typedef ViStatus(_VI_FUNCH* ViHndlr)(ViSession vi, ViEventType eventType, ViEvent event,
                                     ViAddr userHandle);

#define VI_FIND_BUFLEN (256)
#define VI_ERROR (-2147483647L - 1)

/* Completion and error codes */
#define VI_ERROR_ABORT ((ViStatus)0xBFFF0030L)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003CL)
#define VI_ERROR_ASRL_FRAMING ((ViStatus)0xBFFF006BL)
#define VI_ERROR_ASRL_OVERRUN ((ViStatus)0xBFFF006CL)
#define VI_ERROR_ASRL_PARITY ((ViStatus)0xBFFF006AL)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001FL)
#define VI_ERROR_BERR ((ViStatus)0xBFFF0038L)
#define VI_ERROR_CLOSING_FAILED ((ViStatus)0xBFFF0016L)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6L)
#define VI_ERROR_FILE_ACCESS ((ViStatus)0xBFFF00A1L)
#define VI_ERROR_FILE_IO ((ViStatus)0xBFFF00A2L)
#define VI_ERROR_HNDLR_NINSTALLED ((ViStatus)0xBFFF0028L)
#define VI_ERROR_INP_PROT_VIOL ((ViStatus)0xBFFF0037L)
#define VI_ERROR_INTF_NUM_NCONFIG ((ViStatus)0xBFFF00A5L)
#define VI_ERROR_INTR_PENDING ((ViStatus)0xBFFF0068L)
#define VI_ERROR_INV_ACCESS_KEY ((ViStatus)0xBFFF0021L)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013L)
#define VI_ERROR_INV_CONTEXT ((ViStatus)0xBFFF002AL)
#define VI_ERROR_INV_DEGREE ((ViStatus)0xBFFF001BL)
#define VI_ERROR_INV_EVENT ((ViStatus)0xBFFF0026L)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010L)
#define VI_ERROR_INV_FMT ((ViStatus)0xBFFF003FL)
#define VI_ERROR_INV_HNDLR_REF ((ViStatus)0xBFFF0029L)
#define VI_ERROR_INV_JOB_ID ((ViStatus)0xBFFF001CL)
#define VI_ERROR_INV_LENGTH ((ViStatus)0xBFFF0083L)
#define VI_ERROR_INV_LINE ((ViStatus)0xBFFF00A0L)
#define VI_ERROR_INV_LOCK_TYPE ((ViStatus)0xBFFF0020L)
#define VI_ERROR_INV_MASK ((ViStatus)0xBFFF003DL)
#define VI_ERROR_INV_MECH ((ViStatus)0xBFFF0027L)
#define VI_ERROR_INV_MODE ((ViStatus)0xBFFF0091L)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000EL)
#define VI_ERROR_INV_OFFSET ((ViStatus)0xBFFF0051L)
#define VI_ERROR_INV_PARAMETER ((ViStatus)0xBFFF0078L)
#define VI_ERROR_INV_PROT ((ViStatus)0xBFFF0079L)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012L)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003AL)
#define VI_ERROR_INV_SIZE ((ViStatus)0xBFFF007BL)
#define VI_ERROR_INV_SPACE ((ViStatus)0xBFFF004EL)
#define VI_ERROR_INV_WIDTH ((ViStatus)0xBFFF0052L)
#define VI_ERROR_IN_PROGRESS ((ViStatus)0xBFFF0039L)
#define VI_ERROR_IO ((ViStatus)0xBFFF003EL)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009EL)
#define VI_ERROR_LINE_IN_USE ((ViStatus)0xBFFF0042L)
#define VI_ERROR_MACHINE_NAVAIL ((ViStatus)0xBFFF00A7L)
#define VI_ERROR_MEM_NSHARED ((ViStatus)0xBFFF009DL)
#define VI_ERROR_NCIC ((ViStatus)0xBFFF0060L)
#define VI_ERROR_NENABLED ((ViStatus)0xBFFF002FL)
#define VI_ERROR_NIMPL_OPER ((ViStatus)0xBFFF0081L)
#define VI_ERROR_NLISTENERS ((ViStatus)0xBFFF005FL)
#define VI_ERROR_NPERMISSION ((ViStatus)0xBFFF00A8L)
#define VI_ERROR_NSUP_ALIGN_OFFSET ((ViStatus)0xBFFF0070L)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001DL)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001EL)
#define VI_ERROR_NSUP_FMT ((ViStatus)0xBFFF0041L)
#define VI_ERROR_NSUP_INTR ((ViStatus)0xBFFF009FL)
#define VI_ERROR_NSUP_LINE ((ViStatus)0xBFFF00A3L)
#define VI_ERROR_NSUP_MECH ((ViStatus)0xBFFF00A4L)
#define VI_ERROR_NSUP_MODE ((ViStatus)0xBFFF0046L)
#define VI_ERROR_NSUP_OFFSET ((ViStatus)0xBFFF0054L)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067L)
#define VI_ERROR_NSUP_VAR_WIDTH ((ViStatus)0xBFFF0055L)
#define VI_ERROR_NSUP_WIDTH ((ViStatus)0xBFFF0076L)
#define VI_ERROR_NSYS_CNTLR ((ViStatus)0xBFFF0061L)
#define VI_ERROR_OUTP_PROT_VIOL ((ViStatus)0xBFFF0036L)
#define VI_ERROR_QUEUE_ERROR ((ViStatus)0xBFFF003BL)
#define VI_ERROR_QUEUE_OVERFLOW ((ViStatus)0xBFFF002DL)
#define VI_ERROR_RAW_RD_PROT_VIOL ((ViStatus)0xBFFF0035L)
#define VI_ERROR_RAW_WR_PROT_VIOL ((ViStatus)0xBFFF0034L)
#define VI_ERROR_RESP_PENDING ((ViStatus)0xBFFF0059L)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072L)
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000FL)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011L)
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009CL)
#define VI_ERROR_SRQ_NOCCURRED ((ViStatus)0xBFFF004AL)
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000L)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015L)
#define VI_ERROR_TRIG_NMAPPED ((ViStatus)0xBFFF006EL)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071L)
#define VI_ERROR_WINDOW_MAPPED ((ViStatus)0xBFFF0080L)
#define VI_ERROR_WINDOW_NMAPPED ((ViStatus)0xBFFF0057L)
#define VI_SUCCESS ((ViStatus)0x00000000L)
#define VI_SUCCESS_DEV_NPRESENT ((ViStatus)0x3FFF007DL)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003L)
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002L)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006L)
#define VI_SUCCESS_NCHAIN ((ViStatus)0x3FFF0098L)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009AL)
#define VI_SUCCESS_NESTED_SHARED ((ViStatus)0x3FFF0099L)
#define VI_SUCCESS_QUEUE_EMPTY ((ViStatus)0x3FFF0004L)
#define VI_SUCCESS_QUEUE_NEMPTY ((ViStatus)0x3FFF0080L)
#define VI_SUCCESS_SYNC ((ViStatus)0x3FFF009BL)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005L)
#define VI_SUCCESS_TRIG_MAPPED ((ViStatus)0x3FFF007EL)
#define VI_WARN_CONFIG_NLOADED ((ViStatus)0x3FFF0077L)
#define VI_WARN_EXT_FUNC_NIMPL ((ViStatus)0x3FFF00A9L)
#define VI_WARN_NSUP_ATTR_STATE ((ViStatus)0x3FFF0084L)
#define VI_WARN_NSUP_BUF ((ViStatus)0x3FFF0088L)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082L)
#define VI_WARN_QUEUE_OVERFLOW ((ViStatus)0x3FFF000CL)
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085L)

/* Event types */
#define VI_EVENT_ASRL_BREAK (0x3FFF2023UL)
#define VI_EVENT_ASRL_CHAR (0x3FFF2035UL)
#define VI_EVENT_ASRL_CTS (0x3FFF2029UL)
#define VI_EVENT_ASRL_DCD (0x3FFF202CUL)
#define VI_EVENT_ASRL_DSR (0x3FFF202AUL)
#define VI_EVENT_ASRL_RI (0x3FFF202EUL)
#define VI_EVENT_ASRL_TERMCHAR (0x3FFF2024UL)
#define VI_EVENT_CLEAR (0x3FFF200DUL)
#define VI_EVENT_EXCEPTION (0xBFFF200EUL)
#define VI_EVENT_GPIB_CIC (0x3FFF2012UL)
#define VI_EVENT_GPIB_LISTEN (0x3FFF2014UL)
#define VI_EVENT_GPIB_TALK (0x3FFF2013UL)
#define VI_EVENT_IO_COMPLETION (0x3FFF2009UL)
#define VI_EVENT_PXI_INTR (0x3FFF2022UL)
#define VI_EVENT_SERVICE_REQ (0x3FFF200BUL)
#define VI_EVENT_TCPIP_CONNECT (0x3FFF2036UL)
#define VI_EVENT_TRIG (0xBFFF200AUL)
#define VI_EVENT_USB_INTR (0x3FFF2037UL)
#define VI_EVENT_VXI_SIGP (0x3FFF2020UL)
#define VI_EVENT_VXI_VME_INTR (0xBFFF2021UL)
#define VI_EVENT_VXI_VME_SYSFAIL (0x3FFF201DUL)
#define VI_EVENT_VXI_VME_SYSRESET (0x3FFF201EUL)

/* Attributes */
#define VI_ATTR_4882_COMPLIANT (0x3FFF019FUL)
#define VI_ATTR_ASRL_ALLOW_TRANSMIT (0x3FFF01BEUL)
#define VI_ATTR_ASRL_AVAIL_NUM (0x3FFF00ACUL)
#define VI_ATTR_ASRL_BAUD (0x3FFF0021UL)
#define VI_ATTR_ASRL_BREAK_LEN (0x3FFF01BDUL)
#define VI_ATTR_ASRL_BREAK_STATE (0x3FFF01BCUL)
#define VI_ATTR_ASRL_CONNECTED (0x3FFF01BBUL)
#define VI_ATTR_ASRL_CTS_STATE (0x3FFF00AEUL)
#define VI_ATTR_ASRL_DATA_BITS (0x3FFF0022UL)
#define VI_ATTR_ASRL_DCD_STATE (0x3FFF00AFUL)
#define VI_ATTR_ASRL_DISCARD_NULL (0x3FFF00B0UL)
#define VI_ATTR_ASRL_DSR_STATE (0x3FFF00B1UL)
#define VI_ATTR_ASRL_DTR_STATE (0x3FFF00B2UL)
#define VI_ATTR_ASRL_END_IN (0x3FFF00B3UL)
#define VI_ATTR_ASRL_END_OUT (0x3FFF00B4UL)
#define VI_ATTR_ASRL_FLOW_CNTRL (0x3FFF0025UL)
#define VI_ATTR_ASRL_PARITY (0x3FFF0023UL)
#define VI_ATTR_ASRL_REPLACE_CHAR (0x3FFF00BEUL)
#define VI_ATTR_ASRL_RI_STATE (0x3FFF00BFUL)
#define VI_ATTR_ASRL_RTS_STATE (0x3FFF00C0UL)
#define VI_ATTR_ASRL_STOP_BITS (0x3FFF0024UL)
#define VI_ATTR_ASRL_WIRE_MODE (0x3FFF01BFUL)
#define VI_ATTR_ASRL_XOFF_CHAR (0x3FFF00C2UL)
#define VI_ATTR_ASRL_XON_CHAR (0x3FFF00C1UL)
#define VI_ATTR_BUFFER (0x3FFF4027UL)
#define VI_ATTR_CMDR_LA (0x3FFF006BUL)
#define VI_ATTR_DEST_ACCESS_PRIV (0x3FFF0039UL)
#define VI_ATTR_DEST_BYTE_ORDER (0x3FFF003AUL)
#define VI_ATTR_DEST_INCREMENT (0x3FFF0041UL)
#define VI_ATTR_DEV_STATUS_BYTE (0x3FFF0189UL)
#define VI_ATTR_DMA_ALLOW_EN (0x3FFF001EUL)
#define VI_ATTR_EVENT_TYPE (0x3FFF4010UL)
#define VI_ATTR_FDC_CHNL (0x3FFF000DUL)
#define VI_ATTR_FDC_GEN_SIGNAL_EN (0x3FFF0011UL)
#define VI_ATTR_FDC_MODE (0x3FFF000FUL)
#define VI_ATTR_FDC_USE_PAIR (0x3FFF0013UL)
#define VI_ATTR_FILE_APPEND_EN (0x3FFF0192UL)
#define VI_ATTR_GPIB_ADDR_STATE (0x3FFF005CUL)
#define VI_ATTR_GPIB_ATN_STATE (0x3FFF0057UL)
#define VI_ATTR_GPIB_CIC_STATE (0x3FFF005EUL)
#define VI_ATTR_GPIB_HS488_CBL_LEN (0x3FFF0069UL)
#define VI_ATTR_GPIB_NDAC_STATE (0x3FFF0062UL)
#define VI_ATTR_GPIB_PRIMARY_ADDR (0x3FFF0172UL)
#define VI_ATTR_GPIB_READDR_EN (0x3FFF001BUL)
#define VI_ATTR_GPIB_RECV_CIC_STATE (0x3FFF4193UL)
#define VI_ATTR_GPIB_REN_STATE (0x3FFF0181UL)
#define VI_ATTR_GPIB_SECONDARY_ADDR (0x3FFF0173UL)
#define VI_ATTR_GPIB_SRQ_STATE (0x3FFF0067UL)
#define VI_ATTR_GPIB_SYS_CNTRL_STATE (0x3FFF0068UL)
#define VI_ATTR_GPIB_UNADDR_EN (0x3FFF0184UL)
#define VI_ATTR_IMMEDIATE_SERV (0x3FFF0100UL)
#define VI_ATTR_INTF_INST_NAME (0xBFFF00E9UL)
#define VI_ATTR_INTF_NUM (0x3FFF0176UL)
#define VI_ATTR_INTF_PARENT_NUM (0x3FFF0101UL)
#define VI_ATTR_INTF_TYPE (0x3FFF0171UL)
#define VI_ATTR_INTR_STATUS_ID (0x3FFF4023UL)
#define VI_ATTR_IO_PROT (0x3FFF001CUL)
#define VI_ATTR_JOB_ID (0x3FFF4006UL)
#define VI_ATTR_MAINFRAME_LA (0x3FFF0070UL)
#define VI_ATTR_MANF_ID (0x3FFF00D9UL)
#define VI_ATTR_MANF_NAME (0xBFFF0072UL)
#define VI_ATTR_MAX_QUEUE_LENGTH (0x3FFF0005UL)
#define VI_ATTR_MEM_BASE (0x3FFF00D0UL)
#define VI_ATTR_MEM_BASE_32 (0x3FFF00ADUL)
#define VI_ATTR_MEM_BASE_64 (0x3FFF00D0UL)
#define VI_ATTR_MEM_SIZE (0x3FFF00D1UL)
#define VI_ATTR_MEM_SIZE_32 (0x3FFF00DDUL)
#define VI_ATTR_MEM_SIZE_64 (0x3FFF00D1UL)
#define VI_ATTR_MEM_SPACE (0x3FFF00DEUL)
#define VI_ATTR_MODEL_CODE (0x3FFF00DFUL)
#define VI_ATTR_MODEL_NAME (0xBFFF0077UL)
#define VI_ATTR_OPER_NAME (0xBFFF4042UL)
#define VI_ATTR_PXI_ACTUAL_LWIDTH (0x3FFF0243UL)
#define VI_ATTR_PXI_BUS_NUM (0x3FFF0205UL)
#define VI_ATTR_PXI_CHASSIS (0x3FFF0206UL)
#define VI_ATTR_PXI_DEST_TRIG_BUS (0x3FFF020EUL)
#define VI_ATTR_PXI_DEV_NUM (0x3FFF0201UL)
#define VI_ATTR_PXI_DSTAR_BUS (0x3FFF0244UL)
#define VI_ATTR_PXI_DSTAR_SET (0x3FFF0245UL)
#define VI_ATTR_PXI_FUNC_NUM (0x3FFF0202UL)
#define VI_ATTR_PXI_IS_EXPRESS (0x3FFF0240UL)
#define VI_ATTR_PXI_MAX_LWIDTH (0x3FFF0242UL)
#define VI_ATTR_PXI_MEM_BASE_BAR0 (0x3FFF0228UL)
#define VI_ATTR_PXI_MEM_BASE_BAR0_32 (0x3FFF0221UL)
#define VI_ATTR_PXI_MEM_BASE_BAR0_64 (0x3FFF0228UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1 (0x3FFF0229UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1_32 (0x3FFF0222UL)
#define VI_ATTR_PXI_MEM_BASE_BAR1_64 (0x3FFF0229UL)
#define VI_ATTR_PXI_MEM_BASE_BAR2 (0x3FFF022AUL)
#define VI_ATTR_PXI_MEM_BASE_BAR2_32 (0x3FFF0223UL)
#define VI_ATTR_PXI_MEM_BASE_BAR2_64 (0x3FFF022AUL)
#define VI_ATTR_PXI_MEM_BASE_BAR3 (0x3FFF022BUL)
#define VI_ATTR_PXI_MEM_BASE_BAR3_32 (0x3FFF0224UL)
#define VI_ATTR_PXI_MEM_BASE_BAR3_64 (0x3FFF022BUL)
#define VI_ATTR_PXI_MEM_BASE_BAR4 (0x3FFF022CUL)
#define VI_ATTR_PXI_MEM_BASE_BAR4_32 (0x3FFF0225UL)
#define VI_ATTR_PXI_MEM_BASE_BAR4_64 (0x3FFF022CUL)
#define VI_ATTR_PXI_MEM_BASE_BAR5 (0x3FFF022DUL)
#define VI_ATTR_PXI_MEM_BASE_BAR5_32 (0x3FFF0226UL)
#define VI_ATTR_PXI_MEM_BASE_BAR5_64 (0x3FFF022DUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0 (0x3FFF0238UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0_32 (0x3FFF0231UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR0_64 (0x3FFF0238UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1 (0x3FFF0239UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1_32 (0x3FFF0232UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR1_64 (0x3FFF0239UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2 (0x3FFF023AUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2_32 (0x3FFF0233UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR2_64 (0x3FFF023AUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3 (0x3FFF023BUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3_32 (0x3FFF0234UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR3_64 (0x3FFF023BUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4 (0x3FFF023CUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4_32 (0x3FFF0235UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR4_64 (0x3FFF023CUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5 (0x3FFF023DUL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5_32 (0x3FFF0236UL)
#define VI_ATTR_PXI_MEM_SIZE_BAR5_64 (0x3FFF023DUL)
#define VI_ATTR_PXI_MEM_TYPE_BAR0 (0x3FFF0211UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR1 (0x3FFF0212UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR2 (0x3FFF0213UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR3 (0x3FFF0214UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR4 (0x3FFF0215UL)
#define VI_ATTR_PXI_MEM_TYPE_BAR5 (0x3FFF0216UL)
#define VI_ATTR_PXI_RECV_INTR_DATA (0x3FFF4241UL)
#define VI_ATTR_PXI_RECV_INTR_SEQ (0x3FFF4240UL)
#define VI_ATTR_PXI_SLOTPATH (0xBFFF0207UL)
#define VI_ATTR_PXI_SLOT_LBUS_LEFT (0x3FFF0208UL)
#define VI_ATTR_PXI_SLOT_LBUS_RIGHT (0x3FFF0209UL)
#define VI_ATTR_PXI_SLOT_LWIDTH (0x3FFF0241UL)
#define VI_ATTR_PXI_SRC_TRIG_BUS (0x3FFF020DUL)
#define VI_ATTR_PXI_STAR_TRIG_BUS (0x3FFF020BUL)
#define VI_ATTR_PXI_STAR_TRIG_LINE (0x3FFF020CUL)
#define VI_ATTR_PXI_TRIG_BUS (0x3FFF020AUL)
#define VI_ATTR_RD_BUF_OPER_MODE (0x3FFF002AUL)
#define VI_ATTR_RD_BUF_SIZE (0x3FFF002BUL)
#define VI_ATTR_RECV_INTR_LEVEL (0x3FFF4041UL)
#define VI_ATTR_RECV_TCPIP_ADDR (0xBFFF4198UL)
#define VI_ATTR_RECV_TRIG_ID (0x3FFF4012UL)
#define VI_ATTR_RET_COUNT (0x3FFF4028UL)
#define VI_ATTR_RET_COUNT_32 (0x3FFF4026UL)
#define VI_ATTR_RET_COUNT_64 (0x3FFF4028UL)
#define VI_ATTR_RM_SESSION (0x3FFF00C4UL)
#define VI_ATTR_RSRC_CLASS (0xBFFF0001UL)
#define VI_ATTR_RSRC_IMPL_VERSION (0x3FFF0003UL)
#define VI_ATTR_RSRC_LOCK_STATE (0x3FFF0004UL)
#define VI_ATTR_RSRC_MANF_ID (0x3FFF0175UL)
#define VI_ATTR_RSRC_MANF_NAME (0xBFFF0174UL)
#define VI_ATTR_RSRC_NAME (0xBFFF0002UL)
#define VI_ATTR_RSRC_SPEC_VERSION (0x3FFF0170UL)
#define VI_ATTR_SEND_END_EN (0x3FFF0016UL)
#define VI_ATTR_SIGP_STATUS_ID (0x3FFF4011UL)
#define VI_ATTR_SLOT (0x3FFF00E8UL)
#define VI_ATTR_SRC_ACCESS_PRIV (0x3FFF003CUL)
#define VI_ATTR_SRC_BYTE_ORDER (0x3FFF003DUL)
#define VI_ATTR_SRC_INCREMENT (0x3FFF0040UL)
#define VI_ATTR_STATUS (0x3FFF4025UL)
#define VI_ATTR_SUPPRESS_END_EN (0x3FFF0036UL)
#define VI_ATTR_TCPIP_ADDR (0xBFFF0195UL)
#define VI_ATTR_TCPIP_DEVICE_NAME (0xBFFF0199UL)
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB (0x3FFF0302UL)
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN (0x3FFF0300UL)
#define VI_ATTR_TCPIP_HISLIP_VERSION (0x3FFF0301UL)
#define VI_ATTR_TCPIP_HOSTNAME (0xBFFF0196UL)
#define VI_ATTR_TCPIP_IS_HISLIP (0x3FFF0303UL)
#define VI_ATTR_TCPIP_KEEPALIVE (0x3FFF019BUL)
#define VI_ATTR_TCPIP_NODELAY (0x3FFF019AUL)
#define VI_ATTR_TCPIP_PORT (0x3FFF0197UL)
#define VI_ATTR_TERMCHAR (0x3FFF0018UL)
#define VI_ATTR_TERMCHAR_EN (0x3FFF0038UL)
#define VI_ATTR_TMO_VALUE (0x3FFF001AUL)
#define VI_ATTR_TRIG_ID (0x3FFF0177UL)
#define VI_ATTR_USB_ALT_SETTING (0x3FFF01A8UL)
#define VI_ATTR_USB_BULK_IN_PIPE (0x3FFF01A3UL)
#define VI_ATTR_USB_BULK_IN_STATUS (0x3FFF01ADUL)
#define VI_ATTR_USB_BULK_OUT_PIPE (0x3FFF01A2UL)
#define VI_ATTR_USB_BULK_OUT_STATUS (0x3FFF01ACUL)
#define VI_ATTR_USB_CLASS (0x3FFF01A5UL)
#define VI_ATTR_USB_CTRL_PIPE (0x3FFF01B0UL)
#define VI_ATTR_USB_END_IN (0x3FFF01A9UL)
#define VI_ATTR_USB_INTFC_NUM (0x3FFF01A1UL)
#define VI_ATTR_USB_INTR_IN_PIPE (0x3FFF01A4UL)
#define VI_ATTR_USB_INTR_IN_STATUS (0x3FFF01AEUL)
#define VI_ATTR_USB_MAX_INTR_SIZE (0x3FFF01AFUL)
#define VI_ATTR_USB_NUM_INTFCS (0x3FFF01AAUL)
#define VI_ATTR_USB_NUM_PIPES (0x3FFF01ABUL)
#define VI_ATTR_USB_PROTOCOL (0x3FFF01A7UL)
#define VI_ATTR_USB_RECV_INTR_DATA (0xBFFF41B1UL)
#define VI_ATTR_USB_RECV_INTR_SIZE (0x3FFF41B0UL)
#define VI_ATTR_USB_SERIAL_NUM (0xBFFF01A0UL)
#define VI_ATTR_USB_SUBCLASS (0x3FFF01A6UL)
#define VI_ATTR_USER_DATA (0x3FFF000AUL)
#define VI_ATTR_USER_DATA_32 (0x3FFF0007UL)
#define VI_ATTR_USER_DATA_64 (0x3FFF000AUL)
#define VI_ATTR_VXI_DEV_CLASS (0x3FFF006CUL)
#define VI_ATTR_VXI_LA (0x3FFF00D5UL)
#define VI_ATTR_VXI_TRIG_DIR (0x3FFF4044UL)
#define VI_ATTR_VXI_TRIG_LINES_EN (0x3FFF4043UL)
#define VI_ATTR_VXI_TRIG_STATUS (0x3FFF008DUL)
#define VI_ATTR_VXI_TRIG_SUPPORT (0x3FFF0194UL)
#define VI_ATTR_VXI_VME_INTR_STATUS (0x3FFF008BUL)
#define VI_ATTR_VXI_VME_SYSFAIL_STATE (0x3FFF0094UL)
#define VI_ATTR_WIN_ACCESS (0x3FFF00C3UL)
#define VI_ATTR_WIN_ACCESS_PRIV (0x3FFF0045UL)
#define VI_ATTR_WIN_BASE_ADDR (0x3FFF009BUL)
#define VI_ATTR_WIN_BASE_ADDR_32 (0x3FFF0098UL)
#define VI_ATTR_WIN_BASE_ADDR_64 (0x3FFF009BUL)
#define VI_ATTR_WIN_BYTE_ORDER (0x3FFF0047UL)
#define VI_ATTR_WIN_SIZE (0x3FFF009AUL)
#define VI_ATTR_WR_BUF_OPER_MODE (0x3FFF002DUL)
#define VI_ATTR_WR_BUF_SIZE (0x3FFF002EUL)

/* Tessel's own attributes, outside the block of the standard's.
   TESSEL_ATTR_ASRL_LOW_LATENCY (ViBoolean, read only): VI_TRUE while the
   port's driver passes received bytes on at once (USB adapters otherwise
   hold them for up to 16 ms); a port asks its driver for it when it opens. */
#define TESSEL_ATTR_ASRL_LOW_LATENCY (0x3FFE0001UL)
/* Which device a port is, so that a person can tell one adapter from
   another; read only, on a port that is a terminal (VI_ERROR_NSUP_ATTR on a
   simulated or network port).
   TESSEL_ATTR_ASRL_DEVICE_PATH (ViString): the device file, links resolved,
   "/dev/ttyUSB0".
   TESSEL_ATTR_ASRL_DEVICE_BY_ID (ViString): the /dev/serial/by-id link that
   leads to it, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0";
   "" when there is none.
   On a port of a USB adapter only (VI_ERROR_NSUP_ATTR elsewhere), what the
   adapter says of itself:
   TESSEL_ATTR_ASRL_USB_VENDOR_ID, TESSEL_ATTR_ASRL_USB_PRODUCT_ID (ViUInt16):
   0x0403, 0x6001;
   TESSEL_ATTR_ASRL_USB_SERIAL_NUM, TESSEL_ATTR_ASRL_USB_PRODUCT,
   TESSEL_ATTR_ASRL_USB_MANUFACTURER (ViString): "A600XYZ", "FT232R USB UART",
   "FTDI"; "" for one it does not give. */
#define TESSEL_ATTR_ASRL_DEVICE_PATH (0xBFFE0002UL)
#define TESSEL_ATTR_ASRL_DEVICE_BY_ID (0xBFFE0003UL)
#define TESSEL_ATTR_ASRL_USB_VENDOR_ID (0x3FFE0004UL)
#define TESSEL_ATTR_ASRL_USB_PRODUCT_ID (0x3FFE0005UL)
#define TESSEL_ATTR_ASRL_USB_SERIAL_NUM (0xBFFE0006UL)
#define TESSEL_ATTR_ASRL_USB_PRODUCT (0xBFFE0007UL)
#define TESSEL_ATTR_ASRL_USB_MANUFACTURER (0xBFFE0008UL)

/* Other values */
#define VI_A16_SPACE (1)
#define VI_A24_SPACE (2)
#define VI_A32_SPACE (3)
#define VI_A64_SPACE (4)
#define VI_ALL_ENABLED_EVENTS (1073709055)
#define VI_ALL_MECH (65535)
#define VI_ANY_HNDLR (0)
#define VI_ASRL488 (4)
#define VI_ASRL_END_BREAK (3)
#define VI_ASRL_END_LAST_BIT (1)
#define VI_ASRL_END_NONE (0)
#define VI_ASRL_END_TERMCHAR (2)
#define VI_ASRL_FLOW_DTR_DSR (4)
#define VI_ASRL_FLOW_NONE (0)
#define VI_ASRL_FLOW_RTS_CTS (2)
#define VI_ASRL_FLOW_XON_XOFF (1)
#define VI_ASRL_IN_BUF (16)
#define VI_ASRL_IN_BUF_DISCARD (64)
#define VI_ASRL_OUT_BUF (32)
#define VI_ASRL_OUT_BUF_DISCARD (128)
#define VI_ASRL_PAR_EVEN (2)
#define VI_ASRL_PAR_MARK (3)
#define VI_ASRL_PAR_NONE (0)
#define VI_ASRL_PAR_ODD (1)
#define VI_ASRL_PAR_SPACE (4)
#define VI_ASRL_STOP_ONE (10)
#define VI_ASRL_STOP_ONE5 (15)
#define VI_ASRL_STOP_TWO (20)
#define VI_ASRL_WIRE_232_AUTO (130)
#define VI_ASRL_WIRE_232_DCE (129)
#define VI_ASRL_WIRE_232_DTE (128)
#define VI_ASRL_WIRE_485_2_AUTO (3)
#define VI_ASRL_WIRE_485_2_DTR_CTRL (2)
#define VI_ASRL_WIRE_485_2_DTR_ECHO (1)
#define VI_ASRL_WIRE_485_4 (0)
#define VI_ASSERT_IRQ1 (1)
#define VI_ASSERT_IRQ2 (2)
#define VI_ASSERT_IRQ3 (3)
#define VI_ASSERT_IRQ4 (4)
#define VI_ASSERT_IRQ5 (5)
#define VI_ASSERT_IRQ6 (6)
#define VI_ASSERT_IRQ7 (7)
#define VI_ASSERT_SIGNAL (-1)
#define VI_ASSERT_USE_ASSIGNED (0)
#define VI_BIG_ENDIAN (0)
#define VI_BLCK_NPRIV (5)
#define VI_BLCK_PRIV (4)
#define VI_D64_2EVME (8)
#define VI_D64_NPRIV (7)
#define VI_D64_PRIV (6)
#define VI_D64_SST160 (9)
#define VI_D64_SST267 (10)
#define VI_D64_SST320 (11)
#define VI_DATA_NPRIV (1)
#define VI_DATA_PRIV (0)
#define VI_DEREF_ADDR (3)
#define VI_EXCLUSIVE_LOCK (1)
#define VI_FALSE (0)
#define VI_FDC (2)
#define VI_FDC_NORMAL (1)
#define VI_FDC_STREAM (2)
#define VI_FIND_BUFLEN (256)
#define VI_FLUSH_DISABLE (3)
#define VI_FLUSH_ON_ACCESS (1)
#define VI_FLUSH_WHEN_FULL (2)
#define VI_GPIB_ATN_ASSERT (1)
#define VI_GPIB_ATN_ASSERT_IMMEDIATE (3)
#define VI_GPIB_ATN_DEASSERT (0)
#define VI_GPIB_ATN_DEASSERT_HANDSHAKE (2)
#define VI_GPIB_HS488_DISABLED (0)
#define VI_GPIB_HS488_NIMPL (-1)
#define VI_GPIB_LISTENER (2)
#define VI_GPIB_REN_ADDRESS_GTL (6)
#define VI_GPIB_REN_ASSERT (1)
#define VI_GPIB_REN_ASSERT_ADDRESS (3)
#define VI_GPIB_REN_ASSERT_ADDRESS_LLO (5)
#define VI_GPIB_REN_ASSERT_LLO (4)
#define VI_GPIB_REN_DEASSERT (0)
#define VI_GPIB_REN_DEASSERT_GTL (2)
#define VI_GPIB_TALKER (1)
#define VI_GPIB_UNADDRESSED (0)
#define VI_HNDLR (2)
#define VI_HS488 (3)
#define VI_INTF_ASRL (4)
#define VI_INTF_FIREWIRE (9)
#define VI_INTF_GPIB (1)
#define VI_INTF_GPIB_VXI (3)
#define VI_INTF_PXI (5)
#define VI_INTF_RIO (8)
#define VI_INTF_TCPIP (6)
#define VI_INTF_USB (7)
#define VI_INTF_VXI (2)
#define VI_IO_IN_BUF (16)
#define VI_IO_IN_BUF_DISCARD (64)
#define VI_IO_OUT_BUF (32)
#define VI_IO_OUT_BUF_DISCARD (128)
#define VI_LITTLE_ENDIAN (1)
#define VI_LOAD_CONFIG (4)
#define VI_LOCAL_SPACE (0)
#define VI_NMAPPED (1)
#define VI_NORMAL (1)
#define VI_NO_LOCK (0)
#define VI_NO_SEC_ADDR (65535)
#define VI_NULL (0)
#define VI_OPAQUE_SPACE (65535)
#define VI_PROG_NPRIV (3)
#define VI_PROG_PRIV (2)
#define VI_PROT_4882_STRS (4)
#define VI_PROT_FDC (2)
#define VI_PROT_HS488 (3)
#define VI_PROT_NORMAL (1)
#define VI_PROT_USBTMC_VENDOR (5)
#define VI_PXI_ADDR_CFG (3)
#define VI_PXI_ADDR_IO (2)
#define VI_PXI_ADDR_MEM (1)
#define VI_PXI_ADDR_NONE (0)
#define VI_PXI_ALLOC_SPACE (9)
#define VI_PXI_BAR0_SPACE (11)
#define VI_PXI_BAR1_SPACE (12)
#define VI_PXI_BAR2_SPACE (13)
#define VI_PXI_BAR3_SPACE (14)
#define VI_PXI_BAR4_SPACE (15)
#define VI_PXI_BAR5_SPACE (16)
#define VI_PXI_CFG_SPACE (10)
#define VI_PXI_LBUS_NONE (0)
#define VI_PXI_LBUS_SCXI (2000)
#define VI_PXI_LBUS_STAR_TRIG_BUS_0 (1000)
#define VI_PXI_LBUS_STAR_TRIG_BUS_1 (1001)
#define VI_PXI_LBUS_STAR_TRIG_BUS_2 (1002)
#define VI_PXI_LBUS_STAR_TRIG_BUS_3 (1003)
#define VI_PXI_LBUS_STAR_TRIG_BUS_4 (1004)
#define VI_PXI_LBUS_STAR_TRIG_BUS_5 (1005)
#define VI_PXI_LBUS_STAR_TRIG_BUS_6 (1006)
#define VI_PXI_LBUS_STAR_TRIG_BUS_7 (1007)
#define VI_PXI_LBUS_STAR_TRIG_BUS_8 (1008)
#define VI_PXI_LBUS_STAR_TRIG_BUS_9 (1009)
#define VI_PXI_LBUS_UNKNOWN (-1)
#define VI_PXI_STAR_TRIG_CONTROLLER (1413)
#define VI_QUEUE (1)
#define VI_READ_BUF (1)
#define VI_READ_BUF_DISCARD (4)
#define VI_SHARED_LOCK (2)
#define VI_STATE_ASSERTED (1)
#define VI_STATE_UNASSERTED (0)
#define VI_STATE_UNKNOWN (-1)
#define VI_SUSPEND_HNDLR (4)
#define VI_TMO_IMMEDIATE (0)
#define VI_TMO_INFINITE (0xFFFFFFFFUL)
#define VI_TRIG_ALL (-2)
#define VI_TRIG_ECL0 (8)
#define VI_TRIG_ECL1 (9)
#define VI_TRIG_ECL2 (10)
#define VI_TRIG_ECL3 (11)
#define VI_TRIG_ECL4 (12)
#define VI_TRIG_ECL5 (13)
#define VI_TRIG_PANEL_IN (27)
#define VI_TRIG_PANEL_OUT (28)
#define VI_TRIG_PROT_DEFAULT (0)
#define VI_TRIG_PROT_OFF (2)
#define VI_TRIG_PROT_ON (1)
#define VI_TRIG_PROT_RESERVE (6)
#define VI_TRIG_PROT_SYNC (5)
#define VI_TRIG_PROT_UNRESERVE (7)
#define VI_TRIG_STAR_INSTR (26)
#define VI_TRIG_STAR_SLOT1 (14)
#define VI_TRIG_STAR_SLOT10 (23)
#define VI_TRIG_STAR_SLOT11 (24)
#define VI_TRIG_STAR_SLOT12 (25)
#define VI_TRIG_STAR_SLOT2 (15)
#define VI_TRIG_STAR_SLOT3 (16)
#define VI_TRIG_STAR_SLOT4 (17)
#define VI_TRIG_STAR_SLOT5 (18)
#define VI_TRIG_STAR_SLOT6 (19)
#define VI_TRIG_STAR_SLOT7 (20)
#define VI_TRIG_STAR_SLOT8 (21)
#define VI_TRIG_STAR_SLOT9 (22)
#define VI_TRIG_STAR_VXI0 (29)
#define VI_TRIG_STAR_VXI1 (30)
#define VI_TRIG_STAR_VXI2 (31)
#define VI_TRIG_SW (-1)
#define VI_TRIG_TTL0 (0)
#define VI_TRIG_TTL1 (1)
#define VI_TRIG_TTL10 (34)
#define VI_TRIG_TTL11 (35)
#define VI_TRIG_TTL2 (2)
#define VI_TRIG_TTL3 (3)
#define VI_TRIG_TTL4 (4)
#define VI_TRIG_TTL5 (5)
#define VI_TRIG_TTL6 (6)
#define VI_TRIG_TTL7 (7)
#define VI_TRIG_TTL8 (32)
#define VI_TRIG_TTL9 (33)
#define VI_TRUE (1)
#define VI_UNKNOWN_LA (-1)
#define VI_UNKNOWN_LEVEL (-1)
#define VI_UNKNOWN_SLOT (-1)
#define VI_USB_END_NONE (0)
#define VI_USB_END_SHORT (4)
#define VI_USB_END_SHORT_OR_COUNT (5)
#define VI_USB_PIPE_READY (0)
#define VI_USB_PIPE_STALLED (1)
#define VI_USB_PIPE_STATE_UNKNOWN (-1)
#define VI_USE_OPERS (2)
#define VI_UTIL_ASSERT_SYSFAIL (2)
#define VI_UTIL_ASSERT_SYSRESET (1)
#define VI_UTIL_DEASSERT_SYSFAIL (3)
#define VI_VXI_CLASS_EXTENDED (1)
#define VI_VXI_CLASS_MEMORY (0)
#define VI_VXI_CLASS_MESSAGE (2)
#define VI_VXI_CLASS_OTHER (4)
#define VI_VXI_CLASS_REGISTER (3)
#define VI_VXI_CMD16 (512)
#define VI_VXI_CMD16_RESP16 (514)
#define VI_VXI_CMD32 (1024)
#define VI_VXI_CMD32_RESP16 (1026)
#define VI_VXI_CMD32_RESP32 (1028)
#define VI_VXI_RESP16 (2)
#define VI_VXI_RESP32 (4)
#define VI_WIDTH_16 (2)
#define VI_WIDTH_32 (4)
#define VI_WIDTH_64 (8)
#define VI_WIDTH_8 (1)
#define VI_WRITE_BUF (2)
#define VI_WRITE_BUF_DISCARD (8)

/* Further types of the operations below */
typedef va_list ViVAList;
typedef ViBusAddress* ViPBusAddress;
typedef ViBusAddress64* ViPBusAddress64;
typedef ViBusSize* ViPBusSize;
typedef ViUInt8* ViAUInt8;
typedef ViUInt16* ViAUInt16;
typedef ViUInt32* ViAUInt32;
typedef ViUInt64* ViAUInt64;
typedef ViInt8* ViAInt8;
typedef ViInt16* ViAInt16;
typedef ViInt32* ViAInt32;
typedef ViInt64* ViAInt64;
typedef ViHndlr* ViPHndlr;

/* Resource manager */

/* viOpenDefaultRM: opens a session to the default resource manager, the
 * first one of the process also loading the serial plug-in.
 * Returns VI_ERROR_SYSTEM_ERROR when the runtime directory cannot be used,
 * VI_ERROR_ALLOC.  Null vi: VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi);

/* viFindRsrc: lists the resources (ASRLn::INSTR, their aliases) that match
 * expr, a pattern with an optional {attribute expression}; the first name
 * goes to desc, the count to retCnt, the rest to viFindNext.
 * Returns VI_ERROR_INV_EXPR, VI_ERROR_RSRC_NFOUND (nothing matches).
 * Null vi, retCnt or desc: that result is not given. */
ViStatus _VI_FUNC viFindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt,
                             ViChar desc[]);

/* viFindNext: the next name of a find list.
 * Returns VI_ERROR_RSRC_NFOUND past the last one.  Null desc:
 * VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viFindNext(ViFindList vi, ViChar desc[]);

/* viParseRsrc: the interface type and number of a resource name or alias.
 * Returns VI_ERROR_INV_RSRC_NAME, VI_ERROR_RSRC_NFOUND (a name no plug-in
 * knows, such as GPIB).  Null results: not given. */
ViStatus _VI_FUNC viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                              ViPUInt16 intfNum);

/* viParseRsrcEx: viParseRsrc, and the class, the expanded name and the
 * alias ("" when none).  Statuses as viParseRsrc. */
ViStatus _VI_FUNC viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                ViPUInt16 intfNum, ViChar rsrcClass[],
                                ViChar expandedUnaliasedName[], ViChar aliasIfExists[]);

/* viOpen: opens a session to a serial resource (ASRLn::INSTR, COMn or an
 * alias), opening its device unless another session of this process has
 * it; mode VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK takes a lock first, waiting
 * up to timeout ms.
 * Returns VI_ERROR_RSRC_NFOUND (no such port, a missing device),
 * VI_ERROR_RSRC_BUSY (held by another process or another open),
 * VI_ERROR_NPERMISSION (the user may not open the device), VI_ERROR_TMO,
 * VI_ERROR_RSRC_LOCKED, VI_ERROR_INV_ACC_MODE, VI_ERROR_INV_RSRC_NAME,
 * VI_ERROR_SYSTEM_ERROR; the system's reason goes to sesn (see Diagnosis).
 * Null vi: VI_ERROR_USER_BUF; null name: VI_ERROR_INV_RSRC_NAME. */
ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                         ViPSession vi);

/* Every object */

/* viClose: closes a session (see Thread safety), find list or event; a
 * resource manager closes every object it opened.  VI_NULL gives
 * VI_WARN_NULL_OBJECT. */
ViStatus _VI_FUNC viClose(ViObject vi);

/* viGetAttribute: reads an attribute into attrValue, whose size is the
 * attribute's type.  Returns VI_ERROR_NSUP_ATTR, and a device's failure for
 * a line state (VI_ERROR_CONN_LOST after a hang-up).  Null attrValue:
 * VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue);

/* viSetAttribute: changes an attribute; a line setting (baud, data bits,
 * parity, stop bits, flow control) goes to the device at once and is taken
 * back when the device refuses it.  Returns VI_ERROR_NSUP_ATTR,
 * VI_ERROR_ATTR_READONLY, VI_ERROR_NSUP_ATTR_STATE (a value the device
 * refuses, with the system's reason), VI_ERROR_INV_SETUP (a format that
 * conflicts with another field), VI_ERROR_RSRC_LOCKED, VI_ERROR_CONN_LOST. */
ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);

/* viStatusDesc: the text of a status, at most 256 characters with the NUL;
 * for the last failure on vi that came with a system reason, the text and
 * the reason in parentheses.  Returns VI_WARN_UNKNOWN_STATUS for a value
 * that is no status.  Null desc: VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

/* viTerminate: ends the asynchronous job jobId, or with VI_NULL every call
 * of the session in progress, with VI_ERROR_ABORT.  degree must be VI_NULL.
 * Returns VI_ERROR_INV_DEGREE, VI_ERROR_INV_JOB_ID, VI_ERROR_NSUP_OPER (on
 * an object that is no session). */
ViStatus _VI_FUNC viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);

/* viLock: takes an exclusive or shared lock on the session's resource,
 * across processes, waiting up to timeout ms; nested locks count.
 * Returns VI_SUCCESS_NESTED_EXCLUSIVE, VI_SUCCESS_NESTED_SHARED,
 * VI_ERROR_RSRC_LOCKED, VI_ERROR_TMO, VI_ERROR_INV_LOCK_TYPE,
 * VI_ERROR_INV_ACCESS_KEY.  Null or empty requestedKey: a key of the
 * library's choosing; null accessKey with a shared lock:
 * VI_ERROR_INV_ACCESS_KEY (with an exclusive one: not given). */
ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout,
                         ViConstKeyId requestedKey, ViChar accessKey[]);

/* viUnlock: gives back the session's most recent lock.  Returns
 * VI_SUCCESS_NESTED_EXCLUSIVE, VI_SUCCESS_NESTED_SHARED,
 * VI_ERROR_SESN_NLOCKED. */
ViStatus _VI_FUNC viUnlock(ViSession vi);

/* Events: VI_EVENT_IO_COMPLETION, VI_EVENT_SERVICE_REQ, the VI_EVENT_ASRL_
 * line and character events and VI_EVENT_EXCEPTION, by queue, by handler or
 * by suspended handler.  Event filter contexts are not supported. */

/* viEnableEvent: starts delivery of an event type (or VI_ALL_ENABLED_EVENTS)
 * by mechanism.  Returns VI_SUCCESS_EVENT_EN (already enabled),
 * VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH, VI_ERROR_HNDLR_NINSTALLED,
 * VI_ERROR_INV_CONTEXT (a filter context other than VI_NULL). */
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                ViEventFilter context);

/* viDisableEvent: stops delivery by the mechanisms given.  Returns
 * VI_SUCCESS_EVENT_DIS (not enabled), VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH. */
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);

/* viDiscardEvents: drops the queued occurrences.  Returns
 * VI_SUCCESS_QUEUE_EMPTY, VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH. */
ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);

/* viWaitOnEvent: waits up to timeout ms for a queued occurrence; a close of
 * the session ends the wait.  Returns VI_SUCCESS_QUEUE_NEMPTY, VI_ERROR_TMO,
 * VI_ERROR_NENABLED, VI_ERROR_ABORT, VI_ERROR_INV_EVENT.  Null outEventType
 * or outContext: not given (the occurrence is then closed by the library). */
ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                ViPEventType outEventType, ViPEvent outContext);

/* viInstallHandler: adds a handler of an event type, called on a thread of
 * the library.  Returns VI_ERROR_INV_EVENT, VI_ERROR_INV_HNDLR_REF (null). */
ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                   ViAddr userHandle);

/* viUninstallHandler: removes a handler (VI_ANY_HNDLR: every one).
 * Returns VI_ERROR_INV_EVENT, VI_ERROR_INV_HNDLR_REF (none such). */
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                     ViAddr userHandle);

/* Basic I/O.  A failure of the device gives VI_ERROR_CONN_LOST (a hang-up,
 * an unplugged adapter) or VI_ERROR_SYSTEM_ERROR, with the system's reason
 * (see Diagnosis); a session of another holder of an exclusive lock gets
 * VI_ERROR_RSRC_LOCKED.  A null retCnt means the count is not given. */

/* viRead: reads up to cnt bytes, ending at END (VI_ATTR_ASRL_END_IN), the
 * termination character or the time-out.  Returns VI_SUCCESS_TERM_CHAR,
 * VI_SUCCESS_MAX_CNT, VI_ERROR_TMO (with the bytes received so far),
 * VI_ERROR_ABORT, VI_ERROR_ASRL_PARITY, VI_ERROR_ASRL_FRAMING,
 * VI_ERROR_ASRL_OVERRUN, VI_ERROR_IO (a break).  Null buf:
 * VI_ERROR_INV_PARAMETER. */
ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);

/* viReadAsync: starts a read that ends with VI_EVENT_IO_COMPLETION.
 * Returns VI_SUCCESS_SYNC (done at once), VI_ERROR_QUEUE_ERROR (the event
 * cannot be delivered).  Null jobId: the id is not given. */
ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId);

/* viReadToFile: reads up to cnt bytes into the named file, appending when
 * VI_ATTR_FILE_APPEND_EN is set.  Statuses of viRead, and
 * VI_ERROR_FILE_ACCESS, VI_ERROR_FILE_IO. */
ViStatus _VI_FUNC viReadToFile(ViSession vi, ViConstString filename, ViUInt32 cnt,
                               ViPUInt32 retCnt);

/* viWrite: writes cnt bytes, ending with END as VI_ATTR_ASRL_END_OUT says.
 * Returns VI_ERROR_TMO (with the count sent), VI_ERROR_ABORT.  Null buf:
 * VI_ERROR_INV_PARAMETER. */
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);

/* viWriteAsync: starts a write that ends with VI_EVENT_IO_COMPLETION.
 * Statuses as viReadAsync. */
ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId);

/* viWriteFromFile: writes up to cnt bytes taken from the named file.
 * Statuses of viWrite, and VI_ERROR_FILE_ACCESS, VI_ERROR_FILE_IO. */
ViStatus _VI_FUNC viWriteFromFile(ViSession vi, ViConstString filename, ViUInt32 cnt,
                                  ViPUInt32 retCnt);

/* viAssertTrigger: sends "*TRG" when VI_ATTR_IO_PROT is VI_PROT_4882_STRS
 * (else VI_ERROR_INV_SETUP); a protocol other than VI_TRIG_PROT_DEFAULT
 * gives VI_ERROR_INV_PROT.  Statuses of viWrite. */
ViStatus _VI_FUNC viAssertTrigger(ViSession vi, ViUInt16 protocol);

/* viReadSTB: sends "*STB?" and reads the status byte from the answer,
 * under VI_PROT_4882_STRS (else VI_ERROR_INV_SETUP); an answer that is no
 * number gives VI_ERROR_INV_PROT.  Statuses of viWrite and viRead.  Null
 * status: VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viReadSTB(ViSession vi, ViPUInt16 status);

/* viClear: discards the buffers and the device's queues and sends a break;
 * under VI_PROT_4882_STRS also "*CLS" when the configuration asks for it
 * (ClearSendsCLS).  Statuses of viWrite. */
ViStatus _VI_FUNC viClear(ViSession vi);

/* viSetBuf: sizes the formatted-I/O buffers (VI_READ_BUF, VI_WRITE_BUF) and
 * the device's queues (VI_IO_IN_BUF, VI_IO_OUT_BUF).  Returns
 * VI_ERROR_INV_SIZE. */
ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);

/* viFlush: sends, discards or waits for the buffers and queues mask names.
 * Statuses of viWrite. */
ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask);

/* Formatted and buffered I/O.  The format directives of the standard
 * (%d %f %s %b... with their flags, widths and ',' arrays); the statuses
 * of viRead and viWrite, and VI_ERROR_INV_FMT for a directive that does not
 * parse or does not fit its argument. */

/* viBufWrite: writes cnt bytes through the write buffer.  Null buf:
 * VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
/* viBufRead: reads up to cnt bytes through the read buffer; returns
 * VI_SUCCESS_MAX_CNT when cnt bytes came.  Null buf: VI_ERROR_USER_BUF. */
ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
/* viPrintf: formats the arguments and writes them through the write buffer. */
ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...);
/* viVPrintf: viPrintf with the arguments in a va_list. */
ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params);
/* viSPrintf: formats the arguments into buf, ending it with a NUL.  Null
 * buf: VI_ERROR_USER_BUF. */
ViStatus _VI_FUNCC viSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ...);
/* viVSPrintf: viSPrintf with the arguments in a va_list. */
ViStatus _VI_FUNC viVSPrintf(ViSession vi, ViPBuf buf, ViConstString writeFmt, ViVAList parms);
/* viScanf: reads through the read buffer and converts into the arguments. */
ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...);
/* viVScanf: viScanf with the arguments in a va_list. */
ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList arg);
/* viSScanf: converts the NUL-terminated text in buf.  Null buf:
 * VI_ERROR_USER_BUF. */
ViStatus _VI_FUNCC viSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ...);
/* viVSScanf: viSScanf with the arguments in a va_list. */
ViStatus _VI_FUNC viVSScanf(ViSession vi, ViConstBuf buf, ViConstString readFmt, ViVAList arg);
/* viQueryf: viPrintf with writeFmt, a flush, then viScanf with readFmt, on
 * one argument list. */
ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...);
/* viVQueryf: viQueryf with the arguments in a va_list. */
ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                            ViVAList params);

/* Other interfaces: not supported.  Every one of these answers VI_ERROR_NSUP_OPER for a serial
 * session and VI_ERROR_INV_OBJECT for anything else. */
/* GPIB: sends command bytes with ATN asserted. */
ViStatus _VI_FUNC viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 cnt, ViPUInt32 retCnt);
/* GPIB: controls the ATN line. */
ViStatus _VI_FUNC viGpibControlATN(ViSession vi, ViUInt16 mode);
/* GPIB: controls the REN line. */
ViStatus _VI_FUNC viGpibControlREN(ViSession vi, ViUInt16 mode);
/* GPIB: passes controller-in-charge to another device. */
ViStatus _VI_FUNC viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr);
/* GPIB: pulses the interface clear line. */
ViStatus _VI_FUNC viGpibSendIFC(ViSession vi);
/* VXI: sends a command or query to a message-based device. */
ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViPUInt32 response);
/* Asserts an interrupt or signal. */
ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusID);
/* Asserts a utility signal. */
ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16 line);
/* Maps a trigger source line to a destination line. */
ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
/* Undoes a trigger mapping. */
ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
/* USB: a control transfer from the device. */
ViStatus _VI_FUNC viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest,
                                 ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf,
                                 ViPUInt16 retCnt);
/* USB: a control transfer to the device. */
ViStatus _VI_FUNC viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest,
                                  ViUInt16 wValue, ViUInt16 wIndex, ViUInt16 wLength,
                                  ViConstBuf buf);
/* Memory: reads 8 bits from an address space. */
ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt8 val8);
/* Memory: reads 16 bits from an address space. */
ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt16 val16);
/* Memory: reads 32 bits from an address space. */
ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt32 val32);
/* Memory: reads 64 bits from an address space. */
ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViPUInt64 val64);
/* Memory: writes 8 bits to an address space. */
ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
/* Memory: writes 16 bits to an address space. */
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
/* Memory: writes 32 bits to an address space. */
ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
/* Memory: writes 64 bits to an address space. */
ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
/* Memory: reads 8 bits at a 64-bit offset. */
ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
/* Memory: reads 16 bits at a 64-bit offset. */
ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16);
/* Memory: reads 32 bits at a 64-bit offset. */
ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32);
/* Memory: reads 64 bits at a 64-bit offset. */
ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64);
/* Memory: writes 8 bits at a 64-bit offset. */
ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
/* Memory: writes 16 bits at a 64-bit offset. */
ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16);
/* Memory: writes 32 bits at a 64-bit offset. */
ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32);
/* Memory: writes 64 bits at a 64-bit offset. */
ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64);
/* Memory: reads length 8-bit values from an address space. */
ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                            ViAUInt8 buf8);
/* Memory: reads length 16-bit values from an address space. */
ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt16 buf16);
/* Memory: reads length 32-bit values from an address space. */
ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt32 buf32);
/* Memory: reads length 64-bit values from an address space. */
ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt64 buf64);
/* Memory: writes length 8-bit values to an address space. */
ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                             ViAUInt8 buf8);
/* Memory: writes length 16-bit values to an address space. */
ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt16 buf16);
/* Memory: writes length 32-bit values to an address space. */
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt32 buf32);
/* Memory: writes length 64-bit values to an address space. */
ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length,
                              ViAUInt64 buf64);
/* Memory: reads length 8-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                              ViAUInt8 buf8);
/* Memory: reads length 16-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt16 buf16);
/* Memory: reads length 32-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt32 buf32);
/* Memory: reads length 64-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt64 buf64);
/* Memory: writes length 8-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                               ViBusSize length, ViAUInt8 buf8);
/* Memory: writes length 16-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt16 buf16);
/* Memory: writes length 32-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt32 buf32);
/* Memory: writes length 64-bit values at a 64-bit offset. */
ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                ViBusSize length, ViAUInt64 buf64);
/* Memory: copies between two address spaces. */
ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                         ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth,
                         ViBusSize srcLength);
/* Memory: copies between two address spaces as an asynchronous job. */
ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                              ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                              ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId);
/* Memory: copies between two address spaces at 64-bit offsets. */
ViStatus _VI_FUNC viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                           ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                           ViUInt16 destWidth, ViBusSize srcLength);
/* Memory: an asynchronous copy at 64-bit offsets. */
ViStatus _VI_FUNC viMoveAsyncEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                                ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                                ViUInt16 destWidth, ViBusSize srcLength, ViPJobId jobId);
/* Memory: maps a window of an address space into the program. */
ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset,
                               ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                               ViPAddr address);
/* Memory: maps a window at a 64-bit offset. */
ViStatus _VI_FUNC viMapAddressEx(ViSession vi, ViUInt16 mapSpace, ViBusAddress64 mapOffset,
                                 ViBusSize mapSize, ViBoolean access, ViAddr suggested,
                                 ViPAddr address);
/* Memory: undoes viMapAddress. */
ViStatus _VI_FUNC viUnmapAddress(ViSession vi);
/* Memory: allocates device memory. */
ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize size, ViPBusAddress offset);
/* Memory: allocates device memory at a 64-bit offset. */
ViStatus _VI_FUNC viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset);
/* Memory: frees device memory. */
ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress offset);
/* Memory: frees device memory at a 64-bit offset. */
ViStatus _VI_FUNC viMemFreeEx(ViSession vi, ViBusAddress64 offset);
/* Memory: reads 8 bits of a mapped window (no window is ever mapped: does nothing). */
void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViPUInt8 val8);
/* Memory: reads 16 bits of a mapped window (does nothing). */
void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViPUInt16 val16);
/* Memory: reads 32 bits of a mapped window (does nothing). */
void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViPUInt32 val32);
/* Memory: reads 64 bits of a mapped window (does nothing). */
void _VI_FUNC viPeek64(ViSession vi, ViAddr address, ViPUInt64 val64);
/* Memory: writes 8 bits of a mapped window (does nothing). */
void _VI_FUNC viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
/* Memory: writes 16 bits of a mapped window (does nothing). */
void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
/* Memory: writes 32 bits of a mapped window (does nothing). */
void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
/* Memory: writes 64 bits of a mapped window (does nothing). */
void _VI_FUNC viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);

#ifdef __cplusplus
}
#endif

#endif /* TESSEL_VISA_H */
