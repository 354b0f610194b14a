#include <new>

#include "resources/resource_manager_ops.h"
#include "session/serial_instr_sesn.h"

namespace rsrc {

// A session that fails to open is destroyed at once; its destructor closes
// it, which undoes whatever the open had done.
ViStatus viOpen(CoreSessionRecord*, const char* name, ViAccessMode mode, ViUInt32 timeout,
                CoreSessionRecord* vi) {
  auto* session = new (std::nothrow) SerialInstrSesn(vi);
  if (!session) return VI_ERROR_ALLOC;
  const ViStatus status = session->OpenSession(name, mode, timeout);
  if (status < VI_SUCCESS) delete session;
  return status;
}

}  // namespace rsrc
