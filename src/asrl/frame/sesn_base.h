// The base of the plug-in's session objects: every operation answers that
// it is not supported, so a derived session overrides only what it does.
#ifndef TESSEL_ASRL_FRAME_SESN_BASE_H
#define TESSEL_ASRL_FRAME_SESN_BASE_H

#include "plugin_abi.h"

class SesnBase {
 public:
  virtual ~SesnBase();

  virtual ViStatus LookupAttribute(const char* name, ViUInt16* found, ViUInt16* typeCode,
                                   ViUInt32* attrId, void* unused);
  virtual ViStatus viClose();
  virtual ViStatus viGetAttribute(ViAttr attribute, void* value);
  virtual ViStatus viSetAttribute(ViAttr attribute, ViAttrState value);
  virtual ViStatus viTerminate(ViUInt16 degree, ViJobId jobId);
  virtual ViStatus viWaitOnEvent(ViEventType type, ViUInt32 timeout, ViEventType* outType,
                                 ViEvent* outContext);
  virtual ViStatus viWrite(const ViByte* buffer, ViUInt32 count, ViUInt32* written);
  virtual ViStatus viRead(ViByte* buffer, ViUInt32 count, ViUInt32* read);
  virtual ViStatus viReadAsync(ViByte* buffer, ViUInt32 count, ViJobId* jobId);
  virtual ViStatus viWriteAsync(const ViByte* buffer, ViUInt32 count, ViJobId* jobId);
  virtual ViStatus viAssertTrigger(ViUInt16 protocol);
  virtual ViStatus viReadSTB(ViUInt16* status);
  virtual ViStatus viClear();
  virtual ViStatus viSetBuf(ViUInt16 mask, ViUInt32 size);
  virtual ViStatus viFlush(ViUInt16 mask);
  virtual ViStatus viEnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context);
  virtual ViStatus viDisableEvent(ViEventType type, ViUInt16 mechanism);
};

#endif  // TESSEL_ASRL_FRAME_SESN_BASE_H
