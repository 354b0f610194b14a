// The system layer: the subset of the Win32 API that the serial plug-in calls.
//
// On Windows these names re-export the real API; on POSIX the layer is our
// own implementation over termios and simulated devices (posix/, sim/).  The
// layer knows nothing of VISA.  Every declaration is ours, written from the
// documented behaviour the plug-in relies on.
#ifndef TESSEL_WIN32_W32_H
#define TESSEL_WIN32_W32_H

#ifdef _WIN32
#include "win/w32_api.h"
#else

#include <cstddef>
#include <cstdint>

// The calling convention of routines the system calls back (thread
// routines); the default one here.
#define WINAPI

namespace w32 {

// Base types, sized as on Windows.
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using LPDWORD = DWORD*;
using PVOID = void*;
using HANDLE = void*;
using HMODULE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Error codes (GetLastError).
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_COUNTER_TIMEOUT = 1121;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_PIPE_BUSY = 231;
constexpr DWORD ERROR_IRQ_BUSY = 1119;
constexpr DWORD ERROR_DLL_NOT_FOUND = 1157;
constexpr DWORD ERROR_TIMEOUT = 1460;
// The user lacks the rights the request needs (a device file its
// permissions close to this user), as opposed to ERROR_ACCESS_DENIED, which
// opening a device someone else holds gives.
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD WAIT_TIMEOUT = 258;

// Thread-local last error.
DWORD GetLastError();
void SetLastError(DWORD error);

}  // namespace w32

#include "w32_comm.h"
#include "w32_files.h"
#include "w32_kernel.h"
#include "w32_registry.h"
#include "w32_setup.h"

#endif  // _WIN32

#endif  // TESSEL_WIN32_W32_H
