// What CreateFileA file names open: simulated devices, port mappings, the
// COMn/LPTn defaults and paths, and names that must open nothing.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "posix/device_namespace.h"
#include "registry_test_api.h"
#include "test_env.h"

namespace w32::posix {
// Lets a failed comparison print the target readably. gtest finds it by argument-dependent lookup,
// so it has to stay in the namespace of DeviceTarget. MappedSim("loopback", "COM2") prints as "sim
// loopback as port COM2 (mapped)".
void PrintTo(const DeviceTarget& target, std::ostream* out) {
  *out << (target.kind == DeviceTarget::Kind::Simulated ? "sim " : "path ") << target.name;
  if (!target.port.empty()) *out << " as port " << target.port;
  if (target.mapped) *out << " (mapped)";
}
}  // namespace w32::posix

namespace {

using w32::posix::DeviceTarget;
using w32::posix::ResolveDeviceName;

constexpr const char* kPorts = "HKLM\\SOFTWARE\\Tessel\\Ports";

// Leaves the port and the mapped mark at their defaults, so an expected value made here stands for
// a name resolved without the registry. MappedPath and MappedSim set the mark.
std::optional<DeviceTarget> Path(std::string path) {
  return DeviceTarget{DeviceTarget::Kind::Path, std::move(path)};
}
std::optional<DeviceTarget> Sim(std::string name) {
  return DeviceTarget{DeviceTarget::Kind::Simulated, std::move(name)};
}
// What a mapping value names.  `port`: the port name a "sim:" mapping is under.
std::optional<DeviceTarget> MappedPath(std::string path) {
  return DeviceTarget{DeviceTarget::Kind::Path, std::move(path), {}, true};
}
std::optional<DeviceTarget> MappedSim(std::string name, std::string port) {
  return DeviceTarget{DeviceTarget::Kind::Simulated, std::move(name), std::move(port), true};
}

struct Case {
  std::string fileName;
  std::optional<DeviceTarget> expected;
};

// Checks every case even after one fails, as EXPECT_EQ does not end the test. An expected
// std::nullopt means that the name must resolve to nothing.
void ExpectResolves(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileName);
    EXPECT_EQ(ResolveDeviceName(c.fileName), c.expected) << "file name " << c.fileName;
  }
}

// COMn and LPTn count from 1 and the device files from 0, so COM12 gives ttyS11. The largest
// number taken is 2^64 - 1, which gives ttyS18446744073709551614; one more is no longer a port
// number and falls back to a plain name under /dev. Without the prefix a single digit from 1 to 9
// is the limit, so COM10 resolves to nothing.
TEST(DeviceNamespace, DefaultsWithoutMappings) {
  ExpectResolves({
      {R"(\\.\COM1)", Path("/dev/ttyS0")},
      {R"(\\.\com12)", Path("/dev/ttyS11")},
      {R"(\\.\LPT2)", Path("/dev/lp1")},
      {R"(\\.\COM18446744073709551615)", Path("/dev/ttyS18446744073709551614")},
      // Not port numbers: the name is a name under /dev.
      {R"(\\.\COM0)", Path("/dev/COM0")},
      {R"(\\.\COM01)", Path("/dev/COM01")},
      {R"(\\.\COM+1)", Path("/dev/COM+1")},
      {R"(\\.\COM-1)", Path("/dev/COM-1")},
      {R"(\\.\COM1x)", Path("/dev/COM1x")},
      {R"(\\.\COM)", Path("/dev/COM")},
      {R"(\\.\COM18446744073709551616)", Path("/dev/COM18446744073709551616")},
      {R"(\\.\ttyUSB0)", Path("/dev/ttyUSB0")},
      {R"(\\.\serial/by-id/usb-FTDI_x-if00)", Path("/dev/serial/by-id/usb-FTDI_x-if00")},
      {R"(\\.\/tmp/some tty)", Path("/tmp/some tty")},
      {R"(\\.\..x/y..)", Path("/dev/..x/y..")},
      // The DOS device names need no prefix; nothing else does without one.
      {"COM3", Path("/dev/ttyS2")},
      {"lpt9", Path("/dev/lp8")},
      {"COM10", std::nullopt},
      {"COM0", std::nullopt},
      {"ttyUSB0", std::nullopt},
      {"/dev/ttyS0", std::nullopt},
      {"", std::nullopt},
      {R"(\\.\)", std::nullopt},
      {R"(\\?\COM1)", std::nullopt},
  });
}

