// The INI document engine and the writer interface: what a rewrite keeps,
// what it drops, and that a failed load or save never costs the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/ini_document.h"
#include "config/ini_writer.h"
#include "test_config_fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Parses and formats in memory, so the result depends on the parser and the formatter alone and
// not on files.
std::string Reformat(const std::string& text) {
  IniDocument document;
  IniParse(document, text);
  return IniFormat(document);
}

// The directory is listed in no particular order, so callers should compare at most one name
// unless they sort.
std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ini$$")) names.push_back(name);
  }
  return names;
}

std::string Dir() {
  return testenv::Dir();
}

using IniEngine = ConfigTest;

TEST_F(IniEngine, RewriteKeepsSectionsAndEntriesInOrderAndDropsEverythingElse) {
  // An entry is split at its first equals sign, so "b = x = y" keeps "x = y" as its value. The
  // nameless header is skipped without closing the section before it, which is why b still lands
  // in First. Entries without a key or without a value are dropped.
  WriteConf(
      "top = ignored\n"
      "; a comment\n"
      "\n"
      "[ First ]\n"
      "  a = 1  \n"
      "empty =\n"
      "= novalue\n"
      "no equals sign\n"
      "[   ]\n"
      "b = x = y\n"
      "[Second]\r\n"
      "c=2\r\n");
  // A set is what makes the commit rewrite the file; it also shows that a new key goes to the end
  // of its section.
  iniSetU16(configFilePath, "Second", "d", 3);
  iniCommit(configFilePath);
  EXPECT_EQ(ReadConf(),
            "[First]\r\na = 1\r\nb = x = y\r\n\r\n"
            "[Second]\r\nc = 2\r\nd = 3\r\n\r\n");
}

TEST_F(IniEngine, SettingAKeyReplacesEveryEntryThatMatchesAfterTrimmingAndUpperCasing) {
  WriteConf("[s]\nNAME0 = x\nother = 1\n  name0=y\n[S ]\nname0 = z\n");
  // NAME0 and name0 both match, and one entry takes their place at the end of the section, spelled
  // as the caller wrote it and with the value in quotes.
  iniSetString(configFilePath, " s", "Name0", "new");
  iniCommit(configFilePath);
  // The second section of the same name is another section: lookups stop at
  // the first.
  EXPECT_EQ(ReadConf(), "[s]\r\nother = 1\r\nName0 = \"new\"\r\n\r\n[S]\r\nname0 = z\r\n\r\n");
}

