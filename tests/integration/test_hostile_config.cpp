// The library with a configuration path that names no configuration file (a
// device that never ends, a FIFO nobody writes): the resource manager opens
// without hanging or aborting, and a port the registry maps still answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "child_process.h"
#include "test_env.h"
#include "visa.h"

namespace {

enum Step { kAnswered = 0, kNoResourceManager, kNotOpened, kNoAnswer };

int QueryThroughTheLibrary(const std::string& configuration) {
  setenv("TESSEL_CONF", configuration.c_str(), 1);
  ViSession rm = VI_NULL;
  ViSession vi = VI_NULL;
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) return kNoResourceManager;
  if (viOpen(rm, "ASRL3::INSTR", VI_NULL, 0, &vi) != VI_SUCCESS) return kNotOpened;
  ViUInt32 count = 0;
  char reply[64] = {};
  if (viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count) != VI_SUCCESS ||
      viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply, &count) != VI_SUCCESS ||
      std::string(reply, count) != "Tessel,SIM-DMM,0,1.0\n") {
    return kNoAnswer;
  }
  viClose(rm);
  return kAnswered;
}

TEST(HostileConfiguration, TheResourceManagerOpensAndAMappedPortAnswers) {
  testenv::WriteFile(testenv::RegistryPath(),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessel\\Ports]\n\"COM3\"=\"sim:scpi\"\n");
  const std::string fifo = testenv::Dir() + "/visa-fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& configuration :
       {std::string("/dev/zero"), std::string("/dev/urandom"), fifo}) {
    SCOPED_TRACE(configuration);
    // In a child: a hang or an abort ends it, not the tests.
    const testenv::ChildOutput child = testenv::RunCapturingStderr(
        [&]() noexcept { return QueryThroughTheLibrary(configuration); });
    EXPECT_EQ(child.exitCode, kAnswered) << "-1: hung or ended by a signal";
    EXPECT_NE(child.standardError.find(configuration + ": not a regular file, ignored"),
              std::string::npos)
        << child.standardError;
  }
}

}  // namespace
