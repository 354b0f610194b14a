#include "runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "environment.h"

namespace core {

namespace {

// mkdir -p, every directory it makes closed to others.
bool MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Why the directory at path is no private directory of this user, or "".
// lstat, not stat: a symbolic link planted where the directory belongs could
// be turned to another user's directory after the check.
std::string Refusal(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::string("cannot look at it: ") + strerror(errno);
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a directory";
  if (info.st_uid != geteuid()) {
    return "it belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("its group or others may use it (mode ") + mode + ")";
  }
  return {};
}

// Every shared block and lock of the process goes through here, so the
// reason is given once, not at every use.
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

}  // namespace

std::string RuntimeDirPath() {
  if (const char* dir = tessel_env::NonEmptyEnv("TESSEL_RUNTIME_DIR")) return dir;
  const char* base = tessel_env::NonEmptyEnv("XDG_RUNTIME_DIR");
  return std::string(base ? base : "/tmp") + "/tessel-" + std::to_string(geteuid());
}

ViStatus OpenRuntimeDir(std::string* path) {
  std::string dir = RuntimeDirPath();
  const std::string why =
      MakeDirs(dir) ? Refusal(dir) : std::string("cannot create it: ") + strerror(errno);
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
  if (file.size() > NAME_MAX) return VI_ERROR_INV_PARAMETER;
  std::string dir;
  const ViStatus status = OpenRuntimeDir(&dir);
  if (status < VI_SUCCESS) return status;
  *path = dir + "/" + file;
  return VI_SUCCESS;
}

int OpenObjectFile(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int LockObjectFile(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace core
