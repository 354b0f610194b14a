// The configuration file's records as the plug-in reads them, through the
// core.  The resource section holds one record per serial resource, its keys
// numbered by record index (Name0, SystemName0, ...); the alias section pairs
// a system port name with a resource name.  A key the file lacks gives its
// default.
#ifndef TESSEL_ASRL_CONFIG_CONFIG_RECORDS_H
#define TESSEL_ASRL_CONFIG_CONFIG_RECORDS_H

#include <string>

#include "visa.h"

extern const char* const resourceSection;  // "ASRL-RSRC-ALIAS"
extern const char* const aliasSection;     // "ALIASES"

// Reads of the resource section of configFilePath.  The core's status is not
// looked at: a failed read gives the default.
void ReadRsrcU16(const char* key, ViUInt16 defaultValue, ViUInt16* value);
void ReadRsrcIndexedStr(const char* key, ViUInt16 index, const char* defaultValue, char value[256]);
void ReadRsrcIndexedU16(const char* key, ViUInt16 index, ViUInt16 defaultValue, ViUInt16* value);

// How many records a walk of the resource section looks at: "NumOfResources",
// but no further than the records the file holds, so a count far larger
// than the records present costs nothing.
ViUInt16 RecordsToRead();

// The resource name that stands for port `port`: ASRLn::INSTR.
std::string CanonicalRsrcName(ViUInt16 port);

// The system name of the port's record.  VI_ERROR_INV_PARAMETER for a port
// outside 1 to 256; VI_ERROR_RSRC_NFOUND when the port has no record or the
// record the shared table names for it is no longer the port's.  Nothing is
// written on failure.
ViStatus GetConfiguredSystemName(ViUInt16 port, char name[256]);

// The line settings of the port's record, with the same failures.
ViStatus GetConfiguredLineSettings(ViUInt16 port, ViUInt32* baud, ViUInt16* dataBits,
                                   ViUInt16* stopBits, ViUInt16* parity, ViUInt16* flowControl);

#endif  // TESSEL_ASRL_CONFIG_CONFIG_RECORDS_H
