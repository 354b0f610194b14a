// Serial resource names: ASRLn::INSTR for ports 1 to 256, and the system's
// port names COMn, which the configuration's records map to the resource
// that stands for the port.  The configuration scan mirrors those records
// into the shared port table, whose slot states the parser consults.
#ifndef TESSEL_ASRL_CONFIG_RESOURCE_NAME_H
#define TESSEL_ASRL_CONFIG_RESOURCE_NAME_H

#include "plugin_abi.h"

// Parses a resource name: interface type and number always; class, expanded
// name and alias where a location is given (a COMn name that no record
// mentions gives type and number only).  VI_ERROR_RSRC_NFOUND when the name
// is not a serial resource at all or its port is out of range (a number too
// large for 16 bits, or negative, counts as out of range), VI_ERROR_INV_RSRC_NAME
// when it is malformed, VI_ERROR_INTF_NUM_NCONFIG when its port's record is
// disabled.
ViStatus ParseSerialName(const char* name, ViUInt16* intfType, ViUInt16* intfNum, char* rsrcClass,
                         char* expandedName, char* alias);

// Brings every port's slot in step with the configuration's enabled and
// disabled resource records (a port without one has "no record").  The scan
// is built aside and written to the shared table in one step under
// plugInSemaphore, which the caller must not hold.
void ScanConfiguration();

// The same scan, written to the shared table by a caller that holds
// plugInSemaphore already, so that what it reads next is this scan.
void RefreshSlots();

// The resource name of the first record whose system name is `systemName`.
ViStatus FindNameBySystemName(const char* systemName, char resourceName[256]);

// 1 when some record's resource name parses to port `port`, else 0.
ViUInt16 IsPortInConfiguration(ViUInt16 port);

// The same parse after a fresh scan of the configuration, which it also
// publishes to the shared table: the resource manager's parse answers from
// the file as it is now.
ViStatus ParseSerialNameRescanned(const char* name, ViUInt16* intfType, ViUInt16* intfNum,
                                  char* rsrcClass, char* expandedName, char* alias);

#endif  // TESSEL_ASRL_CONFIG_RESOURCE_NAME_H
