// The registry functions over the hive the overlay file and the test API
// build: opening, queries, enumeration, buffer sizes, re-reading the file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_api.h"
#include "test_env.h"
#include "w32.h"

namespace {

using namespace w32;

constexpr LONG kOk = ERROR_SUCCESS;

const char* const kOverlay = R"(# Ports of the bench
[HKEY_LOCAL_MACHINE\SOFTWARE\Tessel\Ports]
"COM1"="sim:loopback"
  "Retries" = dword:0000000a
"Blob"=hex:01,02,ff
"List"=multi:"a","bc"
"Escaped"="say \"hi\" at C:\\x"
"Home"=expand:"%HOME%"
@="the default"
[HKLM\SOFTWARE\Tessel\Ports\Zeta]
[hklm\software\tessel\ports\alpha]
"Empty"=""
[HKEY_LOCAL_MACHINE\SOFTWARE\Tessel\Ports\Beta]
)";

void WriteOverlay(const std::string& text) {
  testenv::WriteFile(testenv::RegistryPath(), text);
}

HKEY Open(const char* subKey, HKEY base = HKEY_LOCAL_MACHINE) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(base, subKey, 0, KEY_READ, &key), kOk) << subKey;
  return key;
}

struct Data {
  DWORD type;
  std::vector<BYTE> bytes;
  bool operator==(const Data&) const = default;
};

Data Bytes(DWORD type, std::string_view text) {
  return {type, {text.begin(), text.end()}};
}

std::optional<Data> Query(HKEY key, const char* name) {
  DWORD type = REG_NONE, size = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != kOk) return std::nullopt;
  Data data{type, std::vector<BYTE>(size)};
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, data.bytes.data(), &size), kOk);
  EXPECT_EQ(size, data.bytes.size());
  return data;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == kOk; ++i) names.push_back(name);
  return names;
}

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  DWORD size = sizeof name;
  for (DWORD i = 0; RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) == kOk;
       ++i, size = sizeof name) {
    EXPECT_EQ(size, std::string(name).size());
    names.push_back(name);
  }
  return names;
}

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    WriteOverlay(kOverlay);
    ports_ = Open("SOFTWARE\\Tessel\\Ports");
  }
  void TearDown() override { RegCloseKey(ports_); }
  HKEY ports_ = nullptr;
};

