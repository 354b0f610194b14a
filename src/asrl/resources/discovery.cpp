#include "resources/resource_manager_ops.h"

namespace rsrc {

// Searching arrives with port enumeration; until then no serial resource is
// listed.
ViStatus viFindRsrc(CoreSessionRecord*, const char*, ViFindList*, ViUInt32*, char*) {
  return VI_ERROR_NSUP_OPER;
}

}  // namespace rsrc
