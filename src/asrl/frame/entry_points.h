// The sixteen session operations as the core calls them: each finds the
// plug-in's session object in the core's record and calls its operation.
#ifndef TESSEL_ASRL_FRAME_ENTRY_POINTS_H
#define TESSEL_ASRL_FRAME_ENTRY_POINTS_H

#include "plugin_abi.h"

class SesnBase;

namespace entry {

ViStatus viClose(CoreSessionRecord* vi);
ViStatus viGetAttribute(CoreSessionRecord* vi, ViAttr attribute, void* value);
ViStatus viSetAttribute(CoreSessionRecord* vi, ViAttr attribute, ViAttrState value);
ViStatus viTerminate(CoreSessionRecord* vi, ViUInt16 degree, ViJobId jobId);
ViStatus viWaitOnEvent(CoreSessionRecord* vi, ViEventType type, ViUInt32 timeout,
                       ViEventType* outType, ViEvent* outContext);
ViStatus viWrite(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count, ViUInt32* written);
ViStatus viRead(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViUInt32* read);
ViStatus viReadAsync(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViJobId* jobId);
ViStatus viWriteAsync(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count, ViJobId* jobId);
ViStatus viAssertTrigger(CoreSessionRecord* vi, ViUInt16 protocol);
ViStatus viReadSTB(CoreSessionRecord* vi, ViUInt16* status);
ViStatus viClear(CoreSessionRecord* vi);
ViStatus viSetBuf(CoreSessionRecord* vi, ViUInt16 mask, ViUInt32 size);
ViStatus viFlush(CoreSessionRecord* vi, ViUInt16 mask);
ViStatus viEnableEvent(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism,
                       ViEventFilter context);
ViStatus viDisableEvent(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism);

// The session object the record is bound to, or null.
SesnBase* SessionObject(CoreSessionRecord* vi);

}  // namespace entry

#endif  // TESSEL_ASRL_FRAME_ENTRY_POINTS_H
