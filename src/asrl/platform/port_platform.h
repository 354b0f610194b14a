// The process-wide platform object through which the plug-in reaches the
// system's serial ports: the validators of line settings, the naming of
// ports and their device paths, opening and closing devices, and the
// system's default line settings of a port.
//
// Three layers: PortPlatform holds the rules that hold on every system,
// StdPortPlatform the communications-port conventions (COMn, the \\.\ device
// namespace, the file interface), Win32PortPlatform what needs the registry.
// The plug-in always creates a Win32PortPlatform.
#ifndef TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H
#define TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H

#include "visa.h"
#include "w32.h"

// The one translation of system error codes into VISA statuses.  Only the
// low 16 bits of the code count.
ViStatus MapWin32Error(w32::DWORD error);

class PortPlatform {
 public:
  virtual ~PortPlatform() = default;

  virtual ViStatus ValidateDataBits(ViUInt16 dataBits);
  virtual ViStatus ValidateInputQueueSize(ViUInt32 size);
  virtual ViStatus ValidateOutputQueueSize(ViUInt32 size);
  // Writes the system's name of port portNumber into dst.
  virtual ViStatus FormatPortName(ViUInt16 portNumber, char* dst);
  // Opens the port's device for reading and writing, exclusively and for
  // overlapped requests.  devicePath (may be null) receives the path opened.
  // Nothing is written on failure.
  virtual ViStatus OpenDevice(ViUInt16 portNumber, const char* configuredName, w32::HANDLE* handle,
                              char* devicePath) = 0;
  virtual ViStatus CloseDevice(w32::HANDLE handle) = 0;
  virtual ViStatus ValidateBaud(ViUInt32 baud) = 0;
  virtual ViStatus ValidateParity(ViUInt16 parity) = 0;
  virtual ViStatus ValidateStopBits(ViUInt16 stopBits) = 0;
  // The path to open (dst has room for 512 bytes).  A configured name wins
  // over the port number.
  virtual ViStatus BuildDevicePath(ViUInt16 portNumber, const char* configuredName, char* dst) = 0;
  // The port's default line settings in the VISA encodings; never fails.
  virtual ViStatus GetDefaultLineSettings(const char* portName, ViUInt32* baud, ViUInt16* dataBits,
                                          ViUInt16* stopBits, ViUInt16* parity,
                                          ViUInt16* flowControl);
  // Reads the port number out of a system port name; *portNumber is left
  // alone on failure.
  virtual ViStatus ParsePortName(const char* name, ViUInt16* portNumber);

  ViStatus constructStatus = VI_SUCCESS;
  ViUInt16 writeTimeoutGranularity = 0;  // ms; the device's per-write time-out
};

class StdPortPlatform : public PortPlatform {
 public:
  StdPortPlatform();

  ViStatus FormatPortName(ViUInt16 portNumber, char* dst) override;
  ViStatus OpenDevice(ViUInt16 portNumber, const char* configuredName, w32::HANDLE* handle,
                      char* devicePath) override;
  ViStatus CloseDevice(w32::HANDLE handle) override;
  ViStatus ValidateBaud(ViUInt32 baud) override;
  ViStatus ValidateParity(ViUInt16 parity) override;
  ViStatus ValidateStopBits(ViUInt16 stopBits) override;
  ViStatus BuildDevicePath(ViUInt16 portNumber, const char* configuredName, char* dst) override;
  ViStatus ParsePortName(const char* name, ViUInt16* portNumber) override;
};

class Win32PortPlatform : public StdPortPlatform {
 public:
  // The per-port defaults of the system's Ports key ("COM1:" = "9600,n,8,1").
  ViStatus GetDefaultLineSettings(const char* portName, ViUInt32* baud, ViUInt16* dataBits,
                                  ViUInt16* stopBits, ViUInt16* parity,
                                  ViUInt16* flowControl) override;
};

#endif  // TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H
