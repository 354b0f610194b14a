// The system layer on Windows: the real API, re-exported into w32.
//
// The plug-in names everything it calls w32::Name, with the parameter lists
// of the real functions; here those names are the system's own.  windows.h
// defines the constants as macros, which would turn w32::ERROR_SUCCESS into
// w32::0L, so each is captured as a constant and its macro removed: past
// this header the names are the constants of w32.  The layer's own
// extensions (see the POSIX headers for what they promise) are declared at
// the end and implemented in win/.
#ifndef TESSEL_WIN32_WIN_W32_API_H
#define TESSEL_WIN32_WIN_W32_API_H

#include <windows.h>
// windows.h first: these rely on its types.
#include <devguid.h>
#include <setupapi.h>

// The constants of the subset that windows.h defines as macros.
#define TESSEL_W32_MACRO_CONSTANTS(X)   \
  X(BOOL, TRUE)                         \
  X(BOOL, FALSE)                        \
  X(DWORD, MAXDWORD)                    \
  X(DWORD, ERROR_SUCCESS)               \
  X(DWORD, ERROR_INVALID_FUNCTION)      \
  X(DWORD, ERROR_FILE_NOT_FOUND)        \
  X(DWORD, ERROR_PATH_NOT_FOUND)        \
  X(DWORD, ERROR_ACCESS_DENIED)         \
  X(DWORD, ERROR_INVALID_HANDLE)        \
  X(DWORD, ERROR_NOT_ENOUGH_MEMORY)     \
  X(DWORD, ERROR_OUTOFMEMORY)           \
  X(DWORD, ERROR_GEN_FAILURE)           \
  X(DWORD, ERROR_SHARING_VIOLATION)     \
  X(DWORD, ERROR_NOT_SUPPORTED)         \
  X(DWORD, ERROR_INVALID_PARAMETER)     \
  X(DWORD, ERROR_INSUFFICIENT_BUFFER)   \
  X(DWORD, ERROR_BAD_PATHNAME)          \
  X(DWORD, ERROR_ALREADY_EXISTS)        \
  X(DWORD, ERROR_MORE_DATA)             \
  X(DWORD, ERROR_NO_MORE_ITEMS)         \
  X(DWORD, ERROR_OPERATION_ABORTED)     \
  X(DWORD, ERROR_IO_INCOMPLETE)         \
  X(DWORD, ERROR_IO_PENDING)            \
  X(DWORD, ERROR_NOACCESS)              \
  X(DWORD, ERROR_COUNTER_TIMEOUT)       \
  X(DWORD, ERROR_DEVICE_NOT_CONNECTED)  \
  X(DWORD, ERROR_NOT_FOUND)             \
  X(DWORD, ERROR_SEM_TIMEOUT)           \
  X(DWORD, ERROR_OPEN_FAILED)           \
  X(DWORD, ERROR_BUSY)                  \
  X(DWORD, ERROR_PIPE_BUSY)             \
  X(DWORD, ERROR_IRQ_BUSY)              \
  X(DWORD, ERROR_DLL_NOT_FOUND)         \
  X(DWORD, ERROR_TIMEOUT)               \
  X(DWORD, ERROR_PRIVILEGE_NOT_HELD)    \
  X(DWORD, WAIT_TIMEOUT)                \
  X(ULONG_PTR, STATUS_PENDING)          \
  X(DWORD, INFINITE)                    \
  X(DWORD, WAIT_OBJECT_0)               \
  X(DWORD, WAIT_ABANDONED)              \
  X(DWORD, WAIT_FAILED)                 \
  X(DWORD, GENERIC_READ)                \
  X(DWORD, GENERIC_WRITE)               \
  X(DWORD, FILE_SHARE_READ)             \
  X(DWORD, FILE_SHARE_WRITE)            \
  X(DWORD, CREATE_NEW)                  \
  X(DWORD, CREATE_ALWAYS)               \
  X(DWORD, OPEN_EXISTING)               \
  X(DWORD, OPEN_ALWAYS)                 \
  X(DWORD, TRUNCATE_EXISTING)           \
  X(DWORD, FILE_ATTRIBUTE_NORMAL)       \
  X(DWORD, FILE_FLAG_OVERLAPPED)        \
  X(DWORD, CREATE_SUSPENDED)            \
  X(int, THREAD_PRIORITY_IDLE)          \
  X(int, THREAD_PRIORITY_LOWEST)        \
  X(int, THREAD_PRIORITY_BELOW_NORMAL)  \
  X(int, THREAD_PRIORITY_NORMAL)        \
  X(int, THREAD_PRIORITY_ABOVE_NORMAL)  \
  X(int, THREAD_PRIORITY_HIGHEST)       \
  X(int, THREAD_PRIORITY_TIME_CRITICAL) \
  X(int, THREAD_PRIORITY_ERROR_RETURN)  \
  X(DWORD, VER_PLATFORM_WIN32_NT)       \
  X(DWORD, CBR_110)                     \
  X(DWORD, CBR_300)                     \
  X(DWORD, CBR_600)                     \
  X(DWORD, CBR_1200)                    \
  X(DWORD, CBR_2400)                    \
  X(DWORD, CBR_4800)                    \
  X(DWORD, CBR_9600)                    \
  X(DWORD, CBR_14400)                   \
  X(DWORD, CBR_19200)                   \
  X(DWORD, CBR_38400)                   \
  X(DWORD, CBR_56000)                   \
  X(DWORD, CBR_57600)                   \
  X(DWORD, CBR_115200)                  \
  X(DWORD, CBR_128000)                  \
  X(DWORD, CBR_256000)                  \
  X(BYTE, NOPARITY)                     \
  X(BYTE, ODDPARITY)                    \
  X(BYTE, EVENPARITY)                   \
  X(BYTE, MARKPARITY)                   \
  X(BYTE, SPACEPARITY)                  \
  X(BYTE, ONESTOPBIT)                   \
  X(BYTE, ONE5STOPBITS)                 \
  X(BYTE, TWOSTOPBITS)                  \
  X(DWORD, DTR_CONTROL_DISABLE)         \
  X(DWORD, DTR_CONTROL_ENABLE)          \
  X(DWORD, DTR_CONTROL_HANDSHAKE)       \
  X(DWORD, RTS_CONTROL_DISABLE)         \
  X(DWORD, RTS_CONTROL_ENABLE)          \
  X(DWORD, RTS_CONTROL_HANDSHAKE)       \
  X(DWORD, RTS_CONTROL_TOGGLE)          \
  X(DWORD, EV_RXCHAR)                   \
  X(DWORD, EV_RXFLAG)                   \
  X(DWORD, EV_TXEMPTY)                  \
  X(DWORD, EV_CTS)                      \
  X(DWORD, EV_DSR)                      \
  X(DWORD, EV_RLSD)                     \
  X(DWORD, EV_BREAK)                    \
  X(DWORD, EV_ERR)                      \
  X(DWORD, EV_RING)                     \
  X(DWORD, CE_RXOVER)                   \
  X(DWORD, CE_OVERRUN)                  \
  X(DWORD, CE_RXPARITY)                 \
  X(DWORD, CE_FRAME)                    \
  X(DWORD, CE_BREAK)                    \
  X(DWORD, CE_TXFULL)                   \
  X(DWORD, PURGE_TXABORT)               \
  X(DWORD, PURGE_RXABORT)               \
  X(DWORD, PURGE_TXCLEAR)               \
  X(DWORD, PURGE_RXCLEAR)               \
  X(DWORD, SETXOFF)                     \
  X(DWORD, SETXON)                      \
  X(DWORD, SETRTS)                      \
  X(DWORD, CLRRTS)                      \
  X(DWORD, SETDTR)                      \
  X(DWORD, CLRDTR)                      \
  X(DWORD, SETBREAK)                    \
  X(DWORD, CLRBREAK)                    \
  X(DWORD, MS_CTS_ON)                   \
  X(DWORD, MS_DSR_ON)                   \
  X(DWORD, MS_RING_ON)                  \
  X(DWORD, MS_RLSD_ON)                  \
  X(DWORD, MOVEFILE_REPLACE_EXISTING)   \
  X(DWORD, MOVEFILE_WRITE_THROUGH)      \
  X(DWORD, ERROR_NOT_SAME_DEVICE)       \
  X(DWORD, ERROR_FILE_EXISTS)           \
  X(DWORD, ERROR_DISK_FULL)             \
  X(DWORD, ERROR_FILENAME_EXCED_RANGE)  \
  X(REGSAM, KEY_QUERY_VALUE)            \
  X(REGSAM, KEY_ENUMERATE_SUB_KEYS)     \
  X(REGSAM, KEY_NOTIFY)                 \
  X(REGSAM, KEY_READ)                   \
  X(DWORD, REG_NONE)                    \
  X(DWORD, REG_SZ)                      \
  X(DWORD, REG_EXPAND_SZ)               \
  X(DWORD, REG_BINARY)                  \
  X(DWORD, REG_DWORD)                   \
  X(DWORD, REG_MULTI_SZ)                \
  X(DWORD, ERROR_KEY_DELETED)           \
  X(DWORD, DIGCF_DEFAULT)               \
  X(DWORD, DIGCF_PRESENT)               \
  X(DWORD, DIGCF_ALLCLASSES)            \
  X(DWORD, DIGCF_PROFILE)               \
  X(DWORD, DIGCF_DEVICEINTERFACE)       \
  X(DWORD, DICS_FLAG_GLOBAL)            \
  X(DWORD, DICS_FLAG_CONFIGSPECIFIC)    \
  X(DWORD, DIREG_DEV)                   \
  X(DWORD, DIREG_DRV)                   \
  X(DWORD, SPDRP_DEVICEDESC)            \
  X(DWORD, SPDRP_SERVICE)               \
  X(DWORD, SPDRP_CLASS)                 \
  X(DWORD, SPDRP_MFG)                   \
  X(DWORD, SPDRP_FRIENDLYNAME)          \
  X(DWORD, ERROR_INVALID_DATA)          \
  X(DWORD, ERROR_INVALID_FLAGS)         \
  X(DWORD, ERROR_INVALID_USER_BUFFER)

