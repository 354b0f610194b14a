// USB serial adapters hold received bytes for up to 16 ms before they pass
// them on, unless their driver is asked for low latency.  The request is
// made where the driver knows it and quietly left out where it does not (a
// pty, a driver without serial information, a refusal for want of rights).
#ifndef TESSEL_WIN32_POSIX_LOW_LATENCY_H
#define TESSEL_WIN32_POSIX_LOW_LATENCY_H

#include <linux/serial.h>

namespace w32::posix {

// The two driver requests the low-latency request is made of, so that a test
// can stand in for a driver: each returns 0, or -1 with errno set.
struct SerialInfoRequests {
  int (*get)(int fd, serial_struct* info);
  int (*set)(int fd, const serial_struct* info);
};

// Puts `requests` in the place of TIOCGSERIAL and TIOCSSERIAL on the
// terminal (null: back to those) for every port opened afterwards; returns
// what was in place.
const SerialInfoRequests* ReplaceSerialInfoRequests(const SerialInfoRequests* requests);

// What the low-latency request found and did.
struct LowLatency {
  bool inEffect = false;  // the driver passes received bytes on at once
  bool turnedOn = false;  // because of this request: it was off before
};

// Asks the driver of the terminal on fd for low latency (ASYNC_LOW_LATENCY),
// leaving its other serial settings as they are.  Leaves errno as it was.
LowLatency RequestLowLatency(int fd);

// Turns low latency off again, for a port that turned it on and is the last
// to use the terminal, so that the driver is left as it was found.  Best
// effort; leaves errno as it was.
void ReleaseLowLatency(int fd);

}  // namespace w32::posix

#endif  // TESSEL_WIN32_POSIX_LOW_LATENCY_H
