#include "resources/resource_manager_ops.h"

namespace rsrc {

// Sessions arrive with the port device; until then nothing opens.
ViStatus viOpen(CoreSessionRecord*, const char*, ViAccessMode, ViUInt32, CoreSessionRecord*) {
  return VI_ERROR_NSUP_OPER;
}

}  // namespace rsrc