#define TESSEL_W32_CAPTURE(type, name) constexpr type tessel_w32_##name = name;
TESSEL_W32_MACRO_CONSTANTS(TESSEL_W32_CAPTURE)
#undef TESSEL_W32_CAPTURE

// Handle values are casts, no constant expressions.
inline const HANDLE tessel_w32_INVALID_HANDLE_VALUE = INVALID_HANDLE_VALUE;
inline const HKEY tessel_w32_HKEY_CURRENT_USER = HKEY_CURRENT_USER;
inline const HKEY tessel_w32_HKEY_LOCAL_MACHINE = HKEY_LOCAL_MACHINE;
#undef INVALID_HANDLE_VALUE
#undef HKEY_CURRENT_USER
#undef HKEY_LOCAL_MACHINE

#undef TRUE
#undef FALSE
#undef MAXDWORD
#undef ERROR_SUCCESS
#undef ERROR_INVALID_FUNCTION
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_OUTOFMEMORY
#undef ERROR_GEN_FAILURE
#undef ERROR_SHARING_VIOLATION
#undef ERROR_NOT_SUPPORTED
#undef ERROR_INVALID_PARAMETER
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_BAD_PATHNAME
#undef ERROR_ALREADY_EXISTS
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_OPERATION_ABORTED
#undef ERROR_IO_INCOMPLETE
#undef ERROR_IO_PENDING
#undef ERROR_NOACCESS
#undef ERROR_COUNTER_TIMEOUT
#undef ERROR_DEVICE_NOT_CONNECTED
#undef ERROR_NOT_FOUND
#undef ERROR_SEM_TIMEOUT
#undef ERROR_OPEN_FAILED
#undef ERROR_BUSY
#undef ERROR_PIPE_BUSY
#undef ERROR_IRQ_BUSY
#undef ERROR_DLL_NOT_FOUND
#undef ERROR_TIMEOUT
#undef ERROR_PRIVILEGE_NOT_HELD
#undef WAIT_TIMEOUT
#undef STATUS_PENDING
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_ABANDONED
#undef WAIT_FAILED
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef FILE_SHARE_READ
#undef FILE_SHARE_WRITE
#undef CREATE_NEW
#undef CREATE_ALWAYS
#undef OPEN_EXISTING
#undef OPEN_ALWAYS
#undef TRUNCATE_EXISTING
#undef FILE_ATTRIBUTE_NORMAL
#undef FILE_FLAG_OVERLAPPED
#undef CREATE_SUSPENDED
#undef THREAD_PRIORITY_IDLE
#undef THREAD_PRIORITY_LOWEST
#undef THREAD_PRIORITY_BELOW_NORMAL
#undef THREAD_PRIORITY_NORMAL
#undef THREAD_PRIORITY_ABOVE_NORMAL
#undef THREAD_PRIORITY_HIGHEST
#undef THREAD_PRIORITY_TIME_CRITICAL
#undef THREAD_PRIORITY_ERROR_RETURN
#undef VER_PLATFORM_WIN32_NT
#undef CBR_110
#undef CBR_300
#undef CBR_600
#undef CBR_1200
#undef CBR_2400
#undef CBR_4800
#undef CBR_9600
#undef CBR_14400
#undef CBR_19200
#undef CBR_38400
#undef CBR_56000
#undef CBR_57600
#undef CBR_115200
#undef CBR_128000
#undef CBR_256000
#undef NOPARITY
#undef ODDPARITY
#undef EVENPARITY
#undef MARKPARITY
#undef SPACEPARITY
#undef ONESTOPBIT
#undef ONE5STOPBITS
#undef TWOSTOPBITS
#undef DTR_CONTROL_DISABLE
#undef DTR_CONTROL_ENABLE
#undef DTR_CONTROL_HANDSHAKE
#undef RTS_CONTROL_DISABLE
#undef RTS_CONTROL_ENABLE
#undef RTS_CONTROL_HANDSHAKE
#undef RTS_CONTROL_TOGGLE
#undef EV_RXCHAR
#undef EV_RXFLAG
#undef EV_TXEMPTY
#undef EV_CTS
#undef EV_DSR
#undef EV_RLSD
#undef EV_BREAK
#undef EV_ERR
#undef EV_RING
#undef CE_RXOVER
#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
#undef CE_TXFULL
#undef PURGE_TXABORT
#undef PURGE_RXABORT
#undef PURGE_TXCLEAR
#undef PURGE_RXCLEAR
#undef SETXOFF
#undef SETXON
#undef SETRTS
#undef CLRRTS
#undef SETDTR
#undef CLRDTR
#undef SETBREAK
#undef CLRBREAK
#undef MS_CTS_ON
#undef MS_DSR_ON
#undef MS_RING_ON
#undef MS_RLSD_ON
#undef MOVEFILE_REPLACE_EXISTING
#undef MOVEFILE_WRITE_THROUGH
#undef ERROR_NOT_SAME_DEVICE
#undef ERROR_FILE_EXISTS
#undef ERROR_DISK_FULL
#undef ERROR_FILENAME_EXCED_RANGE
#undef KEY_QUERY_VALUE
#undef KEY_ENUMERATE_SUB_KEYS
#undef KEY_NOTIFY
#undef KEY_READ
#undef REG_NONE
#undef REG_SZ
#undef REG_EXPAND_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_MULTI_SZ
#undef ERROR_KEY_DELETED
#undef DIGCF_DEFAULT
#undef DIGCF_PRESENT
#undef DIGCF_ALLCLASSES
#undef DIGCF_PROFILE
#undef DIGCF_DEVICEINTERFACE
#undef DICS_FLAG_GLOBAL
#undef DICS_FLAG_CONFIGSPECIFIC
#undef DIREG_DEV
#undef DIREG_DRV
#undef SPDRP_DEVICEDESC
#undef SPDRP_SERVICE
#undef SPDRP_CLASS
#undef SPDRP_MFG
#undef SPDRP_FRIENDLYNAME
#undef ERROR_INVALID_DATA
#undef ERROR_INVALID_FLAGS
#undef ERROR_INVALID_USER_BUFFER