TEST_F(Registry, ValuesOfEveryTypeReadBack) {
  const std::pair<const char*, Data> cases[] = {
      {"COM1", Bytes(REG_SZ, {"sim:loopback\0", 13})},
      {"Retries", {REG_DWORD, {10, 0, 0, 0}}},
      {"Blob", {REG_BINARY, {1, 2, 0xff}}},
      {"List", Bytes(REG_MULTI_SZ, {"a\0bc\0\0", 6})},
      {"Escaped", Bytes(REG_SZ, {"say \"hi\" at C:\\x\0", 17})},
      {"Home", Bytes(REG_EXPAND_SZ, {"%HOME%\0", 7})},
      {"", Bytes(REG_SZ, {"the default\0", 12})},
  };
  for (const auto& [name, data] : cases) EXPECT_EQ(Query(ports_, name), data) << name;
  EXPECT_EQ(Query(ports_, nullptr), cases[6].second);
  EXPECT_EQ(Query(ports_, "Missing"), std::nullopt);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(ports_, "Missing", nullptr, nullptr, nullptr, &size),
            LONG(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, NamesIgnoreLetterCase) {
  HKEY key = Open("software\\TESSEL\\ports\\ALPHA");
  EXPECT_EQ(Query(key, "empty"), Bytes(REG_SZ, {"\0", 1}));
  EXPECT_EQ(Query(ports_, "com1"), Query(ports_, "COM1"));
  // The spelling first met is kept.
  EXPECT_EQ(SubkeyNames(ports_), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
  RegCloseKey(key);
}

TEST_F(Registry, OpeningAndClosing) {
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", 0, KEY_READ, &key),
            LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
            LONG(ERROR_INVALID_PARAMETER));
  // Relative to an open key, empty components skipped, and the key itself.
  HKEY zeta = Open("Zeta", ports_);
  HKEY again = Open("\\Tessel\\\\Ports\\", Open("SOFTWARE"));
  HKEY same = Open(nullptr, ports_);
  EXPECT_EQ(Query(again, "COM1"), Query(same, "COM1"));
  for (HKEY open : {zeta, again, same}) EXPECT_EQ(RegCloseKey(open), kOk);
  // Closed and made-up handles are refused everywhere.
  for (HKEY bad : {zeta, reinterpret_cast<HKEY>(0x1234), HKEY{}}) {
    char name[16];
    DWORD size = sizeof name;
    EXPECT_EQ(RegCloseKey(bad), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegOpenKeyExA(bad, "", 0, KEY_READ, &key), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegEnumKeyA(bad, 0, name, size), LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegEnumValueA(bad, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegQueryValueExA(bad, "", nullptr, nullptr, nullptr, nullptr),
              LONG(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), kOk);
  // Keys share the handle table with kernel objects: an event is no key.
  const HKEY event = reinterpret_cast<HKEY>(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(RegOpenKeyExA(event, "", 0, KEY_READ, &key), LONG(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegCloseKey(event), LONG(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(event)) << "a refused RegCloseKey leaves the handle open";
}

TEST_F(Registry, EnumerationInOrderThenNoMoreItems) {
  EXPECT_EQ(SubkeyNames(ports_), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
  EXPECT_EQ(ValueNames(ports_),
            (std::vector<std::string>{"COM1", "Retries", "Blob", "List", "Escaped", "Home", ""}));
  char name[16];
  DWORD nameSize = sizeof name, type = 0;
  BYTE data[4];
  DWORD dataSize = sizeof data;
  EXPECT_EQ(RegEnumKeyA(ports_, 3, name, sizeof name), LONG(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegEnumValueA(ports_, 7, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_NO_MORE_ITEMS));
  ASSERT_EQ(RegEnumValueA(ports_, 1, name, &nameSize, nullptr, &type, data, &dataSize), kOk);
  EXPECT_EQ(std::string(name), "Retries");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(dataSize, 4u);
  EXPECT_EQ(data[0], 10);
}

TEST_F(Registry, TooSmallBuffersReportTheSizeNeeded) {
  BYTE data[13];
  DWORD size = 12, type = 0;
  EXPECT_EQ(RegQueryValueExA(ports_, "COM1", nullptr, &type, data, &size), LONG(ERROR_MORE_DATA));
  EXPECT_EQ(size, 13u);  // "sim:loopback" and its NUL
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(RegQueryValueExA(ports_, "COM1", nullptr, nullptr, data, &size), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "sim:loopback");
  EXPECT_EQ(RegQueryValueExA(ports_, "COM1", nullptr, nullptr, data, nullptr),
            LONG(ERROR_INVALID_PARAMETER));

  char name[8];
  EXPECT_EQ(RegEnumKeyA(ports_, 0, name, 5), LONG(ERROR_MORE_DATA));  // "alpha" needs 6
  EXPECT_EQ(RegEnumKeyA(ports_, 0, name, 6), kOk);

  DWORD nameSize = 7, dataSize = 1;
  EXPECT_EQ(RegEnumValueA(ports_, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_MORE_DATA));
  EXPECT_EQ(nameSize, 8u);  // "Retries" and its NUL
  EXPECT_EQ(RegEnumValueA(ports_, 1, name, &nameSize, nullptr, nullptr, data, &dataSize),
            LONG(ERROR_MORE_DATA));
  EXPECT_EQ(dataSize, 4u);
  EXPECT_EQ(std::string(name), "Retries");
}

TEST_F(Registry, QueryInfoKeyCountsAndLongest) {
  DWORD subKeys = 0, maxSubKeyLen = 0, maxClassLen = 9, values = 0, maxNameLen = 0, maxValueLen = 0,
        security = 9, classSize = 4;
  char className[4] = "xyz";
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyA(ports_, className, &classSize, nullptr, &subKeys, &maxSubKeyLen,
                             &maxClassLen, &values, &maxNameLen, &maxValueLen, &security, &written),
            kOk);
  EXPECT_EQ(std::string(className), "");
  EXPECT_EQ(classSize, 0u);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSubKeyLen, 5u);  // "alpha"
  EXPECT_EQ(maxClassLen, 0u);
  EXPECT_EQ(values, 7u);
  EXPECT_EQ(maxNameLen, 7u);    // "Escaped", "Retries"
  EXPECT_EQ(maxValueLen, 17u);  // "say \"hi\" at C:\\x" and its NUL
  EXPECT_EQ(security, 0u);
  EXPECT_GT(written.dwHighDateTime, 0x01d00000u);  // after 2014
  // Every out pointer may be null; reserved must be.
  EXPECT_EQ(RegQueryInfoKeyA(ports_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            kOk);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryInfoKeyA(ports_, nullptr, nullptr, &reserved, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            LONG(ERROR_INVALID_PARAMETER));
}

TEST(RegistryOverlay, EditsAreSeenThroughOpenHandles) {
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000001\n[HKLM\\A\\B]\n");
  HKEY a = Open("A");
  HKEY b = Open("A\\B");
  EXPECT_EQ(Query(a, "N"), (Data{REG_DWORD, {1, 0, 0, 0}}));
  // Same size, written at once: timestamps alone cannot tell.
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000002\n[HKLM\\A\\C]\n");
  EXPECT_EQ(Query(a, "N"), (Data{REG_DWORD, {2, 0, 0, 0}}));
  EXPECT_EQ(SubkeyNames(a), std::vector<std::string>{"C"});
  EXPECT_EQ(RegQueryValueExA(b, "", nullptr, nullptr, nullptr, nullptr), LONG(ERROR_KEY_DELETED));
  std::remove(testenv::RegistryPath().c_str());
  EXPECT_EQ(RegEnumKeyA(a, 0, nullptr, 0), LONG(ERROR_INVALID_PARAMETER));
  char name[8];
  EXPECT_EQ(RegEnumKeyA(a, 0, name, sizeof name), LONG(ERROR_KEY_DELETED));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(a);
  RegCloseKey(b);
}

// A read sequence looks at the file at its first call only; its end, not an
// inner one's, makes its thread see an edit again.  Other threads see it at
// once.
TEST(RegistryOverlay, AReadSequenceSeesEditsFromItsEnd) {
  const auto number = [](BYTE n) { return Data{REG_DWORD, {n, 0, 0, 0}}; };
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000001\n");
  HKEY a = Open("A");
  RegBeginReadSequence();
  EXPECT_EQ(Query(a, "N"), number(1));
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000002\n[HKLM\\B]\n");
  RegBeginReadSequence();
  RegEndReadSequence();
  EXPECT_EQ(Query(a, "N"), number(1));
  HKEY b = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "B", 0, KEY_READ, &b), LONG(ERROR_FILE_NOT_FOUND));
  std::optional<Data> seenElsewhere;
  std::thread([&] { seenElsewhere = Query(a, "N"); }).join();
  EXPECT_EQ(seenElsewhere, number(2));
  RegEndReadSequence();
  EXPECT_EQ(Query(a, "N"), number(2));
  // The first call of a sequence reads the file; an end without a
  // beginning does not shorten the next sequence.
  RegEndReadSequence();
  RegBeginReadSequence();
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000003\n");
  EXPECT_EQ(Query(a, "N"), number(3));
  WriteOverlay("[HKLM\\A]\n\"N\"=dword:00000004\n");
  EXPECT_EQ(Query(a, "N"), number(3));
  RegEndReadSequence();
  EXPECT_EQ(Query(a, "N"), number(4));
  RegCloseKey(a);
}

// A value defined again, also in a later section of the same key spelt
// otherwise, keeps its first place and spelling and takes the last data.
TEST(RegistryOverlay, AValueDefinedAgainKeepsItsPlaceAndTakesTheLastData) {
  WriteOverlay(
      "[HKLM\\A]\n\"First\"=\"1\"\n\"Second\"=\"2\"\n[HKLM\\B]\n\"Other\"=\"x\"\n"
      "[hklm\\a]\n\"FIRST\"=dword:00000003\n\"Third\"=\"4\"\n\"second\"=\"5\"\n");
  HKEY a = Open("A");
  EXPECT_EQ(ValueNames(a), (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(Query(a, "first"), (Data{REG_DWORD, {3, 0, 0, 0}}));
  EXPECT_EQ(Query(a, "Second"), Bytes(REG_SZ, {"5\0", 2}));
  RegCloseKey(a);
}

TEST(RegistryOverlay, MalformedLinesAreSkippedAndReportedOnce) {
  const std::string lines[] = {
      "[HKLM\\Good]",                          // 1
      "\"A\"=\"kept\"",                        // 2
      "\"B\"=dword:123456789",                 // 3: nine digits
      "\"C\"=\"unterminated",                  // 4
      "\"D\"=\"bad \\q escape\"",              // 5
      "D=\"unquoted name\"",                   // 6
      "\"E\" \"no equals\"",                   // 7
      "[HKEY_NOWHERE\\X]",                     // 8
      "\"F\"=\"after a bad section\"",         // 9
      "[HKLM\\Good",                           // 10
      "\"G\"=\"after an unclosed one\"",       // 11
      std::string("\"H\"=\"nul\0byte\"", 14),  // 12
      "[HKLM\\Good]",                          // 13
      "\"I\"=multi:\"x\",\"\"",                // 14: empty string in a list
      "\"J\"=hex:1,zz",                        // 15
      "\"K\"=dword:0000000b\r",                // 16: CRLF is fine
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteOverlay(text);
  testing::internal::CaptureStderr();
  HKEY good = Open("Good");
  EXPECT_EQ(ValueNames(good), (std::vector<std::string>{"A", "K"}));
  const std::string report = testing::internal::GetCapturedStderr();
  for (int line : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15}) {
    EXPECT_NE(report.find(testenv::RegistryPath() + ":" + std::to_string(line) + ":"),
              std::string::npos)
        << "line " << line << " in\n"
        << report;
  }
  for (int line : {1, 2, 13, 16}) {
    EXPECT_EQ(report.find(":" + std::to_string(line) + ":"), std::string::npos) << report;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(Query(good, "A"), Bytes(REG_SZ, {"kept\0", 5}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  RegCloseKey(good);
}

TEST(RegistryOverlay, AnyFileContentIsSafe) {
  std::string garbage;
  unsigned seed = 12345;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245 + 12345;
    garbage += static_cast<char>(seed >> 16);
  }
  std::string deep = "[HKLM";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  const std::string longLine = "\"L\"=\"" + std::string(1 << 20, 'v') + "\"";
  WriteOverlay(garbage + "\n" + deep + "]\n[HKLM\\Ok]\n" + longLine + "\n");
  testing::internal::CaptureStderr();
  HKEY ok = Open("Ok");
  testing::internal::GetCapturedStderr();
  const auto value = Query(ok, "L");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->bytes.size(), (1u << 20) + 1);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "k", 0, KEY_READ, &key), LONG(ERROR_FILE_NOT_FOUND));
  RegCloseKey(ok);
}

TEST(RegistryTestApi, ChangesLieOnTopOfTheFileUntilReset) {
  WriteOverlay("[HKLM\\T]\n\"File\"=\"from the file\"\n[HKLM\\T\\Gone]\n");
  w32test::SetRegistryValue("HKEY_LOCAL_MACHINE\\T", "Text", "set");
  w32test::SetRegistryValue("hklm\\T\\New\\Deeper", "Number", DWORD{0x01020304});
  const BYTE raw[] = {'a', 0, 'b', 0, 0};
  w32test::SetRegistryValue("HKLM\\T", "Multi", REG_MULTI_SZ, raw);
  w32test::CreateRegistryKey("HKLM\\T\\Empty");
  w32test::RemoveRegistryKey("HKLM\\T\\Gone");
  w32test::SetRegistryValue("HKLM\\T", "file", "replaced");
  w32test::RemoveRegistryValue("HKLM\\T", "Nothing");
  HKEY t = Open("T");
  const auto check = [&] {
    EXPECT_EQ(Query(t, "File"), Bytes(REG_SZ, {"replaced\0", 9}));
    EXPECT_EQ(Query(t, "Text"), Bytes(REG_SZ, {"set\0", 4}));
    EXPECT_EQ(Query(t, "Multi"), (Data{REG_MULTI_SZ, {'a', 0, 'b', 0, 0}}));
    EXPECT_EQ(Query(Open("T\\New\\Deeper"), "Number"), (Data{REG_DWORD, {4, 3, 2, 1}}));
    EXPECT_EQ(SubkeyNames(t), (std::vector<std::string>{"Empty", "New"}));
  };
  check();
  // The file changes; the changes stay.
  WriteOverlay("[HKLM\\T]\n\"File\"=\"from the new file\"\n[HKLM\\T\\Gone]\n[HKLM\\T\\Other]\n");
  EXPECT_EQ(SubkeyNames(t), (std::vector<std::string>{"Empty", "New", "Other"}));
  w32test::RemoveRegistryKey("HKLM\\T\\Other");
  check();
  w32test::ResetRegistry();
  EXPECT_EQ(ValueNames(t), std::vector<std::string>{"File"});
  EXPECT_EQ(SubkeyNames(t), (std::vector<std::string>{"Gone", "Other"}));
  w32test::RemoveRegistryKey("HKLM");
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::string>{});
  EXPECT_THROW(w32test::SetRegistryValue("HKEY_NOWHERE\\T", "x", "y"), std::invalid_argument);
  EXPECT_THROW(w32test::CreateRegistryKey(""), std::invalid_argument);
  RegCloseKey(t);
}

}  // namespace
