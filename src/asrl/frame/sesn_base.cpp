#include "frame/sesn_base.h"

SesnBase::~SesnBase() = default;

ViStatus SesnBase::LookupAttribute(const char*, ViUInt16*, ViUInt16*, ViUInt32*, void*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viClose() {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viGetAttribute(ViAttr, void*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viSetAttribute(ViAttr, ViAttrState) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viTerminate(ViUInt16, ViJobId) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viWaitOnEvent(ViEventType, ViUInt32, ViEventType*, ViEvent*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viWrite(const ViByte*, ViUInt32, ViUInt32*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viRead(ViByte*, ViUInt32, ViUInt32*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viReadAsync(ViByte*, ViUInt32, ViJobId*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viWriteAsync(const ViByte*, ViUInt32, ViJobId*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viAssertTrigger(ViUInt16) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viReadSTB(ViUInt16*) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viClear() {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viSetBuf(ViUInt16, ViUInt32) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viFlush(ViUInt16) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viEnableEvent(ViEventType, ViUInt16, ViEventFilter) {
  return VI_ERROR_NSUP_OPER;
}
ViStatus SesnBase::viDisableEvent(ViEventType, ViUInt16) {
  return VI_ERROR_NSUP_OPER;
}
