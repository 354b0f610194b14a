// A serial line has no status byte, trigger line or device clear.  Under the
// 488.2 strings protocol they are the common commands sent as text; viClear
// also empties every buffer of the port and sends a break in any protocol.
#include <cstdlib>
#include <string>

#include "config/config_records.h"
#include "frame/vcore.h"
#include "port/port_entry.h"
#include "port/serial_port.h"
#include "session/port_operations.h"
#include "session/transfer.h"

namespace {

// The commands carry their own line feed.
constexpr ViByte kStatusQuery[] = "*STB?\n";
constexpr ViByte kTrigger[] = "*TRG\n";
constexpr ViByte kClearStatus[] = "*CLS\n";

template <ViUInt32 N>
ViStatus SendCommand(PortEntry& port, const SessionIoSettings& settings,
                     const ViByte (&command)[N]) {
  return session::Write(port, settings, command, N - 1, nullptr, 1);
}

bool UsesStrings(const SessionIoSettings& settings) {
  return settings.ioProtocol == VI_PROT_4882_STRS;
}

// Under the default protocol nothing tells a user why the request is
// refused; the reason names the setting that allows it.
ViStatus RefusedWithoutStrings(const char* request) {
  const std::string reason =
      std::string(request) +
      ", which needs VI_ATTR_IO_PROT = VI_PROT_4882_STRS (4; in PyVISA, io_protocol = 4)";
  vcoreNoteReason(VI_ERROR_INV_SETUP, reason.c_str());
  return VI_ERROR_INV_SETUP;
}

// The reply is read up to its line feed, whatever termination the session
// itself uses.
SessionIoSettings ReplySettings(const SessionIoSettings& settings) {
  SessionIoSettings reply = settings;
  reply.termCharEnabled = 1;
  reply.termChar = '\n';
  return reply;
}

// A decimal number after optional white space and sign, taken modulo 2^16
// as an unsigned short conversion does; false when there is none.
bool ParseNumber(const char* text, ViUInt16* number) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return false;
  *number = static_cast<ViUInt16>(value);
  return true;
}

}  // namespace

ViStatus session::AssertTrigger(PortEntry& port, const SessionIoSettings& settings) {
  if (!UsesStrings(settings)) return RefusedWithoutStrings("a trigger is sent as *TRG");
  return SendCommand(port, settings, kTrigger);
}

ViStatus session::ReadStatusByte(PortEntry& port, const SessionIoSettings& settings,
                                 ViUInt16* status) {
  if (!UsesStrings(settings)) {
    return RefusedWithoutStrings("the status byte is read by asking *STB?");
  }
  const ViStatus sent = SendCommand(port, settings, kStatusQuery);
  if (sent < VI_SUCCESS) return sent;
  const ViStatus flushed = session::DrainOutput(port, settings.budget);
  if (flushed < VI_SUCCESS) return flushed;

  char reply[6] = {};
  const ViStatus read = session::Read(port, ReplySettings(settings),
                                      reinterpret_cast<ViByte*>(reply), sizeof reply - 1, nullptr);
  if (read < VI_SUCCESS) return read;
  ViUInt16 number = 0;
  if (!ParseNumber(reply, &number)) return VI_ERROR_INV_PROT;
  *status = number & 0xFF;
  return VI_SUCCESS;
}

// "ClearSendsCLS" is read at every clear, so a change of the configuration
// holds for sessions already open.
ViStatus session::Clear(PortEntry& port, const SessionIoSettings& settings) {
  const ViStatus flushed =
      session::Flush(port, VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD, settings.budget);
  if (flushed < VI_SUCCESS) return flushed;
  const ViStatus broke = port.Line().SendBreak(*port.Device(), settings.breakLength);
  if (broke < VI_SUCCESS || !UsesStrings(settings)) return broke;
  ViUInt16 sendsClearStatus = 0;
  ReadRsrcU16("ClearSendsCLS", 0, &sendsClearStatus);
  if (sendsClearStatus == 0) return broke;
  const ViStatus sent = SendCommand(port, settings, kClearStatus);
  if (sent < VI_SUCCESS) return sent;
  return session::DrainOutput(port, settings.budget);
}
