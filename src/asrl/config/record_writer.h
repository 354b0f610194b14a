// Adding a port's records to the configuration file: the resource record at
// a given index and, unless an alias already covers the port, an alias
// record.  Called by the port synchronisation, under plugInSemaphore, which
// serialises the configuration writes of all processes.
#ifndef TESSEL_ASRL_CONFIG_RECORD_WRITER_H
#define TESSEL_ASRL_CONFIG_RECORD_WRITER_H

#include "visa.h"

void WriteResourceRecord(const char* name, const char* systemName, ViUInt16 enabled,
                         ViUInt16 isStatic, ViUInt32 baud, ViUInt16 dataBits, ViUInt16 stopBits,
                         ViUInt16 parity, ViUInt16 flowControl, ViUInt16 index);

#endif  // TESSEL_ASRL_CONFIG_RECORD_WRITER_H
