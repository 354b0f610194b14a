// The file and comm functions of the API: find the device object a handle
// names and let it do the work.  A call without an OVERLAPPED record runs
// with one of its own and waits for it.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "posix/device.h"
#include "posix/device_backend.h"
#include "posix/device_namespace.h"
#include "posix/system_files.h"
#include "posix/system_reason.h"
#include "posix/terminal_facts.h"
#include "system_test_api.h"

namespace w32 {

using posix::Device;
using posix::FindObject;

namespace {

// `issue` starts the request on the record it is given. With the caller's own record its result
// goes straight back, ERROR_IO_PENDING included. Otherwise a record on this stack is used, so the
// function must not return while the request is pending.
template <class Issue>
BOOL Synchronously(Device& device, LPOVERLAPPED overlapped, LPDWORD done, Issue issue) {
  if (overlapped != nullptr) return issue(overlapped);
  OVERLAPPED own{};
  if (issue(&own)) return TRUE;
  // Only a pending request is waited for; any other error is final and stays as the last error for
  // the caller.
  if (GetLastError() != ERROR_IO_PENDING) return FALSE;
  device.AwaitCompletion(&own);
  // The outcome is known only after the wait, so the count and the return value come from the
  // record, not from the call that started it.
  return Device::Result(own, done);
}

// What fileName names, the calling thread's reasons cleared; nothing, with
// the reason and the last error set, when it names no device.
std::optional<posix::DeviceTarget> Resolve(LPCSTR fileName, bool noteReason = true) {
  posix::NoteOpenRefusal({});
  posix::ClearSystemReason();
  auto target = fileName != nullptr ? posix::ResolveDeviceName(fileName) : std::nullopt;
  if (!target) {
    if (fileName != nullptr && noteReason) {
      posix::NoteSystemReason(std::string(fileName) + " names no device", ERROR_FILE_NOT_FOUND);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return target;
}

// The status of the device file a path target names, looked at as flags
// ask; its error, ERROR_SUCCESS when it may be used.
DWORD LookAtDeviceFile(const posix::DeviceTarget& target, DWORD flags) {
  struct stat info {};
  if (flags & DEVICE_FILE_NO_REASON) {
    return stat(target.name.c_str(), &info) == 0 && S_ISCHR(info.st_mode) ? ERROR_SUCCESS
                                                                          : ERROR_FILE_NOT_FOUND;
  }
  bool pseudo = false;
  return flags & DEVICE_FILE_JUDGED
             ? posix::JudgeDeviceFile(target.name, target.mapped, info, pseudo)
             : posix::StatDeviceFile(target.name, info);
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                   HANDLE) {
  const auto target = Resolve(fileName);
  if (!target) return INVALID_HANDLE_VALUE;
  std::shared_ptr<Device> device;
  if (DWORD error = Device::Open(*target, shareMode == 0, device)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return posix::InsertHandle(std::move(device));
}

DWORD GetDeviceFilePath(LPCSTR fileName, DWORD flags, LPSTR path, DWORD size) {
  const bool noteReason = !(flags & DEVICE_FILE_NO_REASON);
  const auto target = Resolve(fileName, noteReason);
  if (!target) return 0;
  if (target->kind != posix::DeviceTarget::Kind::Path) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  DWORD error = LookAtDeviceFile(*target, flags);
  std::optional<std::string> resolved;
  if (error == ERROR_SUCCESS && !(resolved = posix::ResolvedPath(target->name))) {
    error = ERROR_FILE_NOT_FOUND;
    if (noteReason) posix::NoteSystemReason(target->name + " went away while looked at", error);
  }
  if (error == ERROR_FILE_NOT_FOUND && target->mapped) {
    error = ERROR_DEVICE_NOT_CONNECTED;
    if (noteReason) {
      posix::KeepSystemReason(posix::SystemReasonFor(ERROR_FILE_NOT_FOUND), error);
    }
  }
  SetLastError(error);
  return error == ERROR_SUCCESS ? posix::CopyOutText(*resolved, path, size) : 0;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  // A null buffer is accepted only for a transfer of zero bytes.
  if (buffer == nullptr && bytesToRead != 0) return posix::Fail(ERROR_INVALID_PARAMETER);
  // Cleared before the request starts, so a failed or pending read does not leave an old count
  // with the caller.
  if (bytesRead != nullptr) *bytesRead = 0;
  // Capturing by reference is enough, since Synchronously calls the lambda before it returns. The
  // record `o` is either the caller's or the one on its stack.
  return Synchronously(*device, overlapped, bytesRead, [&](LPOVERLAPPED o) {
    return device->Read(buffer, bytesToRead, bytesRead, o);
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (buffer == nullptr && bytesToWrite != 0) return posix::Fail(ERROR_INVALID_PARAMETER);
  if (bytesWritten != nullptr) *bytesWritten = 0;
  return Synchronously(*device, overlapped, bytesWritten, [&](LPOVERLAPPED o) {
    return device->Write(buffer, bytesToWrite, bytesWritten, o);
  });
}

// Buffers and sizes go to the device as they are, since what they must hold depends on the control
// code. Unlike in ReadFile, `returned` is not cleared first.
BOOL DeviceIoControl(HANDLE file, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD returned, LPOVERLAPPED overlapped) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  return Synchronously(*device, overlapped, returned, [&](LPOVERLAPPED o) {
    return device->Control(code, in, inSize, out, outSize, returned, o);
  });
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  // There is no byte count to report, hence the null; the result of this call is the mask that the
  // device stores through eventMask.
  return Synchronously(*device, overlapped, nullptr,
                       [&](LPOVERLAPPED o) { return device->WaitEvent(eventMask, o); });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
  if (overlapped == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  // The handle is only needed to wait and to explain an ended request; a
  // request that has ended reports its outcome even when the handle is gone,
  // unless the device refuses the call.
  const auto device = posix::LookUpObject<Device>(file);
  if (device) {
    if (DWORD error = device->CallFailure("GetOverlappedResult")) return posix::Fail(error);
  }
  if (Device::Pending(*overlapped)) {
    if (!wait) return posix::Fail(ERROR_IO_INCOMPLETE);
    if (!device) return posix::Fail(ERROR_INVALID_HANDLE);
    device->AwaitCompletion(overlapped);
  }
  if (Device::Result(*overlapped, bytesTransferred)) return TRUE;
  if (device && GetLastError() == ERROR_OPERATION_ABORTED) device->ExplainEnd(*overlapped);
  return FALSE;
}

// The calls below share this pattern: FindObject sets the error for a bad handle, and the device
// supplies the result otherwise. The local reference keeps the device alive until the call
// returns, even if another thread closes the handle.
BOOL CancelIo(HANDLE file) {
  auto device = FindObject<Device>(file);
  return device ? device->Cancel() : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto device = FindObject<Device>(file);
  return device ? device->Flush() : FALSE;
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  // The device takes a reference, so null must be caught before it is dereferenced. The handle is
  // checked first: if both are bad, the error is ERROR_INVALID_HANDLE.
  if (dcb == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->GetState(*dcb);
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (dcb == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->SetState(*dcb);
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
  auto device = FindObject<Device>(file);
  return device ? device->Setup(inQueue, outQueue) : FALSE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (timeouts == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->GetTimeouts(*timeouts);
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (timeouts == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->SetTimeouts(*timeouts);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat) {
  auto device = FindObject<Device>(file);
  return device ? device->ClearError(errors, stat) : FALSE;
}

BOOL ClearCommOutputError(HANDLE file, LPDWORD errors, LPDWORD unsent) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (unsent == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->ClearOutputError(errors, *unsent);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  auto device = FindObject<Device>(file);
  return device ? device->Purge(flags) : FALSE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
  auto device = FindObject<Device>(file);
  return device ? device->Escape(function) : FALSE;
}

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (modemStatus == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->ModemStatus(*modemStatus);
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (eventMask == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->GetMask(*eventMask);
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
  auto device = FindObject<Device>(file);
  return device ? device->SetMask(eventMask) : FALSE;
}

// Returns a wait result, not a BOOL: a bad handle must give WAIT_FAILED, because FALSE is 0 and
// would read as WAIT_OBJECT_0.
DWORD WaitForCommActivity(HANDLE file, DWORD what, DWORD timeoutMs) {
  auto device = FindObject<Device>(file);
  return device ? device->WaitActivity(what, timeoutMs) : WAIT_FAILED;
}

DWORD WaitForCommActivitySince(HANDLE file, DWORD what, DWORD timeoutMs, DWORD interruptions) {
  auto device = FindObject<Device>(file);
  // Hands over the address of this call's own copy of the count; WaitForCommActivity passes none,
  // and that is the sole difference between the two.
  return device ? device->WaitActivity(what, timeoutMs, &interruptions) : WAIT_FAILED;
}

BOOL GetCommInterruptCount(HANDLE file, LPDWORD interruptions) {
  auto device = FindObject<Device>(file);
  if (!device) return FALSE;
  if (interruptions == nullptr) return posix::Fail(ERROR_INVALID_PARAMETER);
  return device->InterruptCount(*interruptions);
}

BOOL InterruptCommWait(HANDLE file) {
  auto device = FindObject<Device>(file);
  return device ? device->Interrupt() : FALSE;
}

}  // namespace w32

namespace w32test {

int ActivityWaiterCount(w32::HANDLE device) {
  const auto found = w32::posix::LookUpObject<w32::posix::Device>(device);
  return found ? found->ActivityWaiters() : 0;
}

}  // namespace w32test
