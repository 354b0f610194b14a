// Communications devices: line settings, time-outs, queues, modem lines and
// device events, plus one extension of ours (WaitForCommActivity, at the end).
//
// All functions take a handle from CreateFileA.  A device whose connection
// is gone (the adapter unplugged, the far end of a pty closed) fails reads,
// writes and waits at once with ERROR_ACCESS_DENIED.
#ifndef TESSEL_WIN32_W32_COMM_H
#define TESSEL_WIN32_W32_COMM_H

#include "w32.h"
#include "w32_kernel.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

// Device control block: the line settings of a device.
struct DCB {
  DWORD DCBlength;  // sizeof(DCB)
  DWORD BaudRate;   // bits per second; any rate, not only the CBR_ values
  DWORD fBinary : 1;
  DWORD fParity : 1;          // parity checking
  DWORD fOutxCtsFlow : 1;     // output waits for CTS
  DWORD fOutxDsrFlow : 1;     // output waits for DSR
  DWORD fDtrControl : 2;      // DTR_CONTROL_
  DWORD fDsrSensitivity : 1;  // input ignored while DSR is off
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;        // output stops at XoffChar, resumes at XonChar
  DWORD fInX : 1;         // XoffChar/XonChar sent as the input queue fills/empties
  DWORD fErrorChar : 1;   // bytes received with a parity or framing error become ErrorChar
  DWORD fNull : 1;        // received NUL bytes are discarded
  DWORD fRtsControl : 2;  // RTS_CONTROL_
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;  // 5..8
  BYTE Parity;    // NOPARITY..SPACEPARITY
  BYTE StopBits;  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;  // its arrival raises EV_RXFLAG
  WORD wReserved1;
};
using LPDCB = DCB*;
static_assert(sizeof(DCB) == 28);

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;   // bytes received and not yet read
  DWORD cbOutQue;  // bytes written and not yet sent
};
using LPCOMSTAT = COMSTAT*;

// Baud rates.
constexpr DWORD CBR_110 = 110;
constexpr DWORD CBR_300 = 300;
constexpr DWORD CBR_600 = 600;
constexpr DWORD CBR_1200 = 1200;
constexpr DWORD CBR_2400 = 2400;
constexpr DWORD CBR_4800 = 4800;
constexpr DWORD CBR_9600 = 9600;
constexpr DWORD CBR_14400 = 14400;
constexpr DWORD CBR_19200 = 19200;
constexpr DWORD CBR_38400 = 38400;
constexpr DWORD CBR_56000 = 56000;
constexpr DWORD CBR_57600 = 57600;
constexpr DWORD CBR_115200 = 115200;
constexpr DWORD CBR_128000 = 128000;
constexpr DWORD CBR_256000 = 256000;

// DCB.Parity.
constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;

// DCB.StopBits.  1.5 stop bits go with 5 data bits only, 2 with 6..8.
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

// DCB.fDtrControl and DCB.fRtsControl.
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Device events (SetCommMask, WaitCommEvent).
constexpr DWORD EV_RXCHAR = 0x0001;   // a byte was received
constexpr DWORD EV_RXFLAG = 0x0002;   // the DCB's EvtChar was received
constexpr DWORD EV_TXEMPTY = 0x0004;  // the last byte written has been sent
constexpr DWORD EV_CTS = 0x0008;      // CTS changed
constexpr DWORD EV_DSR = 0x0010;      // DSR changed
constexpr DWORD EV_RLSD = 0x0020;     // DCD changed
constexpr DWORD EV_BREAK = 0x0040;    // a break was received
constexpr DWORD EV_ERR = 0x0080;      // CE_FRAME, CE_OVERRUN or CE_RXPARITY
constexpr DWORD EV_RING = 0x0100;     // RI changed

// Line errors (ClearCommError), gathered per handle until read.
constexpr DWORD CE_RXOVER = 0x0001;    // input queue overflow
constexpr DWORD CE_OVERRUN = 0x0002;   // the hardware lost a byte
constexpr DWORD CE_RXPARITY = 0x0004;  // parity error
constexpr DWORD CE_FRAME = 0x0008;     // framing error
constexpr DWORD CE_BREAK = 0x0010;     // break received
constexpr DWORD CE_TXFULL = 0x0100;    // a write found the transmit queue full

// PurgeComm.
constexpr DWORD PURGE_TXABORT = 0x0001;  // end pending writes
constexpr DWORD PURGE_RXABORT = 0x0002;  // end pending reads
constexpr DWORD PURGE_TXCLEAR = 0x0004;  // drop the transmit queue
constexpr DWORD PURGE_RXCLEAR = 0x0008;  // drop the receive queue

