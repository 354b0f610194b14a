// The configuration writer's file extensions on Windows (win/w32_api.h).
#include <aclapi.h>

#include "w32.h"

namespace w32 {

namespace {

// How often a lock wait looks again: LockFileEx has no time-out of its own.
constexpr DWORD kLockPollMs = 5;

constexpr DWORD kCopiedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The template's access list and the attributes a new file takes from it;
// none when it is no regular file.  Frees the descriptor when it goes.
class TemplateSecurity {
 public:
  explicit TemplateSecurity(LPCSTR templateFile) {
    if (!templateFile) return;
    const DWORD found = GetFileAttributesA(templateFile);
    if (found == INVALID_FILE_ATTRIBUTES ||
        (found &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return;
    }
    attributes_ = found & kCopiedAttributes;
    if (GetNamedSecurityInfoA(templateFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor_) != ERROR_SUCCESS) {
      descriptor_ = nullptr;
    }
  }
  TemplateSecurity(const TemplateSecurity&) = delete;
  TemplateSecurity& operator=(const TemplateSecurity&) = delete;
  ~TemplateSecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }

  // Null for the security of any new file.
  LPSECURITY_ATTRIBUTES Attributes() {
    if (!descriptor_) return nullptr;
    security_ = {sizeof security_, descriptor_, FALSE};
    return &security_;
  }
  DWORD FileAttributes() const { return attributes_ ? attributes_ : FILE_ATTRIBUTE_NORMAL; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES security_{};
  DWORD attributes_ = 0;
};

bool WriteAll(HANDLE file, LPCVOID data, DWORD size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) return false;
  if (written == size) return true;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

}  // namespace

BOOL WriteNewFileA(LPCSTR path, LPCVOID data, DWORD size, LPCSTR templateFile) {
  TemplateSecurity security(templateFile);
  // No name reparses: a link in the file's place is an existing file.
  const HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                  security.FileAttributes() | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  if (WriteAll(file, data, size)) return CloseHandle(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  DeleteFileA(path);
  SetLastError(error);
  return FALSE;
}

HANDLE LockFileByNameA(LPCSTR path, DWORD milliseconds) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The handle is not inherited (null security attributes), so a program
  // started meanwhile does not hold the lock.
  const HANDLE file = CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
      return file;
    }
    const DWORD error = GetLastError();
    const ULONGLONG waited = GetTickCount64() - start;
    if (error != ERROR_LOCK_VIOLATION || (milliseconds != INFINITE && waited >= milliseconds)) {
      CloseHandle(file);
      SetLastError(error == ERROR_LOCK_VIOLATION ? ERROR_TIMEOUT : error);
      return INVALID_HANDLE_VALUE;
    }
    Sleep(kLockPollMs);
  }
}

}  // namespace w32
