#include "runtime_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>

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

// lstat, not stat: a symbolic link planted where the directory belongs could
// be turned to another user's directory after the check.
bool IsPrivateDir(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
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
  if (const char* dir = NonEmptyEnv("TESSEL_RUNTIME_DIR")) return dir;
  const char* base = NonEmptyEnv("XDG_RUNTIME_DIR");
  return std::string(base ? base : "/tmp") + "/tessel-" + std::to_string(geteuid());
}

ViStatus OpenRuntimeDir(std::string* path) {
  std::string dir = RuntimeDirPath();
  if (!MakeDirs(dir)) return VI_ERROR_SYSTEM_ERROR;
  if (!IsPrivateDir(dir)) return VI_ERROR_FILE_ACCESS;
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