// EscapeCommFunction.
constexpr DWORD SETXOFF = 1;  // transmit as if XOFF had been received
constexpr DWORD SETXON = 2;   // transmit as if XON had been received
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// GetCommModemStatus.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;

// Line settings.  SetCommState refuses a block it cannot apply whole
// (ERROR_INVALID_PARAMETER) and then changes nothing.  GetCommState reports
// what the device really has, read back from it.
BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);

// Recommended queue sizes; the receive size bounds the input the layer
// holds (more stays in the system's own buffer, never dropped).
BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);

// ReadIntervalTimeout MAXDWORD with both read totals 0: a read returns at
// once with what has arrived.  A write lasts at most
// WriteTotalTimeoutMultiplier * bytes + WriteTotalTimeoutConstant ms (both 0:
// no limit) and completes with the bytes sent.
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);

// Reports and clears the CE_ bits gathered for this handle; stat (may be
// null) receives the queue counts.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);
BOOL PurgeComm(HANDLE file, DWORD flags);
BOOL EscapeCommFunction(HANDLE file, DWORD function);
// MS_ bits.  A device without modem lines (a pty) gives ERROR_NOT_SUPPORTED.
BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);

// The events WaitCommEvent reports.  Setting the mask ends a pending wait
// with an empty event set and forgets events not yet reported.
BOOL GetCommMask(HANDLE file, LPDWORD eventMask);
BOOL SetCommMask(HANDLE file, DWORD eventMask);
// Reports the masked events that happened since the last report, waiting
// for one if there are none.  One wait per handle at a time (a second gives
// ERROR_INVALID_PARAMETER), and an empty mask gives ERROR_INVALID_PARAMETER.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);

// ---------------------------------------------------------------------------
// Extension of this layer, not part of the Win32 API.
//
// Lets a program that polls a device (read what is there, pause, look again)
// pause until something that changes its next decision has happened, instead
// of for a fixed time.  The wait blocks in the system; it costs no CPU.

// What WaitForCommActivity waits for (and reports).
constexpr DWORD COMM_ACTIVITY_INPUT = 0x1;        // bytes received or a line error pending
constexpr DWORD COMM_ACTIVITY_OUTPUT = 0x2;       // room in the transmit queue: no write
                                                  // pending, and fewer bytes queued than
                                                  // SetupComm's transmit size
constexpr DWORD COMM_ACTIVITY_INTERRUPTED = 0x4;  // InterruptCommWait; asked for alone, a
                                                  // wait for nothing but an interruption

// Waits until one of the conditions in `what` holds, InterruptCommWait cuts
// the wait short, or timeoutMs (INFINITE: no limit) has passed.  Returns the
// conditions in `what` that hold, COMM_ACTIVITY_INTERRUPTED, or 0 after the
// time-out; WAIT_FAILED on failure (GetLastError: ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER for an empty `what` or an unknown bit in it,
// ERROR_ACCESS_DENIED once the connection is gone, ERROR_OPERATION_ABORTED
// when the handle is closed meanwhile).  Conditions that hold already return
// at once.
DWORD WaitForCommActivity(HANDLE file, DWORD what, DWORD timeoutMs);

// Ends every WaitForCommActivity in progress on the handle (from any
// thread).  When none is in progress, the next one on the handle returns
// COMM_ACTIVITY_INTERRUPTED at once, so an interruption that comes just
// before a wait begins is not lost.
BOOL InterruptCommWait(HANDLE file);

// ClearCommError for a caller that wants the transmit count alone: reports
// and clears the CE_ bits, and gives the bytes not yet sent (cbOutQue),
// without looking at the input a ClearCommError counts.
BOOL ClearCommOutputError(HANDLE file, LPDWORD errors, LPDWORD unsent);

// The number of InterruptCommWait calls on the handle so far.  A caller that
// takes it before it looks at what its wait depends on, and hands it to
// WaitForCommActivitySince, misses no interruption made after that look,
// whichever other waits run on the handle.
BOOL GetCommInterruptCount(HANDLE file, LPDWORD interruptions);

// WaitForCommActivity that returns COMM_ACTIVITY_INTERRUPTED at once when
// InterruptCommWait was called since GetCommInterruptCount gave
// `interruptions`, and otherwise on the next call; it leaves a pending
// interruption to the waits of WaitForCommActivity.
DWORD WaitForCommActivitySince(HANDLE file, DWORD what, DWORD timeoutMs, DWORD interruptions);

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_COMM_H
