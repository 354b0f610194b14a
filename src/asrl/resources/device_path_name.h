// Resource names that carry a device path, as Linux users name their ports:
// ASRL/dev/ttyUSB0::INSTR, ASRL/dev/serial/by-id/usb-FTDI_...-if00-port0::INSTR.
//
// Such a name stands for the port whose open reaches that device, told by
// the device file's real path, so a by-id link and the kernel's name are one
// port: the port whose record names the device, or whose COMn reaches it
// without a record.  When no port does, the search runs (it writes the
// records of the ports present); when still none does, the path gets a
// record of its own, under the first free number, as the search makes
// records.  So a session opened by path shares the port, its locks and its
// slot of the shared table with every other name of the device.
#ifndef TESSEL_ASRL_RESOURCES_DEVICE_PATH_NAME_H
#define TESSEL_ASRL_RESOURCES_DEVICE_PATH_NAME_H

#include "visa.h"

// Whether the name has the form: "ASRL" (any letter case) and a '/'.
bool IsDevicePathName(const char* name);

// Parses a name of the form as ParseSerialName parses ASRLn::INSTR, giving
// the port's canonical name as the expanded name.  VI_ERROR_INV_RSRC_NAME
// when the class is not INSTR or the path cannot be a record's system name
// (longer than 236 characters, or with control characters or a quote);
// VI_ERROR_RSRC_NFOUND, with the system's reason, when the path names no
// device a port may open; VI_ERROR_TMO when the plug-in's semaphore stays
// held.  The caller does not hold plugInSemaphore.
ViStatus ParseDevicePathName(const char* name, ViUInt16* intfType, ViUInt16* intfNum,
                             char* rsrcClass, char* expandedName, char* alias);

#endif  // TESSEL_ASRL_RESOURCES_DEVICE_PATH_NAME_H
