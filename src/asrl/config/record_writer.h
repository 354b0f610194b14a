// Adding a port's records to the configuration file: the resource record at
// a given index and, unless an alias already covers the port, an alias
// record.  Called by the port synchronisation, under plugInSemaphore, which
// serialises the searches of all processes; each write also holds the
// configuration file's lock (config/config_lock.h), which keeps it apart from
// the edits of the tool and of processes with another runtime directory.
// A write that cannot get the lock within a second writes nothing.
#ifndef TESSEL_ASRL_CONFIG_RECORD_WRITER_H
#define TESSEL_ASRL_CONFIG_RECORD_WRITER_H

#include "visa.h"

// hardwareId, when not empty, is the identity of the adapter the port is on
// ("USB\VID_0403&PID_6001\A600XYZ"), kept as the record's "HardwareId" so
// that the record follows the adapter wherever it is plugged in.  A system
// name with a single quote in it gets no alias, which could not hold it.
// Nothing is written when a record holds the index by now (another edit added
// it since the search read the record count).  true when the record is in
// the file.
bool WriteResourceRecord(const char* name, const char* systemName, ViUInt16 enabled,
                         ViUInt16 isStatic, ViUInt32 baud, ViUInt16 dataBits, ViUInt16 stopBits,
                         ViUInt16 parity, ViUInt16 flowControl, ViUInt16 index,
                         const char* hardwareId = "");

// Gives the record at `index`, the record of the adapter `hardwareId`, the
// system name the adapter has now; nothing is written when the record at the
// index is no longer the adapter's.  true when the file holds it.
bool WriteRecordSystemName(ViUInt16 index, const char* systemName, const char* hardwareId);

#endif  // TESSEL_ASRL_CONFIG_RECORD_WRITER_H
