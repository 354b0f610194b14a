// Named blocks shared by every process of the user, on Windows: named file
// mappings backed by the paging file, under the session's Local\ names and
// named after the block's place in the runtime directory, so that runtime
// directories stay apart.  The system removes a mapping with the last
// process that has it open, so a block no live process holds, as after a
// restart, is new and all zero.  A mapping keeps the size it was created
// with: an open that asks for more fails.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "process_marker.h"
#include "runtime_dir.h"
#include "services.h"

namespace core {

namespace {

// Mappings stay for the life of the process; a second open of a block
// reuses its view.  The mapping's handle stays open with it: a view alone
// does not keep the mapping's name for other processes everywhere (Wine's
// does not).
struct Mapping {
  HANDLE section = nullptr;
  void* base = nullptr;
  ViUInt32 size = 0;
};

std::mutex mappingsMutex;
std::map<std::string, Mapping> mappings;

// Backslashes are the one character a mapping's name may not hold.
std::string MappingName(const std::string& path) {
  std::string name = "Local\\tessel-block-" + path;
  for (std::size_t i = name.find('\\') + 1; i < name.size(); ++i) {
    if (name[i] == '\\') name[i] = '/';
  }
  return name;
}

ViStatus MapBlock(const std::string& path, ViUInt32 size, Mapping* mapping, bool* isNew) {
  const HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                            MappingName(path).c_str());
  if (!section) return VI_ERROR_SYSTEM_ERROR;
  *isNew = GetLastError() != ERROR_ALREADY_EXISTS;
  void* base = MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (!base) {
    CloseHandle(section);
    return VI_ERROR_SYSTEM_ERROR;
  }
  *mapping = Mapping{section, base, size};
  return VI_SUCCESS;
}

}  // namespace

ViStatus SharedMemOpen(const char* name, ViUInt32 size, void** block, ViUInt32* created) {
  if (!block) return VI_ERROR_INV_PARAMETER;
  if (size == 0) return VI_ERROR_INV_SIZE;
  std::string path;
  ViStatus status = RuntimeObjectPath(name, ".shm", &path);
  if (status < VI_SUCCESS) return status;
  if (!MarkThisProcess()) return VI_ERROR_SYSTEM_ERROR;
  std::lock_guard lock(mappingsMutex);
  Mapping& mapping = mappings[path];
  bool isNew = false;
  if (mapping.size < size) {
    if (mapping.base) return VI_ERROR_SYSTEM_ERROR;
    status = MapBlock(path, size, &mapping, &isNew);
    if (status < VI_SUCCESS) return status;
  }
  *block = mapping.base;
  if (created) *created = isNew;
  return VI_SUCCESS;
}

}  // namespace core
