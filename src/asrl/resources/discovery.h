// The resource search: the serial resources present on the system, each
// under its name ASRLn::INSTR, matched against the application's expression
// by the core.
#ifndef TESSEL_ASRL_RESOURCES_DISCOVERY_H
#define TESSEL_ASRL_RESOURCES_DISCOVERY_H

#include <string>
#include <vector>

#include "plugin_abi.h"

// The names of the present serial resources, after bringing the
// configuration in step with the ports; VI_ERROR_RSRC_NFOUND when there is
// none, or when the expression plainly asks for another interface (then no
// port is looked at).
ViStatus ListCandidateNames(const char* expression, std::vector<std::string>& names);

// Resolves attribute names for the core's attribute matching through the
// session object of the record.
ViStatus FindAttributeCallback(CoreSessionRecord* session, const char* name, ViUInt16* found,
                               ViUInt16* typeCode, ViUInt32* attrId, void* unused);

#endif  // TESSEL_ASRL_RESOURCES_DISCOVERY_H