// A ".." component is refused even where the path would stay inside /dev, as in a/.., while names
// that merely contain dots, such as ..x, pass in the test above. The last two names give their
// length explicitly: built from the bare literal, the string would end at the zero byte, and the
// second would be a plain COM1, which resolves.
TEST(DeviceNamespace, NamesThatWouldLeaveDevAreRefused) {
  ExpectResolves({
      {R"(\\.\..)", std::nullopt},
      {R"(\\.\../etc/passwd)", std::nullopt},
      {R"(\\.\serial/../../etc/passwd)", std::nullopt},
      {R"(\\.\a/..)", std::nullopt},
      {std::string("\\\\.\\ttyS0\0/../../x", 19), std::nullopt},
      {std::string("\\\\.\\COM1\0", 9), std::nullopt},
  });
}

// No length limit may cut a name short, since a shortened name could open another device. The 5000
// nines also overflow a port number, so they have to come back as a name, whole.
TEST(DeviceNamespace, LongNamesResolveWhole) {
  const std::string name(100000, 'x');
  ExpectResolves(
      {{"\\\\.\\" + name, Path("/dev/" + name)},
       {"\\\\.\\COM" + std::string(5000, '9'), Path("/dev/COM" + std::string(5000, '9'))}});
}

// Value names and the "sim:" prefix match in any case, and a relative path such as pts/3 is put
// under /dev. The port of a simulated device keeps the caller's spelling: bench, though the value
// is called Bench. "COM1:" with its colon is a different value and must not disturb the mapping of
// COM1.
TEST(DeviceNamespace, MappingsComeBeforeDefaults) {
  w32test::SetRegistryValue(kPorts, "COM1", "/dev/ttyUSB0");
  w32test::SetRegistryValue(kPorts, "COM2", "sim:loopback");
  w32test::SetRegistryValue(kPorts, "Bench", "SIM:scpi");
  w32test::SetRegistryValue(kPorts, "Pty", "pts/3");
  w32test::SetRegistryValue(kPorts, "COM1:", "9600,n,8,1");
  ExpectResolves({
      {R"(\\.\COM1)", MappedPath("/dev/ttyUSB0")},
      {R"(\\.\com1)", MappedPath("/dev/ttyUSB0")},
      {"COM1", MappedPath("/dev/ttyUSB0")},
      {R"(\\.\COM2)", MappedSim("loopback", "COM2")},
      {R"(\\.\bench)", MappedSim("scpi", "bench")},
      {R"(\\.\Pty)", MappedPath("/dev/pts/3")},
      {R"(\\.\COM3)", Path("/dev/ttyS2")},
  });
}

// A mapping that is a number, has no device name, is empty or leaves /dev makes the name fail. It
// must not fall back to the default, which would open /dev/ttyS0 for COM1 despite the mapping.
TEST(DeviceNamespace, UnusableMappingsRefuseTheName) {
  w32test::SetRegistryValue(kPorts, "COM1", w32::DWORD{5});
  w32test::SetRegistryValue(kPorts, "COM2", "sim:");
  w32test::SetRegistryValue(kPorts, "COM3", "");
  w32test::SetRegistryValue(kPorts, "COM4", "../../etc/passwd");
  ExpectResolves({
      {R"(\\.\COM1)", std::nullopt},
      {R"(\\.\COM2)", std::nullopt},
      {R"(\\.\COM3)", std::nullopt},
      {R"(\\.\COM4)", std::nullopt},
  });
}

// Each lookup has to see the file as it is now, within one process. Emptying the file brings back
// the default, so no earlier mapping may linger.
TEST(DeviceNamespace, MappingsFromTheOverlayFileFollowItsEdits) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM1\"=\"/dev/ttyUSB1\"\n");
  EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), MappedPath("/dev/ttyUSB1"));
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM1\"=\"sim:scpi\"\n");
  EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), MappedSim("scpi", "COM1"));
  testenv::WriteFile(testenv::RegistryPath(), "");
  EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), Path("/dev/ttyS0"));
}

class SimulatedNames : public testing::Test {
 protected:
  static bool Registered(std::string_view name) { return name == "COM1" || name == "bench"; }
  void SetUp() override { w32::posix::SetSimulatedDeviceLookup(Registered); }
  // The lookup is set through a free function and outlives the fixture object, so it is removed
  // here to keep later tests from finding COM1 simulated.
  void TearDown() override { w32::posix::SetSimulatedDeviceLookup(nullptr); }
};

TEST_F(SimulatedNames, RegisteredDevicesComeFirst) {
  w32test::SetRegistryValue(kPorts, "COM1", "/dev/ttyUSB0");
  ExpectResolves({
      {R"(\\.\COM1)", Sim("COM1")},
      {"COM1", Sim("COM1")},
      {R"(\\.\bench)", Sim("bench")},
      {R"(\\.\COM2)", Path("/dev/ttyS1")},
  });
  // With the lookup gone the same name reaches its mapping, which shows that the registered device
  // had hidden it.
  w32::posix::SetSimulatedDeviceLookup(nullptr);
  EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), MappedPath("/dev/ttyUSB0"));
}

}  // namespace
