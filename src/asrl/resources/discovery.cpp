#include "resources/discovery.h"

#include <cstdio>

#include "config/resource_name.h"
#include "frame/plugin_state.h"
#include "frame/scoped_semaphore.h"
#include "frame/sesn_base.h"
#include "frame/vcore.h"
#include "platform/port_platform.h"
#include "resources/resource_manager_ops.h"

namespace {

// Expressions of other interfaces, compared as text.
constexpr const char* kRefusedExpressions[] = {
    "GPIB-VXI?*INSTR", "GPIB-VXI?*MEMACC", "GPIB[0-9]*::?*INSTR",  "GPIB?*INSTR",
    "VXI?*INSTR",      "VXI?*MEMACC",      "?*VXI[0-9]*::?*INSTR", "?*VXI[0-9]*::?*MEMACC",
    "?*MEMACC",        "PXI?*INSTR",       "?*PXI[0-9]*::?*INSTR"};

// How long a search waits for the semaphore.  A search only lists, so one
// that cannot get it in time (its holder in another process is stopped)
// lists nothing rather than hang.
constexpr ViUInt32 kSyncWaitMs = 2000;

bool IsRefused(const char* expression) {
  for (const char* refused : kRefusedExpressions) {
    if (vcoreStrEqual(expression, refused) == 1) return true;
  }
  return false;
}

// VI_ERROR_RSRC_NFOUND is a name that does not match; any other failure
// ends the search.
bool Failed(ViStatus status) {
  return status < VI_SUCCESS && status != VI_ERROR_RSRC_NFOUND;
}

}  // namespace

ViStatus ListCandidateNames(const char* expression, std::vector<std::string>& names) {
  if (IsRefused(expression)) return VI_ERROR_RSRC_NFOUND;
  std::vector<ViUInt16> numbers;
  {
    ScopedSemaphore plugIn(plugInSemaphore, true, kSyncWaitMs);
    if (plugIn.Held()) {
      RefreshSlots();
      // What it found is listed even when it could not finish.
      portPlatform->SyncResources(numbers);
    }
  }
  for (const ViUInt16 number : numbers) {
    char name[32];
    std::snprintf(name, sizeof name, "ASRL%hd::INSTR", static_cast<short>(number));
    names.emplace_back(name);
  }
  return names.empty() ? VI_ERROR_RSRC_NFOUND : VI_SUCCESS;
}

ViStatus FindAttributeCallback(CoreSessionRecord* session, const char* name, ViUInt16* found,
                               ViUInt16* typeCode, ViUInt32* attrId, void* unused) {
  auto* object = static_cast<SesnBase*>(session->sessionObject);
  if (object == nullptr) return VI_ERROR_INV_OBJECT;
  return object->LookupAttribute(name, found, typeCode, attrId, unused);
}

namespace rsrc {

ViStatus viFindRsrc(CoreSessionRecord* rm, const char* expression, ViFindList* list, ViUInt32*,
                    char*) {
  std::vector<std::string> names;
  const ViStatus listed = ListCandidateNames(expression, names);
  if (listed < VI_SUCCESS) return listed;
  ViStatus result = VI_SUCCESS;
  for (const std::string& name : names) {
    ViUInt16 testAttributes = 0;
    ViStatus status = vcoreFindMatchName(rm, expression, name.c_str(), &testAttributes);
    if (Failed(status)) return status;
    if (status == VI_ERROR_RSRC_NFOUND) continue;
    if (testAttributes != 0) {
      status = vcoreFindMatchAttrs(rm, expression, name.c_str(), FindAttributeCallback, nullptr);
      if (Failed(status)) return status;
      if (status == VI_ERROR_RSRC_NFOUND) continue;
    }
    status = vcoreFindListAdd(*list, name.c_str(), nullptr);
    if (status < VI_SUCCESS) return status;
    result = status;
  }
  return result;
}

}  // namespace rsrc
