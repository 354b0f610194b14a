#include <cstdio>

#include "platform/port_platform.h"
#include "platform/registry_values.h"

namespace {

constexpr const char* kPortsKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports\\";

// The text of the port's value ("COM1:"), up to its first NUL; empty when
// the key or the value cannot be read.
void ReadPortDefaultsText(const char* portName, char text[256]) {
  text[0] = '\0';
  w32::HKEY key = nullptr;
  if (w32::RegOpenKeyExA(w32::HKEY_LOCAL_MACHINE, kPortsKey, 0,
                         w32::KEY_QUERY_VALUE | w32::KEY_ENUMERATE_SUB_KEYS,
                         &key) != w32::ERROR_SUCCESS) {
    return;
  }
  char valueName[300];
  std::snprintf(valueName, sizeof valueName, "%s:", portName);
  ReadRegistryText(key, valueName, text);
  w32::RegCloseKey(key);
}

struct DefaultsText {
  int baud = 0;
  char parity = 'n';
  int dataBits = 0;
  float stopBits = 1.0f;
  char flow = 'n';
};

// The flow letter may be left out.
bool ParseDefaultsText(const char* text, DefaultsText* fields) {
  if (text[0] == '\0') return false;
  if (std::sscanf(text, "%d,%c,%d,%f,%c", &fields->baud, &fields->parity, &fields->dataBits,
                  &fields->stopBits, &fields->flow) == 5) {
    return true;
  }
  fields->flow = 'n';
  return std::sscanf(text, "%d,%c,%d,%f", &fields->baud, &fields->parity, &fields->dataBits,
                     &fields->stopBits) == 4;
}

ViUInt16 ParityFromLetter(char letter) {
  switch (letter) {
    case 'e':
      return VI_ASRL_PAR_EVEN;
    case 'o':
      return VI_ASRL_PAR_ODD;
    case 'm':
      return VI_ASRL_PAR_MARK;
    case 's':
      return VI_ASRL_PAR_SPACE;
    default:
      return VI_ASRL_PAR_NONE;
  }
}

ViUInt16 StopBitsFromNumber(float stopBits) {
  if (stopBits == 1.5f) return VI_ASRL_STOP_ONE5;
  if (stopBits == 2.0f) return VI_ASRL_STOP_TWO;
  return VI_ASRL_STOP_ONE;
}

ViUInt16 FlowFromLetter(char letter) {
  switch (letter) {
    case 'x':
      return VI_ASRL_FLOW_XON_XOFF;
    case 'p':
      return VI_ASRL_FLOW_RTS_CTS;
    default:
      return VI_ASRL_FLOW_NONE;
  }
}

}  // namespace

// "baud,parity,data bits,stop bits[,flow]"; anything unreadable gives the
// fixed defaults.
ViStatus Win32PortPlatform::GetDefaultLineSettings(const char* portName, ViUInt32* baud,
                                                   ViUInt16* dataBits, ViUInt16* stopBits,
                                                   ViUInt16* parity, ViUInt16* flowControl) {
  char text[256];
  ReadPortDefaultsText(portName, text);
  DefaultsText fields;
  if (!ParseDefaultsText(text, &fields)) {
    return PortPlatform::GetDefaultLineSettings(portName, baud, dataBits, stopBits, parity,
                                                flowControl);
  }
  *baud = static_cast<ViUInt32>(fields.baud);
  if (ValidateBaud(*baud) < VI_SUCCESS) *baud = 9600;
  *dataBits = static_cast<ViUInt16>(fields.dataBits);
  if (ValidateDataBits(*dataBits) < VI_SUCCESS) *dataBits = 8;
  *stopBits = StopBitsFromNumber(fields.stopBits);
  *parity = ParityFromLetter(fields.parity);
  *flowControl = FlowFromLetter(fields.flow);
  return VI_SUCCESS;
}
