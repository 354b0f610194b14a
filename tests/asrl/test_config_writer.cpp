// What the writer interface stores, and that the core reads it back key by
// key; the resource and alias records WriteResourceRecord adds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_records.h"
#include "config/ini_writer.h"
#include "config/record_writer.h"
#include "ini_reader.h"
#include "test_config_fixture.h"

namespace {

// `length` characters cycling through everything the encoding escapes.
std::string Awkward(std::size_t length) {
  // The cycle holds 17 characters, so Awkward(80) is four full cycles and 12 more, ending in '='.
  // A repeated call with the same length gives the same text, which lets tests compare it with
  // what was stored.
  const std::string cycle = "a\tb\"c\\d\ne\rf=;[]'g";
  std::string text;
  while (text.size() < length) text += cycle[text.size() % cycle.size()];
  return text;
}

std::string Stored(const std::string& key) {
  return core::IniFile(testenv::ReadFile(testenv::ConfPath())).Find("s", key).value_or("<none>");
}

using IniWriter = ConfigTest;

TEST_F(IniWriter, EveryStringReadsBackWholeThroughTheCore) {
  // The lengths 80 and 81 sit on either side of the piece limit, and 500 needs many pieces. The
  // last value is three backslashes, so the escaped text ends in backslashes right before the
  // closing quote.
  const std::vector<std::string> values = {"",           Awkward(80),          Awkward(81),
                                           Awkward(500), std::string(81, 'x'), "\\\\\\"};
  for (std::size_t i = 0; i < values.size(); ++i) {
    iniSetIndexedString(configFilePath, "s", "Name", static_cast<ViUInt16>(i), values[i].c_str());
  }
  iniCommit(configFilePath);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(Stored("Name" + std::to_string(i)), values[i]) << i;
  }
  // The core's typed read gives the first 255 characters.
  char read[256];
  // Index 3 is the 500-character value. Its first 255 characters and the terminating null fill the
  // 256-byte buffer exactly.
  vcoreCfgGetIndexedStr(configFilePath, "s", "Name", 3, "", read);
  EXPECT_EQ(std::string(read), values[3].substr(0, 255));
}

TEST_F(IniWriter, StringsAreQuotedEscapedAndCutIntoPiecesOf80) {
  // The tab and the quote each become two characters, so five characters of input give seven
  // between the outer quotes.
  EXPECT_EQ(IniEncodeString("a\tb\"c"), std::vector<std::string>{"\"a\\tb\\\"c\""});
  // The outer quotes do not count towards the 80, and a value that fits exactly gets no empty
  // second piece.
  EXPECT_EQ(IniEncodeString(std::string(80, 'x')),
            std::vector<std::string>{"\"" + std::string(80, 'x') + "\""});
  EXPECT_EQ(IniEncodeString(std::string(81, 'x')),
            (std::vector<std::string>{"\"" + std::string(80, 'x') + "\"", "\"x\""}));
  // 79 letters and a tab: the piece ends inside the escape.
  EXPECT_EQ(IniEncodeString(std::string(79, 'x') + "\t"),
            (std::vector<std::string>{"\"" + std::string(79, 'x') + "\\\"", "\"t\""}));

  iniSetString(configFilePath, "s", "Name0", std::string(81, 'x').c_str());
  iniCommit(configFilePath);
  // A value of several pieces gets one numbered Line key for each, starting at 0001. A single
  // piece is stored under the plain key, as the rewrite test below shows.
  EXPECT_EQ(ReadConf(), "[s]\r\nName0 Line0001 = \"" + std::string(80, 'x') +
                            "\"\r\nName0 Line0002 = \"x\"\r\n\r\n");
}

// A value rewritten shorter must not pick up the pieces of the longer one.
TEST_F(IniWriter, ARewrittenValueLeavesNoPiecesOfTheOldOneBehind) {
  // Escapes only lengthen the text, so 500 characters take at least seven pieces. The 100 letters
  // then take two (80 and 20), and "short" takes one under the plain key.
  iniSetString(configFilePath, "s", "k", Awkward(500).c_str());
  iniCommit(configFilePath);
  iniSetString(configFilePath, "s", "k", std::string(100, 'y').c_str());
  iniCommit(configFilePath);
  EXPECT_EQ(Stored("k"), std::string(100, 'y'));
  iniSetString(configFilePath, "s", "k", "short");
  iniCommit(configFilePath);
  // Comparing the whole file also catches leftover Line keys that a lookup of "k" alone might not
  // show.
  EXPECT_EQ(ReadConf(), "[s]\r\nk = \"short\"\r\n\r\n");
}

using RecordWriter = ConfigTest;

std::string Rsrc(const char* key) {
  char value[256];
  vcoreCfgGetIndexedStr(configFilePath, resourceSection, key, 0, "<none>", value);
  return value;
}

std::string Alias(ViUInt16 index) {
  char value[256];
  vcoreCfgGetIndexedStr(configFilePath, aliasSection, "Alias", index, "<none>", value);
  return value;
}

