// tessel: the command-line face of the library.
//
//   tessel demo      the library's version and the operation tables its
//                    plug-ins registered
#include <cstdio>
#include <cstring>

#include "op_tables.h"
#include "plugins.h"
#include "visa.h"

namespace {

int Fail(const char* what, ViSession rm, ViStatus status) {
  char text[256] = "";
  viStatusDesc(rm, status, text);
  std::fprintf(stderr, "tessel: %s: %s (0x%08X)\n", what, text, static_cast<unsigned>(status));
  return 1;
}

void PrintVersion(ViSession rm) {
  ViUInt32 version = 0;
  char maker[256] = "";
  viGetAttribute(rm, VI_ATTR_RSRC_IMPL_VERSION, &version);
  viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, maker);
  std::printf("%s VISA library %u.%u.%u\n", maker, version >> 20, (version >> 8) & 0xFFF,
              version & 0xFF);
}

void PrintTables() {
  for (const std::string& module : core::LoadedPlugins())
    std::printf("plug-in %s\n", module.c_str());
  for (const core::OpTable* table : core::RegisteredOpTables()) {
    std::printf("operation table \"%s\" (version 0x%X), %zu entries:\n", table->name.c_str(),
                table->version, table->entries.size());
    for (const auto& [name, function] : table->entries) std::printf("  %s\n", name.c_str());
  }
}

int Demo() {
  ViSession rm = VI_NULL;
  const ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS) return Fail("opening the resource manager", rm, status);
  PrintVersion(rm);
  PrintTables();
  viClose(rm);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "demo";
  if (std::strcmp(command, "demo") == 0) return Demo();
  std::fprintf(stderr, "usage: tessel demo\n");
  return 2;
}
