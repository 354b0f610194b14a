// A small IEEE 488.2 instrument, the logic behind the sim:scpi peer: bytes the
// controller sends go in, the instrument's answers come out.  It knows nothing
// of devices or threads; the simulated port feeds it what the plug-in writes
// and delivers its answers as received bytes.
//
// Messages end with "\n" (a "\r" before it is ignored); one message may hold
// several commands separated by ";".  Headers compare ignoring letter case and
// accept the short or the long form of each node (MEAS or MEASURE).
//
//   *IDN?             "Tessel,SIM-DMM,0,1.0"
//   *STB?             the status byte as decimal
//   *ESR?             the standard event status register as decimal, then cleared
//   *OPC?             "1"
//   *TRG              counts a trigger and sets StatusTriggered
//   *CLS              clears the event register, the error queue and StatusTriggered
//   *RST              back to the power-on readings and trigger count (status kept)
//   MEASure:VOLTage[:DC]?, MEASure:CURRent[:DC]?, READ?   a reading, "%+.6E"
//   DATA? [n]         a definite-length block of n bytes (default 100, at most
//                     DataMaxBytes) holding 0, 1, 2, ... modulo 256
//   SYSTem:ERRor[:NEXT]?  the oldest error as  code,"text"  or  0,"No error"
// Every answer ends with "\n".  An unknown header queues -113 and a bad
// parameter -224; both set the command-error bit of the event register.  A
// message longer than MessageMaxBytes is dropped whole with error -223.
#ifndef TESSEL_WIN32_SIM_SCPI_INSTRUMENT_H
#define TESSEL_WIN32_SIM_SCPI_INSTRUMENT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace w32sim {

class ScpiInstrument {
 public:
  // Status byte bits.
  static constexpr std::uint8_t StatusTriggered = 0x01;     // a *TRG since *CLS
  static constexpr std::uint8_t StatusErrorQueue = 0x04;    // error queue not empty
  static constexpr std::uint8_t StatusEventSummary = 0x20;  // event register not zero
  // Event status register bits.
  static constexpr std::uint8_t EventCommandError = 0x20;

  static constexpr std::size_t MessageMaxBytes = 4096;
  static constexpr std::size_t DataMaxBytes = 1000000;
  static constexpr std::size_t ErrorQueueMax = 10;

  // Takes bytes as the controller sent them (any split) and returns the
  // answers to the messages they completed.
  std::string Receive(std::string_view bytes);

  std::uint8_t StatusByte() const;
  unsigned TriggerCount() const { return triggers_; }

 private:
  void Execute(std::string_view message, std::string& out);
  void ExecuteCommand(std::string_view command, std::string& out);
  void PushError(int code, const char* text);
  std::string Reading(double base);
  std::string NextError();

  std::string pending_;
  bool overflowed_ = false;
  std::deque<std::string> errors_;
  std::uint8_t events_ = 0;
  bool triggered_ = false;
  unsigned triggers_ = 0;
  unsigned readings_ = 0;
};

}  // namespace w32sim

#endif  // TESSEL_WIN32_SIM_SCPI_INSTRUMENT_H
