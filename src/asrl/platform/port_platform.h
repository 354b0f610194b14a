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

#include <string>
#include <vector>

#include "platform/device_setup_library.h"
#include "platform/found_port.h"
#include "visa.h"
#include "w32.h"

// The one translation of system error codes into VISA statuses.  Only the
// low 16 bits of the code count.  When `error` is the calling thread's last
// error, the system's reason for it goes to the core with the status.
ViStatus MapWin32Error(w32::DWORD error);
// Hands the system's reason for the calling thread's last error, `error`,
// to the core as the reason for `status`; returns status.
ViStatus WithSystemReason(ViStatus status, w32::DWORD error);
// The system's reason for the calling thread's last error, or "".
std::string LastSystemReason();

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

  // The device file that port portNumber under the system name
  // configuredName opens (the one BuildDevicePath names), its links
  // resolved, so that the names of one device give one path; flags as
  // w32::GetDeviceFilePath takes them.  Nothing is opened.  The system's
  // error, ERROR_SUCCESS when there is such a file.
  w32::DWORD DeviceFileOf(ViUInt16 portNumber, const char* configuredName, w32::DWORD flags,
                          std::string& path);

  // Brings the configuration's serial resource records in step with the
  // ports present: every present port that no record covers gets a record
  // and an alias.  portNumbers (empty) receives the sorted numbers of the
  // present resources; the status is the failure of the search for ports
  // only when nothing is listed.  The caller holds plugInSemaphore and has
  // just rescanned the slots.
  virtual ViStatus SyncResources(std::vector<ViUInt16>& portNumbers);
  // Finds the ports by opening COM1..COM256 and LPT1..LPT4, passing over
  // the system names of disabled records.
  virtual ViStatus ProbePorts(FoundPortList& foundPorts);
  // The system's own list of its ports; VI_ERROR_NSUP_OPER when it has none
  // to give, and the ports are to be probed instead.
  virtual ViStatus EnumerateSystemPorts(FoundPortList& foundPorts);
  // Fills the hardwareId of the found ports whose adapters say who they
  // are; the others keep "".  false when the system cannot tell, and no
  // port's "" says that it is no known adapter.
  virtual bool ReadHardwareIds(FoundPortList& foundPorts);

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
  // The serial and parallel device maps of the registry.
  ViStatus EnumerateSystemPorts(FoundPortList& foundPorts) override;
  // USB vendor, product and serial number from the ports' hardware keys.
  bool ReadHardwareIds(FoundPortList& foundPorts) override;

  // What the system knows of the hardware of the port deviceName (COM3):
  // whether it is on a recognised board, whether it is an RS-485 port
  // (interfaceKind and isBoardPort are only ever raised), and a description
  // (256 bytes) such as "COM3 - Communications Port".  VI_ERROR_RSRC_NFOUND
  // when no source knows the port.
  ViStatus IdentifyHardware(const char* deviceName, ViUInt16* found, ViUInt32* interfaceKind,
                            ViUInt32* isBoardPort, char* description);
  ViStatus SearchDeviceSetup(const char* deviceName, ViUInt16* found, ViUInt32* interfaceKind,
                             ViUInt32* isBoardPort, char* description);
  ViStatus SearchDriverParameters(const char* keyPath, const char* deviceName, ViUInt16* found,
                                  ViUInt32* interfaceKind, ViUInt32* isBoardPort,
                                  char* description);

 private:
  DeviceSetupLibrary deviceSetup;
  ViUInt32 versionKnown = 0;
  ViUInt32 isWinNT4 = 0;
};

// "Communications Port (COM1)" becomes "COM1 - Communications Port": the
// port's tag taken out of the display name, which follows the port's name.
void FormatDescription(const char* deviceName, char* description);

#endif  // TESSEL_ASRL_PLATFORM_PORT_PLATFORM_H
