// The per-user directory of the lock files, on Windows: in the user's local
// application data, which the system's permissions keep to that user.  Lock
// files are locked with LockFileEx, whose locks the system drops when the
// holding process dies, as flock's are.
#include "runtime_dir.h"

#include <fcntl.h>
#include <io.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "environment.h"

namespace core {

namespace {

// The byte every lock covers: far past any data, so that a lock, which
// Windows enforces on reads and writes of its range, never keeps anyone
// from reading or writing what the file holds.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Why the directory at path cannot be this user's runtime directory, or "".
// A link or junction planted there could be turned elsewhere after the check.
std::string Refusal(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "cannot look at it";
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is not a directory";
  return {};
}

void ReportRefusal(const std::string& dir, const std::string& why) {
  static std::mutex mutex;
  static std::string reported;
  const std::string message = "tessel: runtime directory " + dir + ": " + why + ", refused\n";
  std::lock_guard lock(mutex);
  if (message != reported) std::fputs(message.c_str(), stderr);
  reported = message;
}

bool IsSafeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string EscapeName(const char* name) {
  std::string escaped;
  for (const char* p = name; *p; ++p) {
    if (IsSafeChar(*p)) {
      escaped += *p;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(*p));
      escaped += hex;
    }
  }
  return escaped;
}

// The longest file name the file systems take.
constexpr std::size_t kNameMax = 255;

}  // namespace

std::string RuntimeDirPath() {
  if (const char* dir = tessel_env::NonEmptyEnv("TESSEL_RUNTIME_DIR")) return dir;
  if (const char* local = tessel_env::NonEmptyEnv("LOCALAPPDATA"))
    return std::string(local) + "\\Tessel";
  std::error_code error;
  return (std::filesystem::temp_directory_path(error) / "Tessel").string();
}

ViStatus OpenRuntimeDir(std::string* path) {
  std::string dir = RuntimeDirPath();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::string why =
      error ? "cannot create it: " + error.message() : Refusal(std::filesystem::path(dir));
  if (!why.empty()) {
    ReportRefusal(dir, why);
    return VI_ERROR_SYSTEM_ERROR;
  }
  *path = std::move(dir);
  return VI_SUCCESS;
}

ViStatus RuntimeObjectPath(const char* name, const char* suffix, std::string* path) {
  if (!name) return VI_ERROR_INV_PARAMETER;
  const std::string file = EscapeName(name) + suffix;
  if (file.size() > kNameMax) return VI_ERROR_INV_PARAMETER;
  std::string dir;
  const ViStatus status = OpenRuntimeDir(&dir);
  if (status < VI_SUCCESS) return status;
  *path = dir + "\\" + file;
  return VI_SUCCESS;
}

// Binary, as the POSIX files are; never inherited by a child process.
int OpenObjectFile(const std::string& path, int flags) {
  return _open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// As flock: a new lock replaces the one the descriptor holds (which goes
// first, so a change of kind is not atomic), LOCK_NB fails with
// EWOULDBLOCK instead of waiting.  Locks belong to the descriptor's handle;
// a handle that holds one range exclusively and shared gives back one lock
// per unlock.
int LockObjectFile(int fd, int operation) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  while (UnlockFileEx(file, 0, 1, 0, &at)) {
  }
  if (operation & LOCK_UN) return 0;
  DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(file, flags, 0, 1, 0, &at)) return 0;
  errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EIO;
  return -1;
}

}  // namespace core
