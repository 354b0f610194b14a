// Named blocks shared by every process of the user: a file in the runtime
// directory mapped MAP_SHARED.  Beside each block a small file holds the boot
// id of the boot that created it; a block from an earlier boot (its processes
// are all gone) is zeroed and counts as new.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "file_descriptor.h"
#include "runtime_dir.h"
#include "services.h"

namespace core {

namespace {

// The whole file, or "" when it cannot be read.
std::string ReadText(const std::string& path) {
  FileDescriptor file(OpenObjectFile(path, O_RDONLY));
  std::string text;
  char chunk[256];
  ssize_t got = 0;
  while (file.get() >= 0 && (got = read(file.get(), chunk, sizeof chunk)) > 0)
    text.append(chunk, got);
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  FileDescriptor file(OpenObjectFile(path, O_WRONLY | O_CREAT | O_TRUNC));
  return file.get() >= 0 && write(file.get(), text.data(), text.size()) == ssize_t(text.size());
}

const std::string& BootId() {
  static const std::string id = ReadText("/proc/sys/kernel/random/boot_id");
  return id;
}

// Brings the block file to at least size bytes, all zero when it is new or
// from an earlier boot.  The caller holds the file's lock, so of processes
// opening at the same moment exactly one sees the block as new.
ViStatus PrepareBlock(int fd, const std::string& path, ViUInt32 size, bool* isNew) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return VI_ERROR_SYSTEM_ERROR;
  const std::string bootPath = path + ".boot";
  *isNew = info.st_size == 0 || ReadText(bootPath) != BootId();
  if (*isNew) {
    // The boot id is written last: an opener interrupted half-way leaves a
    // block that the next opener resets again.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, size) != 0 || !WriteText(bootPath, BootId()))
      return VI_ERROR_SYSTEM_ERROR;
  } else if (info.st_size < off_t(size) && ftruncate(fd, size) != 0) {
    return VI_ERROR_SYSTEM_ERROR;
  }
  return VI_SUCCESS;
}

ViStatus PrepareAndMap(int fd, const std::string& path, ViUInt32 size, void** block, bool* isNew) {
  const ViStatus status = PrepareBlock(fd, path, size, isNew);
  if (status < VI_SUCCESS) return status;
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return VI_ERROR_SYSTEM_ERROR;
  *block = base;
  return VI_SUCCESS;
}

ViStatus MapBlock(const std::string& path, ViUInt32 size, void** block, bool* isNew) {
  FileDescriptor file(OpenObjectFile(path, O_RDWR | O_CREAT));
  if (file.get() < 0 || LockObjectFile(file.get(), LOCK_EX) != 0) return VI_ERROR_SYSTEM_ERROR;
  const ViStatus status = PrepareAndMap(file.get(), path, size, block, isNew);
  // The mapping keeps the open file, and with it the lock, alive after the
  // descriptor is closed, so the lock is given back explicitly.
  LockObjectFile(file.get(), LOCK_UN);
  return status;
}

struct Mapping {
  void* base;
  ViUInt32 size;
};

// Mappings stay for the life of the process; a second open of a block reuses
// its mapping unless it asks for more bytes.
std::mutex mappingsMutex;
std::map<std::string, Mapping> mappings;

}  // namespace

ViStatus SharedMemOpen(const char* name, ViUInt32 size, void** block, ViUInt32* created) {
  if (!block) return VI_ERROR_INV_PARAMETER;
  if (size == 0) return VI_ERROR_INV_SIZE;
  std::string path;
  ViStatus status = RuntimeObjectPath(name, ".shm", &path);
  if (status < VI_SUCCESS) return status;
  std::lock_guard lock(mappingsMutex);
  Mapping& mapping = mappings[path];
  bool isNew = false;
  if (mapping.size < size) {
    status = MapBlock(path, size, &mapping.base, &isNew);
    if (status < VI_SUCCESS) return status;
    mapping.size = size;
  }
  *block = mapping.base;
  if (created) *created = isNew;
  return VI_SUCCESS;
}

}  // namespace core