// The count is 0 when the section has no NumAliases.
ViUInt16 AliasCount() {
  ViUInt16 count = 0;
  vcoreCfgGetU16(configFilePath, aliasSection, "NumAliases", 0, &count);
  return count;
}

TEST_F(RecordWriter, WritesTheRecordInOrderAndAddsTheFirstAlias) {
  // The last argument, 2, is the record's index and becomes the suffix of each of its keys. The
  // arguments give data bits, stop bits and parity as 7, 20, 2, while the file lists parity first.
  WriteResourceRecord("ASRL4::INSTR", "COM4", 1, 1, 115200, 7, 20, 2, 1, 2);
  // NumOfResources is the written index plus one, 3 here, although records 0 and 1 do not exist.
  EXPECT_EQ(ReadConf(),
            "[ASRL-RSRC-ALIAS]\r\n"
            "Name2 = \"ASRL4::INSTR\"\r\nEnabled2 = 1\r\nStatic2 = 1\r\n"
            "SystemName2 = \"COM4\"\r\nBaudRate2 = 115200\r\nParity2 = 2\r\nStopBits2 = 20\r\n"
            "DataBits2 = 7\r\nFlowCtrl2 = 1\r\nNumOfResources = 3\r\n\r\n"
            "[ALIASES]\r\nAlias0 = \"'COM4','ASRL4::INSTR'\"\r\nNumAliases = 1\r\n\r\n");
  EXPECT_EQ(AliasCount(), 1);
  EXPECT_EQ(Alias(0), "'COM4','ASRL4::INSTR'");
}

// An alias covers the record when its system name or its resource name is the
// record's, compared exactly.
TEST_F(RecordWriter, AnAliasThatCoversTheRecordIsNotAddedAgain) {
  struct Case {
    const char* existing;
    bool added;
  };
  // The first two rows match on one name each, so nothing is added. A difference in case, a
  // missing second name or an empty system name means no cover, even where the resource name is
  // equal.
  const Case cases[] = {
      {"'COM4','ASRL9::INSTR'", false}, {"'COM7','ASRL4::INSTR'", false},
      {"'com4','asrl4::instr'", true},  {"'COM4'", true},
      {"'','ASRL4::INSTR'", true},      {"'COM7','ASRL7::INSTR'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.existing);
    WriteConf(std::string("[ALIASES]\nNumAliases = 1\nAlias0 = \"") + c.existing + "\"\n");
    WriteResourceRecord("ASRL4::INSTR", "COM4", 1, 1, 9600, 8, 10, 0, 0, 0);
    EXPECT_EQ(Rsrc("Name"), "ASRL4::INSTR") << c.existing;
    // The existing alias stays at index 0 in either case. An added one goes to index 1 and raises
    // the count from 1 to 2.
    EXPECT_EQ(Alias(0), c.existing);
    EXPECT_EQ(AliasCount(), c.added ? 2 : 1) << c.existing;
    EXPECT_EQ(Alias(1), c.added ? "'COM4','ASRL4::INSTR'" : "<none>") << c.existing;
  }
}

// An alias holds its names in single quotes: a system name with one of its
// own would be read back as other names (here a second resource), so it gets
// no alias, and the next port's alias takes the next index as usual.
TEST_F(RecordWriter, ASystemNameWithAQuoteGetsItsRecordButNoAlias) {
  const char* quoted = "tty','ASRL99::INSTR";
  EXPECT_TRUE(WriteResourceRecord("ASRL3::INSTR", quoted, 1, 0, 9600, 8, 10, 0, 0, 0));
  EXPECT_EQ(Rsrc("SystemName"), quoted);
  EXPECT_EQ(AliasCount(), 0);
  EXPECT_TRUE(WriteResourceRecord("ASRL4::INSTR", "ttyUSB0", 1, 0, 9600, 8, 10, 0, 0, 1));
  EXPECT_EQ(AliasCount(), 1);
  EXPECT_EQ(Alias(0), "'ttyUSB0','ASRL4::INSTR'");
}

// A search chose the index from the count it read before it wrote; a record
// that another edit put there since is not overwritten.
TEST_F(RecordWriter, ARecordAnotherEditPutAtTheIndexIsKept) {
  const std::string file =
      "[ASRL-RSRC-ALIAS]\nName0 = \"ASRL5::INSTR\"\nSystemName0 = \"COM5\"\nNumOfResources = 1\n";
  WriteConf(file);
  EXPECT_FALSE(WriteResourceRecord("ASRL4::INSTR", "COM4", 1, 0, 9600, 8, 10, 0, 0, 0));
  EXPECT_EQ(ReadConf(), file);
  EXPECT_TRUE(WriteResourceRecord("ASRL4::INSTR", "COM4", 1, 0, 9600, 8, 10, 0, 0, 1));
  EXPECT_EQ(Rsrc("Name"), "ASRL5::INSTR");
  // Nor does an adapter's new system name go to the record that holds its
  // record's index now.
  EXPECT_FALSE(WriteRecordSystemName(0, "ttyUSB9", "USB\\VID_0403&PID_6001\\A1"));
  EXPECT_EQ(Rsrc("SystemName"), "COM5");
}

}  // namespace
