// The handle table: every kernel object a HANDLE names (events, threads,
// devices) and every open registry key.  Handles are numbers, never
// pointers, and are not reused, so a closed or made-up handle is recognised
// and refused with ERROR_INVALID_HANDLE.
#ifndef TESSEL_WIN32_POSIX_HANDLE_TABLE_H
#define TESSEL_WIN32_POSIX_HANDLE_TABLE_H

#include <memory>
#include <type_traits>
#include <typeinfo>

#include "w32.h"

namespace w32::posix {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // The handle has been removed from the table; calls still running on the
  // object (they hold a reference) must end soon.
  virtual void OnClose() {}
};

// An object WaitForSingleObject accepts.
class Waitable : public KernelObject {
 public:
  // Waits until the object is signalled, taking the signal of an auto-reset
  // object; false when `milliseconds` (INFINITE: no limit) have passed first.
  virtual bool Wait(DWORD milliseconds) = 0;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object, or null when the handle names none.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
// Removes the handle; null when it names no object.
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// The object as a T, or null.
// A final class is recognised by its type alone, which every transfer
// does several times: far cheaper than a cast that searches the bases.
template <class T>
std::shared_ptr<T> LookUpObject(HANDLE handle) {
  if constexpr (std::is_final_v<T>) {
    std::shared_ptr<KernelObject> found = FindHandle(handle);
    const KernelObject* named = found.get();
    if (named && typeid(*named) == typeid(T)) return std::static_pointer_cast<T>(std::move(found));
    return nullptr;
  } else {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
  }
}

// The object as a T, or null with ERROR_INVALID_HANDLE set.
template <class T>
std::shared_ptr<T> FindObject(HANDLE handle) {
  std::shared_ptr<T> object = LookUpObject<T>(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Sets the error and returns FALSE, the tail of every failing call.
inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_HANDLE_TABLE_H
