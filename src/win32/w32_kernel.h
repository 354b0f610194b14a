// Kernel objects and files: handles, events, threads, device files and
// overlapped I/O, as the serial plug-in uses them.
//
// Handles are numbers of our own handle table, never pointers: a closed,
// made-up or wrong-kind handle gives ERROR_INVALID_HANDLE, not a crash.
// Handle values are not reused while the process lives, so a stale copy of a
// closed handle can never reach another object.
#ifndef TESSEL_WIN32_W32_KERNEL_H
#define TESSEL_WIN32_W32_KERNEL_H

#include "w32.h"

#ifndef _WIN32  // there the real API, re-exported by w32.h

namespace w32 {

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The record of one overlapped request.  While the request runs, Internal
// holds STATUS_PENDING; on completion it holds the request's error code
// (ERROR_SUCCESS, ERROR_OPERATION_ABORTED, ...) and InternalHigh the bytes
// transferred, and then hEvent (if not null) is signalled.  Starting a
// request resets hEvent.  Offset/OffsetHigh are not used by devices.
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

constexpr ULONG_PTR STATUS_PENDING = 0x103;

// Waiting.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// CreateFileA.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Threads.
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// GetVersionExA.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;  // set by the caller to sizeof(OSVERSIONINFOA)
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Closes any handle of the table (event, thread, device).  Closing a device
// ends every request still pending on it with ERROR_OPERATION_ABORTED.
BOOL CloseHandle(HANDLE object);

// Events.  name may be null; a named event is not shared between processes.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event or a thread (signalled when it has ended).  A wait that
// succeeds on an auto-reset event resets it.  WAIT_OBJECT_0, WAIT_TIMEOUT, or
// WAIT_FAILED with the reason in GetLastError.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Threads.  CREATE_SUSPENDED starts the thread only at ResumeThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
// The suspend count before the call, or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
// A priority the system will not give an ordinary user is recorded and
// reported as set, as Windows does for a process of normal class.
int GetThreadPriority(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
// A pseudo handle that means "the calling thread"; it needs no closing.
HANDLE GetCurrentThread();
void Sleep(DWORD milliseconds);

BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Device files: only \\.\NAME device names (see posix/device_namespace.h).
// A missing device, or a path that is not a terminal, gives
// ERROR_FILE_NOT_FOUND; a device in use or not permitted gives
// ERROR_ACCESS_DENIED.  Share mode 0 opens exclusively, across processes.
// A device is judged before it is opened, since opening can have effects:
// only terminals are opened, never a serial port without a UART, and a
// system console only when a mapping names its own device (not a link to
// it); such a device is refused as a missing one.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Extension of ours: why the calling thread's last CreateFileA refused a
// device that is there, such as "/dev/ttyS0 is a system console; ...", for
// showing to the user; "" when it opened the device or failed otherwise.
// Copies as much of the text as fits into size characters with a NUL (text
// may be null when size is 0) and returns its whole length without the NUL.
DWORD GetLastOpenRefusal(LPSTR text, DWORD size);

// Extension of ours: the device file CreateFileA would open for fileName
// (\\.\NAME), with every symbolic link resolved, so that the names of one
// device give one path: \\.\/dev/serial/by-id/usb-FTDI_..., \\.\ttyUSB0
// and \\.\COM3 under the mapping COM3 = /dev/ttyUSB0 all give /dev/ttyUSB0.
// Nothing is opened.
// DEVICE_FILE_JUDGED: the device is judged as CreateFileA judges it, and
// refused alike.  DEVICE_FILE_NO_REASON: for a caller that looks at many
// names, most of which name nothing: only whether there is a character
// device is looked at, and a failure keeps no reason and is not traced.
constexpr DWORD DEVICE_FILE_JUDGED = 0x1;
constexpr DWORD DEVICE_FILE_NO_REASON = 0x2;
// Copies like GetLastOpenRefusal and returns the path's whole length; 0 on
// failure, with the last error: ERROR_FILE_NOT_FOUND for a name of no device,
// a missing path, one that is no character device or one the judgement
// refuses; ERROR_DEVICE_NOT_CONNECTED when that device is the one a mapping
// names (an adapter unplugged); ERROR_NOT_SUPPORTED for a simulated device
// or a network port, which have no device file; ERROR_PRIVILEGE_NOT_HELD
// for a path this user may not look at.  The reason is kept as CreateFileA
// keeps it.
DWORD GetDeviceFilePath(LPCSTR fileName, DWORD flags, LPSTR path, DWORD size);

// Extension of ours: the system's own reason for the calling thread's last
// error, the failing call, the device and what the system said, such as
// "open /dev/ttyUSB0: Permission denied", for showing to the user; "" when
// the last error came without one.  Copies like GetLastOpenRefusal.
DWORD GetLastSystemReason(LPSTR text, DWORD size);

// Transfers.  With an OVERLAPPED record a request either completes at once
// (TRUE) or fails with ERROR_IO_PENDING and completes later; without one the
// call waits for the request to finish.  Reads and writes obey the device's
// COMMTIMEOUTS; a time-out is not an error, the request completes with the
// bytes transferred.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
// A control code the device does not know gives ERROR_INVALID_FUNCTION.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);
// A terminal's own control request (a serial port device code in the range
// left to drivers): the output is a DWORD, 1 while the driver passes
// received bytes on at once instead of holding them (USB adapters hold them
// up to 16 ms otherwise), 0 when it holds them or cannot tell.  Other
// devices do not know it.
constexpr DWORD IOCTL_TERMINAL_GET_LOW_LATENCY = 0x001B2400;
// A terminal's own control request as well: which device it is, so that a
// person can tell one adapter from another.  The output is a
// TERMINAL_IDENTITY; every text ends with a NUL and is "" where the system
// does not know it.  Other devices do not know the request.
constexpr DWORD IOCTL_TERMINAL_GET_IDENTITY = 0x001B2404;
struct TERMINAL_IDENTITY {
  char DevicePath[256];  // the device file, links resolved: "/dev/ttyUSB0"
  char SerialById[256];  // the /dev/serial/by-id link that leads to it
  // 1 when the terminal belongs to a USB device, which the rest describes.
  DWORD UsbDevice;
  WORD VendorId;
  WORD ProductId;
  char SerialNumber[128];
  char Product[128];
  char Manufacturer[128];
};
// The result of a request: with wait FALSE a running request gives
// ERROR_IO_INCOMPLETE; with wait TRUE the call waits for it to finish.  A
// request that PurgeComm or CancelIo ended gives ERROR_OPERATION_ABORTED,
// and GetLastSystemReason then names the call that ended it.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Ends every pending request of the handle with ERROR_OPERATION_ABORTED.
BOOL CancelIo(HANDLE file);
// Waits until everything written has been sent.  Closing the handle from
// another thread ends the wait.
BOOL FlushFileBuffers(HANDLE file);

}  // namespace w32

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_KERNEL_H
