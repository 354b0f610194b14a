// The layer's extensions on Windows (win/w32_api.h).
#include <cstring>

#include "w32.h"

namespace w32 {

DWORD GetLastSystemReason(LPSTR text, DWORD size) {
  const DWORD error = GetLastError();
  char message[512] = "";
  DWORD length = 0;
  if (error != ERROR_SUCCESS) {
    length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            error, 0, message, sizeof message, nullptr);
  }
  // The system ends its messages with a line break.
  while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n')) --length;
  if (size > 0) {
    const DWORD copied = length < size ? length : size - 1;
    std::memcpy(text, message, copied);
    text[copied] = '\0';
  }
  SetLastError(error);
  return length;
}

void RegBeginReadSequence() {}

void RegEndReadSequence() {}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  if (ioControlCode == IOCTL_TERMINAL_GET_LOW_LATENCY ||
      ioControlCode == IOCTL_TERMINAL_GET_IDENTITY) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                           bytesReturned, overlapped);
}

DWORD GetDeviceFilePath(LPCSTR, DWORD, LPSTR, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

BOOL GetCommInterruptCount(HANDLE, LPDWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

DWORD WaitForCommActivitySince(HANDLE, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return WAIT_FAILED;
}

BOOL ClearCommOutputError(HANDLE file, LPDWORD errors, LPDWORD unsent) {
  COMSTAT stat{};
  if (!ClearCommError(file, errors, &stat)) return FALSE;
  *unsent = stat.cbOutQue;
  return TRUE;
}

BOOL InterruptCommWait(HANDLE) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace w32
