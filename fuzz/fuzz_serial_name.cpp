// Any resource name against a configuration with records of every kind: a
// documented status, a port in range on success, and no overrun.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/resource_name.h"
#include "frame/plugin_state.h"
#include "frame/vcore.h"

namespace {

SharedPortTable table;
VcoreServiceTable services;
std::string scratch;

const char* const kRecords =
    "[ASRL-RSRC-ALIAS]\nNumOfResources = 6\n"
    "Name0 = \"ASRL7::INSTR\"\nSystemName0 = \"COM3\"\n"
    "Name1 = \"ASRL5::INSTR\"\nSystemName1 = \"COM9\"\nEnabled1 = 0\n"
    "Name2 = \"ASRL12::INSTR\"\nSystemName2 = \"COM20\"\n"
    "SystemName3 = \"COM30\"\n"
    "Name4 = \"GPIB0::INSTR\"\nSystemName4 = \"COM31\"\n"
    "Name5 = \"COM40\"\n";

void RemoveScratch() {
  std::filesystem::remove_all(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/tessel-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) __builtin_trap();
  scratch = dir;
  std::atexit(RemoveScratch);
  const std::string conf = scratch + "/visa.ini";
  std::FILE* file = std::fopen(conf.c_str(), "wb");
  std::fputs(kRecords, file);
  std::fclose(file);
  setenv("TESSEL_CONF", conf.c_str(), 1);
  services = *tesselCoreServices();
  BindCoreServices(&services);
  sharedPorts = &table;
  RefreshSlots();  // one thread: no semaphore to publish under
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The name is a C string: a NUL byte ends it.
  const std::string name(reinterpret_cast<const char*>(data), size);
  ViUInt16 type = 0;
  ViUInt16 number = 0;
  char rsrcClass[256], expanded[256], alias[256];
  const ViStatus status = ParseSerialName(name.c_str(), &type, &number, rsrcClass, expanded, alias);
  switch (status) {
    case VI_SUCCESS:
      if (type != VI_INTF_ASRL || number < 1 || number > kMaxPort) __builtin_trap();
      break;
    case VI_ERROR_RSRC_NFOUND:
    case VI_ERROR_INV_RSRC_NAME:
    case VI_ERROR_INTF_NUM_NCONFIG:
      break;
    default:
      __builtin_trap();
  }
  return 0;
}
