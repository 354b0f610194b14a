// What every transfer of a session keeps track of: its time-out, the END bit
// and data mask of the port's character size, and the caller's count.
#ifndef TESSEL_ASRL_SESSION_TRANSFER_H
#define TESSEL_ASRL_SESSION_TRANSFER_H

#include "frame/vcore.h"
#include "resources/session_io_settings.h"
#include "visa.h"

// The time-out of one transfer, measured from its start, and whether the
// call it belongs to was aborted.  Elapsed time is the unsigned difference of
// two tick counts, so a wrap of the counter does no harm; VI_TMO_INFINITE
// never expires.
struct TransferTimeout {
  explicit TransferTimeout(ViUInt32 timeout, AbortToken callAbort = {})
      : timeoutMs(timeout), startMs(vcoreGetTickMs()), abort(callAbort) {}

  bool Aborted() const { return abort.Requested(); }
  bool Expired() const { return timeoutMs != VI_TMO_INFINITE && Elapsed() >= timeoutMs; }
  // What is left, as the device takes it: VI_TMO_INFINITE for no limit.
  ViUInt32 Remaining() const {
    if (timeoutMs == VI_TMO_INFINITE) return VI_TMO_INFINITE;
    const ViUInt32 elapsed = Elapsed();
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
  }

  ViUInt32 timeoutMs;
  ViUInt32 startMs;
  AbortToken abort;

 private:
  ViUInt32 Elapsed() const { return vcoreGetTickMs() - startMs; }
};

// The highest data bit of a character of dataBits (5..8) bits: it marks END
// in last-bit mode.
inline ViByte EndBitOf(ViUInt8 dataBits) {
  return static_cast<ViByte>(1u << (dataBits - 1));
}
// The bits a character of dataBits bits carries.
inline ViByte DataMaskOf(ViUInt8 dataBits) {
  return static_cast<ViByte>(0xFFu >> (8 - dataBits));
}

// The caller's count location may be missing; the count then goes nowhere.
inline void StoreCount(ViUInt32* countLocation, ViUInt32 count) {
  if (countLocation) *countLocation = count;
}

#endif  // TESSEL_ASRL_SESSION_TRANSFER_H
