// Kernel objects: handles, events, threads, priorities, the version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "system_test_api.h"
#include "w32.h"
#include "waiting.h"

using namespace w32;

namespace {

// Closes a handle at scope exit.
struct Handle {
  HANDLE value;
  explicit Handle(HANDLE h) : value(h) {}
  ~Handle() {
    if (value != nullptr) CloseHandle(value);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

TEST(Handles, ClosedMadeUpAndWrongKindHandlesAreInvalid) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));

  for (HANDLE bad : {event, reinterpret_cast<HANDLE>(0x12345), INVALID_HANDLE_VALUE,
                     static_cast<HANDLE>(nullptr)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }

  // A thread handle is no event, and an event no thread.
  Handle thread(CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr));
  Handle other(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(thread.value));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ResumeThread(other.value), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ResumeThread(thread.value), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.value, 5000), WAIT_OBJECT_0);
}

TEST(Events, ManualResetStaysSignalledAutoResetReleasesOneWait) {
  Handle manual(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  Handle automatic(CreateEventA(nullptr, FALSE, FALSE, "named"));
  EXPECT_EQ(WaitForSingleObject(manual.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual.value, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual.value));
  EXPECT_EQ(WaitForSingleObject(manual.value, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic.value, 20), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(automatic.value));
  EXPECT_EQ(WaitForSingleObject(automatic.value, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic.value, 0), WAIT_TIMEOUT);
}

TEST(Events, SetFromAnotherThreadEndsAnInfiniteWait) {
  Handle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::thread setter([&] {
    testenv::Pause(std::chrono::milliseconds(20));
    SetEvent(event.value);
  });
  EXPECT_EQ(WaitForSingleObject(event.value, INFINITE), WAIT_OBJECT_0);
  setter.join();
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResumeAndSignalsItsEnd) {
  static std::atomic<int> runs{0};
  static int seven = 7;
  runs = 0;
  DWORD id = 0;
  Handle thread(CreateThread(
      nullptr, 0, [](LPVOID arg) -> DWORD { return runs += *static_cast<int*>(arg), 0; }, &seven,
      CREATE_SUSPENDED, &id));
  ASSERT_NE(thread.value, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(thread.value, 50), WAIT_TIMEOUT);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(ResumeThread(thread.value), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.value, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(runs, 7);
  EXPECT_EQ(ResumeThread(thread.value), 0u);
}

TEST(Threads, PrioritiesAreRecordedEvenWhenTheSystemRefusesThem) {
  Handle thread(CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, CREATE_SUSPENDED, nullptr));
  for (int priority : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_IDLE,
                       THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(thread.value, priority));
    EXPECT_EQ(GetThreadPriority(thread.value), priority);
  }
  EXPECT_FALSE(SetThreadPriority(thread.value, 7));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x777)), THREAD_PRIORITY_ERROR_RETURN);

  ResumeThread(thread.value);
  EXPECT_EQ(WaitForSingleObject(thread.value, 5000), WAIT_OBJECT_0);
}

TEST(Version, ReportsAnNtVersionAndChecksTheRecordSize) {
  OSVERSIONINFOA info{};
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GE(info.dwMajorVersion, 6u);
}

TEST(Version, TestsCanSetTheVersionReported) {
  OSVERSIONINFOA nt4{};
  nt4.dwOSVersionInfoSize = 1;  // not the caller's to set
  nt4.dwMajorVersion = 4;
  nt4.dwBuildNumber = 1381;
  nt4.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(nt4.szCSDVersion, 'x', sizeof nt4.szCSDVersion);
  w32test::SetSystemVersion(nt4);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwOSVersionInfoSize, sizeof info);
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 1381u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(std::string(info.szCSDVersion), std::string(sizeof info.szCSDVersion - 1, 'x'));
  w32test::ResetSystemVersion();
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_GE(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.szCSDVersion[0], '\0');
}

}  // namespace
