// tessel: the command-line face of the library.
//
//   tessel demo [RESOURCE]   without a resource: talks to the built-in
//                            simulated instrument on a private port mapping;
//                            with one: to that instrument.  Prints the
//                            library, its plug-ins, and the answers to a few
//                            IEEE 488.2 queries.
//   tessel query RESOURCE TEXT
//                            writes TEXT and a line feed, prints the reply.
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "visa.h"

namespace {

// The port the demo maps to the simulated instrument.
constexpr const char* kDemoResource = "ASRL42::INSTR";
constexpr const char* kDemoOverlay =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM42\"=\"sim:scpi\"\n";

int Fail(const char* what, ViSession vi, ViStatus status) {
  char text[256] = "";
  viStatusDesc(vi, status, text);
  std::fprintf(stderr, "tessel: %s: %s (0x%08X)\n", what, text, static_cast<unsigned>(status));
  return 1;
}

// The paths of the shared objects loaded into this process, without the
// "bin/../lib" detours of the run paths they were found through.
std::set<std::string> LoadedObjects() {
  std::set<std::string> objects;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        if (info->dlpi_name && *info->dlpi_name) {
          static_cast<std::set<std::string>*>(found)->insert(
              std::filesystem::path(info->dlpi_name).lexically_normal().string());
        }
        return 0;
      },
      &objects);
  return objects;
}

// The library's maker and version, and the modules it loaded (its plug-ins
// and what they need) since `before` was taken.
void PrintLibrary(ViSession rm, const std::set<std::string>& before) {
  ViUInt32 version = 0;
  char maker[256] = "";
  viGetAttribute(rm, VI_ATTR_RSRC_IMPL_VERSION, &version);
  viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, maker);
  std::printf("%s VISA library %u.%u.%u\n", maker, version >> 20, (version >> 8) & 0xFFF,
              version & 0xFF);
  for (const std::string& object : LoadedObjects()) {
    if (!before.contains(object)) std::printf("loaded %s\n", object.c_str());
  }
}

// Writes `command` and a line feed, reads one reply up to its line feed.
ViStatus Query(ViSession vi, const std::string& command, std::string& reply) {
  const std::string line = command + "\n";
  ViUInt32 count = 0;
  ViStatus status = viWrite(vi, reinterpret_cast<const ViByte*>(line.data()),
                            static_cast<ViUInt32>(line.size()), &count);
  if (status < VI_SUCCESS) return status;
  char buffer[4096];
  status = viRead(vi, reinterpret_cast<ViByte*>(buffer), sizeof buffer, &count);
  if (status < VI_SUCCESS) return status;
  reply.assign(buffer, count);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return status;
}

ViStatus OpenInstrument(ViSession rm, const char* resource, ViSession& vi) {
  ViStatus status = viOpen(rm, resource, VI_NULL, 2000, &vi);
  if (status < VI_SUCCESS) return status;
  viSetAttribute(vi, VI_ATTR_TERMCHAR, '\n');
  viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
  viSetAttribute(vi, VI_ATTR_TMO_VALUE, 2000);
  return VI_SUCCESS;
}

// Points the library at a registry overlay in directory that maps the demo
// port to the simulated instrument, and at a configuration file there that
// does not exist, so every setting has its default.
bool UseDemoMapping(const std::string& directory) {
  const std::string overlay = directory + "/registry.txt";
  FILE* file = std::fopen(overlay.c_str(), "w");
  if (!file) return false;
  std::fputs(kDemoOverlay, file);
  std::fclose(file);
  setenv("TESSEL_REGISTRY", overlay.c_str(), 1);
  setenv("TESSEL_CONF", (directory + "/visa.ini").c_str(), 1);
  return true;
}

// A private configuration for the built-in instrument, so the demo neither
// needs nor touches the user's own files.  Removed again when the demo ends.
class DemoMapping {
 public:
  ~DemoMapping() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored_);
  }
  bool Install() {
    char directory[] = "/tmp/tessel-demo-XXXXXX";
    if (!mkdtemp(directory)) return false;
    directory_ = directory;
    return UseDemoMapping(directory_);
  }

 private:
  std::string directory_;
  std::error_code ignored_;
};

int Demo(const char* resource) {
  DemoMapping mapping;
  if (!resource) {
    if (!mapping.Install()) {
      std::perror("tessel: preparing the demo mapping");
      return 1;
    }
    resource = kDemoResource;
  }
  const std::set<std::string> before = LoadedObjects();
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS) return Fail("opening the resource manager", rm, status);
  PrintLibrary(rm, before);
  if ((status = OpenInstrument(rm, resource, vi)) < VI_SUCCESS) {
    return Fail(resource, rm, status);
  }
  std::printf("opened %s\n", resource);
  for (const char* command : {"*IDN?", "MEAS:VOLT?", "*STB?"}) {
    std::string reply;
    if ((status = Query(vi, command, reply)) < VI_SUCCESS) return Fail(command, vi, status);
    std::printf("%-11s -> %s\n", command, reply.c_str());
  }
  viClose(vi);
  viClose(rm);
  return 0;
}

int QueryOnce(const char* resource, const char* command) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS) return Fail("opening the resource manager", rm, status);
  if ((status = OpenInstrument(rm, resource, vi)) < VI_SUCCESS) return Fail(resource, rm, status);
  std::string reply;
  if ((status = Query(vi, command, reply)) < VI_SUCCESS) return Fail(command, vi, status);
  std::printf("%s\n", reply.c_str());
  viClose(rm);
  return 0;
}

constexpr const char* kUsage =
    "usage: tessel demo [RESOURCE]\n"
    "       tessel query RESOURCE TEXT\n"
    "       tessel --help\n"
    "\n"
    "  demo [RESOURCE]   without RESOURCE: queries the built-in simulated instrument;\n"
    "                    with it: the same queries to that instrument\n"
    "  query RESOURCE TEXT\n"
    "                    writes TEXT and a line feed, prints the reply\n"
    "\n"
    "RESOURCE is a VISA resource name such as ASRL1::INSTR.  See tessel(1).\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "demo";
  if (command == "demo" && argc <= 3) return Demo(argc == 3 ? argv[2] : nullptr);
  if (command == "query" && argc == 4) return QueryOnce(argv[2], argv[3]);
  if ((command == "--help" || command == "-h") && argc == 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
