// The operations of GPIB, VXI, USB and register-based resources.  No serial
// resource has them: a session answers that the operation is not supported,
// anything else that it is no session.
#include "api_guard.h"
#include "session_route.h"

namespace {

// The shared body of the status-returning functions below. It passes the caller's name on to
// ApiCall, so the result is recorded under the public function and not under this helper. No
// CallScope is taken, since the session is only looked up and not used.
ViStatus Unsupported(const char* function, ViObject vi) {
  return core::ApiCall(function, vi, [&]() -> ViStatus {
    return core::FindInstrument(vi) ? VI_ERROR_NSUP_OPER : core::NotAnInstrument(vi);
  });
}

}  // namespace

extern "C" {

ViStatus viGpibCommand(ViSession vi, ViConstBuf, ViUInt32, ViPUInt32 retCnt) {
  // Cleared before the handle is looked at, so the count is zero whatever the status turns out to
  // be. A null retCnt is allowed.
  if (retCnt) *retCnt = 0;
  // __func__ names the function it is written in, here viGpibCommand. It must therefore stay in
  // each body; moved into Unsupported it would give that name for every call.
  return Unsupported(__func__, vi);
}
// The unnamed parameters here and below are not judged: a mode that would be invalid elsewhere
// gets the same answer as a valid one.
ViStatus viGpibControlATN(ViSession vi, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viGpibControlREN(ViSession vi, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viGpibPassControl(ViSession vi, ViUInt16, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viGpibSendIFC(ViSession vi) {
  return Unsupported(__func__, vi);
}
// The last parameter is an output that is left as it was, so its content means nothing after the
// call.
ViStatus viVxiCommandQuery(ViSession vi, ViUInt16, ViUInt32, ViPUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viAssertUtilSignal(ViSession vi, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viUnmapTrigger(ViSession vi, ViInt16, ViInt16) {
  return Unsupported(__func__, vi);
}
// The buffer is not written, and the count of zero tells the client so. The count is 16 bits wide
// here, not 32 as in viGpibCommand.
ViStatus viUsbControlIn(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViPBuf,
                        ViPUInt16 retCnt) {
  if (retCnt) *retCnt = 0;
  return Unsupported(__func__, vi);
}
// Unlike viUsbControlIn, this has no count to clear.
ViStatus viUsbControlOut(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf) {
  return Unsupported(__func__, vi);
}

// The register reads leave the client's variable untouched: it keeps the value it had before, so
// only the status tells that nothing was read.
ViStatus viIn8(ViSession vi, ViUInt16, ViBusAddress, ViPUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viIn16(ViSession vi, ViUInt16, ViBusAddress, ViPUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viIn32(ViSession vi, ViUInt16, ViBusAddress, ViPUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viIn64(ViSession vi, ViUInt16, ViBusAddress, ViPUInt64) {
  return Unsupported(__func__, vi);
}
// The value to write is dropped, and the space and the address are not checked.
ViStatus viOut8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viOut64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64) {
  return Unsupported(__func__, vi);
}
// The Ex forms differ from the plain ones in taking a ViBusAddress64. They need names of their own
// because functions with C linkage cannot be overloaded.
ViStatus viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt64) {
  return Unsupported(__func__, vi);
}
ViStatus viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64) {
  return Unsupported(__func__, vi);
}

// For the block moves, neither the length nor the array is looked at, so a null array or a length
// of zero changes nothing in the answer. The arrays of the viMoveIn functions are not filled.
ViStatus viMoveIn8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) {
  return Unsupported(__func__, vi);
}
ViStatus viMove(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16,
                ViBusSize) {
  return Unsupported(__func__, vi);
}
// No job is started and the job id is not written. The client must not wait for a job under
// whatever the variable held before.
ViStatus viMoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress,
                     ViUInt16, ViBusSize, ViPJobId) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64,
                  ViUInt16, ViBusSize) {
  return Unsupported(__func__, vi);
}
ViStatus viMoveAsyncEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64,
                       ViUInt16, ViBusSize, ViPJobId) {
  return Unsupported(__func__, vi);
}

// The window address is set to null even when the handle is bad, so a client that goes on after
// the error does not hold a stray pointer. The address parameter itself may be null.
ViStatus viMapAddress(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr,
                      ViPAddr address) {
  if (address) *address = nullptr;
  return Unsupported(__func__, vi);
}
ViStatus viMapAddressEx(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViBoolean, ViAddr,
                        ViPAddr address) {
  if (address) *address = nullptr;
  return Unsupported(__func__, vi);
}
// A client that unmaps after a failed map gets the error again, not a success.
ViStatus viUnmapAddress(ViSession vi) {
  return Unsupported(__func__, vi);
}
// The offset output is not written, so the client must look at the status before it passes that
// variable on to viMemFree.
ViStatus viMemAlloc(ViSession vi, ViBusSize, ViPBusAddress) {
  return Unsupported(__func__, vi);
}
ViStatus viMemAllocEx(ViSession vi, ViBusSize, ViPBusAddress64) {
  return Unsupported(__func__, vi);
}
ViStatus viMemFree(ViSession vi, ViBusAddress) {
  return Unsupported(__func__, vi);
}
ViStatus viMemFreeEx(ViSession vi, ViBusAddress64) {
  return Unsupported(__func__, vi);
}

// No window is ever mapped, so there is no address these could use.
void viPeek8(ViSession, ViAddr, ViPUInt8) {}
// A peek returns no status, and the client's variable simply keeps its old value.
void viPeek16(ViSession, ViAddr, ViPUInt16) {}
void viPeek32(ViSession, ViAddr, ViPUInt32) {}
void viPeek64(ViSession, ViAddr, ViPUInt64) {}
// The pokes drop their value without a sign. Like the peeks they do not go through ApiCall, so no
// status is recorded for them either.
void viPoke8(ViSession, ViAddr, ViUInt8) {}
void viPoke16(ViSession, ViAddr, ViUInt16) {}
void viPoke32(ViSession, ViAddr, ViUInt32) {}
void viPoke64(ViSession, ViAddr, ViUInt64) {}

}  // extern "C"
