#include "frame/entry_points.h"

#include "frame/sesn_base.h"

namespace entry {

SesnBase* SessionObject(CoreSessionRecord* vi) {
  return static_cast<SesnBase*>(vi->sessionObject);
}

// A record whose session is gone has nothing left to close.
ViStatus viClose(CoreSessionRecord* vi) {
  SesnBase* session = SessionObject(vi);
  return session ? session->viClose() : VI_SUCCESS;
}

ViStatus viGetAttribute(CoreSessionRecord* vi, ViAttr attribute, void* value) {
  return SessionObject(vi)->viGetAttribute(attribute, value);
}

ViStatus viSetAttribute(CoreSessionRecord* vi, ViAttr attribute, ViAttrState value) {
  return SessionObject(vi)->viSetAttribute(attribute, value);
}

ViStatus viTerminate(CoreSessionRecord* vi, ViUInt16 degree, ViJobId jobId) {
  return SessionObject(vi)->viTerminate(degree, jobId);
}

ViStatus viWaitOnEvent(CoreSessionRecord* vi, ViEventType type, ViUInt32 timeout,
                       ViEventType* outType, ViEvent* outContext) {
  return SessionObject(vi)->viWaitOnEvent(type, timeout, outType, outContext);
}

ViStatus viWrite(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count, ViUInt32* written) {
  return SessionObject(vi)->viWrite(buffer, count, written);
}

ViStatus viRead(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViUInt32* read) {
  return SessionObject(vi)->viRead(buffer, count, read);
}

ViStatus viReadAsync(CoreSessionRecord* vi, ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  return SessionObject(vi)->viReadAsync(buffer, count, jobId);
}

ViStatus viWriteAsync(CoreSessionRecord* vi, const ViByte* buffer, ViUInt32 count, ViJobId* jobId) {
  return SessionObject(vi)->viWriteAsync(buffer, count, jobId);
}

ViStatus viAssertTrigger(CoreSessionRecord* vi, ViUInt16 protocol) {
  return SessionObject(vi)->viAssertTrigger(protocol);
}

ViStatus viReadSTB(CoreSessionRecord* vi, ViUInt16* status) {
  return SessionObject(vi)->viReadSTB(status);
}

ViStatus viClear(CoreSessionRecord* vi) {
  return SessionObject(vi)->viClear();
}

ViStatus viSetBuf(CoreSessionRecord* vi, ViUInt16 mask, ViUInt32 size) {
  return SessionObject(vi)->viSetBuf(mask, size);
}

ViStatus viFlush(CoreSessionRecord* vi, ViUInt16 mask) {
  return SessionObject(vi)->viFlush(mask);
}

ViStatus viEnableEvent(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism,
                       ViEventFilter context) {
  return SessionObject(vi)->viEnableEvent(type, mechanism, context);
}

ViStatus viDisableEvent(CoreSessionRecord* vi, ViEventType type, ViUInt16 mechanism) {
  return SessionObject(vi)->viDisableEvent(type, mechanism);
}

}  // namespace entry