// Whatever the bytes, the entries of well-formed lines come through whole and
// in order, and nothing else does.
TEST(IniParse, MalformedInputNeverCostsTheWellFormedEntries) {
  // Far longer than a usual line buffer, to show that a value is not cut.
  const std::string longValue(100000, 'v');
  struct Case {
    std::string text;
    std::string formatted;
  };
  // The s suffix keeps the zero bytes in the text. A zero byte ends its line, so "k=" has no value
  // and "[s" is no header. Entries after a broken header at the start have no section and are
  // dropped. A lone carriage return also ends a line. A header name runs to the first closing
  // bracket, so "[[x]]" gives the name "[x".
  const std::vector<Case> cases = {
      {"[s]\nk=\0v\nj = 1\n"s, "[s]\r\nj = 1\r\n\r\n"},
      {"[s\0]\nk = 1\n[t]\nj = 2"s, "[t]\r\nj = 2\r\n\r\n"},
      {"[open\nk = 1\n[t]\rj = 2\r\rl = 3", "[t]\r\nj = 2\r\nl = 3\r\n\r\n"},
      {"[t]\n\rj = 2\n\r\n\rl = 3\n\r", "[t]\r\nj = 2\r\nl = 3\r\n\r\n"},
      {"[t]\nk = " + longValue + "\nj = 2\n", "[t]\r\nk = " + longValue + "\r\nj = 2\r\n\r\n"},
      {"\xff\xfe\x01\n[\x80]\n\x80=\x81\n\x01\x02\x03\n", "[\x80]\r\n\x80 = \x81\r\n\r\n"},
      {"[[x]]\nk]=[v\n", "[[x]\r\nk] = [v\r\n\r\n"},
      {"[t]\n=\n = \n[]\nk = 1\n", "[t]\r\nk = 1\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(Reformat(c.text), c.formatted) << testing::PrintToString(c.text.substr(0, 40));
    // Formatted text has to come through a second pass unchanged, otherwise every rewrite would
    // alter the file again.
    EXPECT_EQ(Reformat(c.formatted), c.formatted);
  }
}

TEST_F(IniEngine, LinesLongerThan255CharactersSurviveARewriteOfAnotherKey) {
  const std::string value = "\"" + std::string(300, 'x') + "\"";
  WriteConf("[s]\nlong = " + value + "\n");
  iniSetU16(configFilePath, "s", "other", 1);
  iniCommit(configFilePath);
  EXPECT_EQ(ReadConf(), "[s]\r\nlong = " + value + "\r\nother = 1\r\n\r\n");
}

TEST_F(IniEngine, AFileThatDoesNotExistIsCreatedWithTheKeysOfTheBatch) {
  ASSERT_FALSE(fs::exists(configFilePath));
  iniSetIndexedString(configFilePath, "ASRL-RSRC-ALIAS", "Name", 3, "ASRL4::INSTR");
  // The index is appended to the key, giving BaudRate3. The value is above 2147483647, so printing
  // it as a signed number would make it negative.
  iniSetIndexedU32(configFilePath, "ASRL-RSRC-ALIAS", "BaudRate", 3, 4000000000u);
  iniCommit(configFilePath);
  EXPECT_EQ(ReadConf(),
            "[ASRL-RSRC-ALIAS]\r\nName3 = \"ASRL4::INSTR\"\r\nBaudRate3 = 4000000000\r\n\r\n");
  EXPECT_TRUE(TempFilesIn(Dir()).empty());
}

TEST_F(IniEngine, AnExistingTemporaryFileIsNeitherUsedNorTouched) {
  // Takes the first temporary name, so the save has to move on to another one without overwriting
  // this file.
  testenv::WriteFile(Dir() + "/ini$$0.TMP", "someone else's");
  WriteConf("[s]\nk = 1\n");
  iniSetU16(configFilePath, "s", "k", 2);
  iniCommit(configFilePath);
  EXPECT_EQ(ReadConf(), "[s]\r\nk = 2\r\n\r\n");
  EXPECT_EQ(testenv::ReadFile(Dir() + "/ini$$0.TMP"), "someone else's");
  EXPECT_EQ(TempFilesIn(Dir()), std::vector<std::string>{"ini$$0.TMP"});
}

TEST_F(IniEngine, WithEveryTemporaryNameTakenTheFileStaysAsItWas) {
  // Occupies all the names from 0 to 999 that the save can try.
  for (int n = 0; n < 1000; ++n)
    testenv::WriteFile(Dir() + "/ini$$" + std::to_string(n) + ".TMP", "");
  IniDocument document;
  ASSERT_EQ(IniSet(document, "s", "k", "2"), kIniOk);
  // Written with bare line feeds: a rewrite would turn them into CR LF, so the comparison below
  // also notices one that kept the content.
  WriteConf("[s]\nk = 1\n");
  EXPECT_EQ(IniSave(document, configFilePath), kIniNoTempName);
  EXPECT_EQ(ReadConf(), "[s]\nk = 1\n");
}

// A target that cannot be replaced (here a directory in its place) is
// detected, keeps what it held, and no temporary file stays behind.
TEST_F(IniEngine, AFailedReplacementIsReportedAndLeavesNoTemporaryFile) {
  fs::create_directory(configFilePath);
  testenv::WriteFile(std::string(configFilePath) + "/inside", "kept");
  IniDocument document;
  ASSERT_EQ(IniSet(document, "s", "k", "1"), kIniOk);
  // IniSave is called directly here because its status tells a failed replacement from the other
  // errors.
  EXPECT_EQ(IniSave(document, configFilePath), kIniReplaceFailed);
  EXPECT_EQ(testenv::ReadFile(std::string(configFilePath) + "/inside"), "kept");
  EXPECT_TRUE(TempFilesIn(Dir()).empty());
}

// A file that exists but cannot be read drops the batch: it is not replaced
// by a file that holds only the batch's keys.
TEST_F(IniEngine, ABatchOnAFileThatCannotBeReadIsDroppedAndTheFileLeftAlone) {
  const std::string elsewhere = Dir() + "/elsewhere";
  fs::create_directory(elsewhere);
  // A link to a directory exists but cannot be read as a file, so loading has to report an error
  // instead of treating the file as absent.
  fs::create_symlink(elsewhere, configFilePath);
  IniDocument probe;
  EXPECT_EQ(IniLoad(probe, configFilePath), kIniReadError);

  iniSetU16(configFilePath, "s", "k", 1);
  iniCommit(configFilePath);
  // Replacing the file would put a regular file where the link is, so the link still being there
  // shows that nothing was written.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(configFilePath)));
  EXPECT_TRUE(TempFilesIn(Dir()).empty());

  // The next batch starts afresh.
  fs::remove(configFilePath);
  iniSetU16(configFilePath, "s", "k", 2);
  iniCommit(configFilePath);
  EXPECT_EQ(ReadConf(), "[s]\r\nk = 2\r\n\r\n");
}

TEST_F(IniEngine, ASetOnAnotherFileFirstSavesTheCachedOne) {
  const std::string other = Dir() + "/other.ini";
  iniSetU16(configFilePath, "s", "a", 1);
  // One document is cached at a time, so this call writes the first file without a commit, while
  // its own key stays in memory until the commit below.
  iniSetU16(other.c_str(), "s", "b", 2);
  EXPECT_EQ(ReadConf(), "[s]\r\na = 1\r\n\r\n");
  EXPECT_FALSE(fs::exists(other));
  iniCommit(other.c_str());
  EXPECT_EQ(testenv::ReadFile(other), "[s]\r\nb = 2\r\n\r\n");
}

}  // namespace