namespace w32 {

using ::BOOL;
using ::BYTE;
using ::DWORD;
using ::HANDLE;
using ::HMODULE;
using ::LONG;
using ::LPCSTR;
using ::LPCVOID;
using ::LPDWORD;
using ::LPSTR;
using ::LPVOID;
using ::PVOID;
using ::SIZE_T;
using ::ULONG_PTR;
using ::WORD;

#define TESSEL_W32_CONSTANT(type, name) constexpr type name = ::tessel_w32_##name;
TESSEL_W32_MACRO_CONSTANTS(TESSEL_W32_CONSTANT)
#undef TESSEL_W32_CONSTANT
#undef TESSEL_W32_MACRO_CONSTANTS

inline const HANDLE INVALID_HANDLE_VALUE = ::tessel_w32_INVALID_HANDLE_VALUE;
inline const HKEY HKEY_CURRENT_USER = ::tessel_w32_HKEY_CURRENT_USER;
inline const HKEY HKEY_LOCAL_MACHINE = ::tessel_w32_HKEY_LOCAL_MACHINE;

// Errors, kernel objects, threads, files and overlapped I/O.
using ::CancelIo;
using ::CloseHandle;
using ::CreateEventA;
using ::CreateFileA;
using ::CreateThread;
using ::FlushFileBuffers;
using ::GetCurrentThread;
using ::GetLastError;
using ::GetOverlappedResult;
using ::GetThreadPriority;
using ::GetVersionExA;
using ::LPOSVERSIONINFOA;
using ::LPOVERLAPPED;
using ::LPSECURITY_ATTRIBUTES;
using ::LPTHREAD_START_ROUTINE;
using ::MoveFileExA;
using ::OSVERSIONINFOA;
using ::OVERLAPPED;
using ::ReadFile;
using ::ResetEvent;
using ::ResumeThread;
using ::SECURITY_ATTRIBUTES;
using ::SetEvent;
using ::SetLastError;
using ::SetThreadPriority;
using ::Sleep;
using ::WaitForSingleObject;
using ::WriteFile;

// Communications devices.
using ::ClearCommError;
using ::COMMTIMEOUTS;
using ::COMSTAT;
using ::DCB;
using ::EscapeCommFunction;
using ::GetCommMask;
using ::GetCommModemStatus;
using ::GetCommState;
using ::GetCommTimeouts;
using ::LPCOMMTIMEOUTS;
using ::LPCOMSTAT;
using ::LPDCB;
using ::PurgeComm;
using ::SetCommMask;
using ::SetCommState;
using ::SetCommTimeouts;
using ::SetupComm;
using ::WaitCommEvent;

// Registry.
using ::FILETIME;
using ::HKEY;
using ::PHKEY;
using ::RegCloseKey;
using ::RegEnumKeyA;
using ::RegEnumValueA;
using ::RegOpenKeyExA;
using ::RegQueryInfoKeyA;
using ::RegQueryValueExA;
using ::REGSAM;

// Device setup.
using ::GUID;
using ::GUID_DEVCLASS_PORTS;
using ::HDEVINFO;
using ::HWND;
using ::PSP_DEVINFO_DATA;
using ::SetupDiDestroyDeviceInfoList;
using ::SetupDiEnumDeviceInfo;
using ::SetupDiGetClassDevsA;
using ::SetupDiGetDeviceRegistryPropertyA;
using ::SetupDiOpenDevRegKey;
using ::SP_DEVINFO_DATA;

// ---------------------------------------------------------------------------
// The layer's extensions.

// The system's own message for the calling thread's last error (what
// FormatMessageA says of it), "" when there is none; copies as the POSIX
// layer does.  The last error stays as it was.
DWORD GetLastSystemReason(LPSTR text, DWORD size);

// The system's registry is always current: a read sequence changes nothing.
void RegBeginReadSequence();
void RegEndReadSequence();

// A control code of the layer's own: no Windows driver knows it, so it is
// never sent to one.  Whether a driver passes bytes on at once cannot be
// told here; DeviceIoControl answers the code as a device that does not
// know it (ERROR_INVALID_FUNCTION) and passes every other request on.
constexpr DWORD IOCTL_TERMINAL_GET_LOW_LATENCY = 0x001B2400;
// The terminal's identity is the POSIX layer's as well: answered alike.
constexpr DWORD IOCTL_TERMINAL_GET_IDENTITY = 0x001B2404;
struct TERMINAL_IDENTITY {
  char DevicePath[256];
  char SerialById[256];
  DWORD UsbDevice;
  WORD VendorId;
  WORD ProductId;
  char SerialNumber[128];
  char Product[128];
  char Manufacturer[128];
};
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

// A COM port is a name in the object manager, no file a path could name:
// there is no device file to give, and this fails with ERROR_NOT_SUPPORTED
// for every name.
constexpr DWORD DEVICE_FILE_JUDGED = 0x1;
constexpr DWORD DEVICE_FILE_NO_REASON = 0x2;
DWORD GetDeviceFilePath(LPCSTR fileName, DWORD flags, LPSTR path, DWORD size);

// The configuration writer's files.  The new file is created with
// CREATE_NEW and takes the template's access list and its hidden, system
// and archive attributes; its owner is always this user, as Windows gives a
// new file without a privilege to give it away.  The lock is LockFileEx's
// on the whole file, whose handle no child process inherits; a wait for it
// looks again every few milliseconds.
BOOL WriteNewFileA(LPCSTR path, LPCVOID data, DWORD size, LPCSTR templateFile);
HANDLE LockFileByNameA(LPCSTR path, DWORD milliseconds);

// The activity wait.  A Windows device has one WaitCommEvent at a time,
// which the event monitor owns, so the device cannot signal activity to a
// second waiter: these fail with ERROR_NOT_SUPPORTED, and a polling caller
// pauses for its fixed time instead.
constexpr DWORD COMM_ACTIVITY_INPUT = 0x1;
constexpr DWORD COMM_ACTIVITY_OUTPUT = 0x2;
constexpr DWORD COMM_ACTIVITY_INTERRUPTED = 0x4;
BOOL GetCommInterruptCount(HANDLE file, LPDWORD interruptions);
DWORD WaitForCommActivitySince(HANDLE file, DWORD what, DWORD timeoutMs, DWORD interruptions);
BOOL InterruptCommWait(HANDLE file);
// ClearCommError's transmit count alone (w32_comm.h).
BOOL ClearCommOutputError(HANDLE file, LPDWORD errors, LPDWORD unsent);

}  // namespace w32

#endif  // TESSEL_WIN32_WIN_W32_API_H
