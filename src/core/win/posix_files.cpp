// The POSIX file calls of posix/, over the handles behind the C runtime's
// descriptors.
#include <io.h>
#include <sys/mman.h>
#include <unistd.h>
#include <windows.h>

namespace {

HANDLE HandleOf(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// ReadFile or WriteFile at `offset` (files here are far smaller than 4 GiB).
ssize_t TransferAt(int fd, void* buffer, std::size_t count, off_t offset, bool write) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  DWORD done = 0;
  const DWORD size = static_cast<DWORD>(count);
  const BOOL ok = write ? WriteFile(HandleOf(fd), buffer, size, &done, &at)
                        : ReadFile(HandleOf(fd), buffer, size, &done, &at);
  if (ok) return static_cast<ssize_t>(done);
  return !write && GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

}  // namespace

// The view keeps the file's mapping object alive by itself.
void* mmap(void*, std::size_t length, int, int, int fd, off_t) {
  const HANDLE mapping = CreateFileMappingA(HandleOf(fd), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!mapping) return MAP_FAILED;
  void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, length);
  CloseHandle(mapping);
  return view ? view : MAP_FAILED;
}

int munmap(void* address, std::size_t) {
  return UnmapViewOfFile(address) ? 0 : -1;
}

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return TransferAt(fd, buffer, count, offset, false);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  return TransferAt(fd, const_cast<void*>(buffer), count, offset, true);
}
