// Decoding INI text: what the plug-in's INI engine writes and what people
// write by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "ini_reader.h"

using namespace std::string_literals;

namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

const std::string kLongLine(1000, 'x');

const DecodeCase kCases[] = {
    // Quoted values with every escape the writer produces.
    {"quoted", "[S]\r\nK = \"ASRL1::INSTR\"\r\n", "S", "K", "ASRL1::INSTR"},
    {"escapes", "[S]\r\nK = \"a\\tb\\\"c\\\\d\\ne\"\r\n", "S", "K", "a\tb\"c\\d\ne"},
    {"raw CR escaped", "[S]\r\nK = \"a\\rb\"\r\n", "S", "K", "a\rb"},
    {"quoted empty", "[S]\r\nK = \"\"\r\n", "S", "K", ""},
    {"quoted blanks kept", "[S]\r\nK = \"  a  \"\r\n", "S", "K", "  a  "},
    {"alias record", "[ALIASES]\r\nAlias0 = \"'COM1','ASRL1::INSTR'\"\r\n", "ALIASES", "Alias0",
     "'COM1','ASRL1::INSTR'"},
    {"unknown escape kept", "[S]\nK = \"a\\qb\"\n", "S", "K", "a\\qb"},
    {"trailing backslash kept", "[S]\nK = \"ab\\\"\n", "S", "K", "ab\\"},
    {"lone quote is literal", "[S]\nK = \"\n", "S", "K", "\""},
    {"half quoted is literal", "[S]\nK = \"abc\n", "S", "K", "\"abc"},
    // Pieces.
    {"escape across pieces", "[S]\nK Line0001 = \"ab\\\"\nK Line0002 = \"tc\"\n", "S", "K",
     "ab\tc"},
    {"pieces in number order", "[S]\nK Line0002 = \"cd\"\nK Line0001 = \"ab\"\n", "S", "K", "abcd"},
    {"pieces stop at a gap", "[S]\nK Line0001 = \"ab\"\nK Line0003 = \"ef\"\n", "S", "K", "ab"},
    {"no first piece", "[S]\nK Line0002 = \"ab\"\n", "S", "K", std::nullopt},
    {"piece names ignore case", "[S]\nname0 line0001 = \"a\"\nNAME0 LINE0002 = \"b\"\n", "S",
     "Name0", "ab"},
    {"plain key wins over stale pieces", "[S]\nK Line0001 = \"old\"\nK = \"new\"\n", "S", "K",
     "new"},
    {"pieces of another key", "[S]\nKey Line0001 = \"a\"\n", "S", "K", std::nullopt},
    {"hand-written pieces", "[S]\nK Line0001 = ab\nK Line0002 = cd\n", "S", "K", "abcd"},
    // Hand-written forms.
    {"unquoted trimmed", "[S]\n  K \t=   v a l \t\n", "S", "K", "v a l"},
    {"unquoted backslash literal", "[S]\nK = C:\\temp\\n\n", "S", "K", "C:\\temp\\n"},
    {"value holds equals", "[S]\nK = a=b=c\n", "S", "K", "a=b=c"},
    {"names ignore case and blanks", "[  asrl-rsrc-alias ]\n  numofresources = 3\n",
     " ASRL-RSRC-ALIAS\t", "NumOfResources ", "3"},
    {"interior blanks count", "[S]\nNum Of = 3\n", "S", "NumOf", std::nullopt},
    {"header trailing text", "[S] ; main\nK = 1\n", "S", "K", "1"},
    {"later section", "[A]\nK = 1\n[B]\nK = 2\n", "B", "K", "2"},
    {"very long line whole", "[S]\nK = " + kLongLine + "\n", "S", "K", kLongLine},
    // Line endings.
    {"LF", "[S]\nA = 1\nK = 2\n", "S", "K", "2"},
    {"CR LF", "[S]\r\nA = 1\r\nK = 2\r\n", "S", "K", "2"},
    {"CR", "[S]\rA = 1\rK = 2\r", "S", "K", "2"},
    {"LF CR", "[S]\n\rA = 1\n\rK = 2\n\r", "S", "K", "2"},
    {"no final line end", "[S]\nK = 2", "S", "K", "2"},
    // Comments and blank lines.
    {"semicolon comment", "[S]\n; K = 1\nK = 2\n", "S", "K", "2"},
    {"hash comment", "[S]\n  # K = 1\nK = 2\n", "S", "K", "2"},
    {"commented header", "[S]\n;[T]\nK = 2\n", "S", "K", "2"},
    {"blank lines", "\n\n[S]\n \t \n\r\nK = 2\n\n", "S", "K", "2"},
    // Malformed lines.
    {"key without value", "[S]\nK =\nK = 2\n", "S", "K", "2"},
    {"key with blank value", "[S]\nK =   \n", "S", "K", std::nullopt},
    {"value without key", "[S]\n = 1\n", "S", "", std::nullopt},
    {"line without equals", "[S]\nK\nK = 2\n", "S", "K", "2"},
    {"key before any section", "K = 1\n[S]\n", "S", "K", std::nullopt},
    {"unclosed header is skipped", "[A]\nX = 1\n[B\nK = 2\n", "A", "K", "2"},
    {"unclosed header is no section", "[A]\n[B\nK = 2\n", "B", "K", std::nullopt},
    {"empty header is skipped", "[A]\n[  ]\nK = 2\n", "A", "K", "2"},
    {"entries above unclosed header", "[A]\nX = 1\n[B\nK = 2\n", "A", "X", "1"},
    {"lone bracket", "[\n[S]\nK = 2\n", "S", "K", "2"},
    // Duplicates: the first occurrence wins.
    {"duplicate key", "[S]\nK = 1\nk = 2\n", "S", "K", "1"},
    {"duplicate section", "[S]\nK = 1\n[S]\nK = 2\n", "S", "K", "1"},
    {"key in second duplicate section", "[S]\nA = 1\n[s]\nK = 2\n", "S", "K", "2"},
    // Garbage.
    {"NUL ends a line", "[S]\nK = ab\0cd\nL = 2\n"s, "S", "K", "ab"},
    {"after NUL", "[S]\nK = ab\0L = 3\n"s, "S", "L", "3"},
    {"binary around entries", "\xff\xfe\x01\n[S]\n\x80\x81=\nK = 2\n\x7f\x00\x1b[\n"s, "S", "K",
     "2"},
    {"empty text", "", "S", "K", std::nullopt},
};

TEST(IniReader, DecodesTableOfCases) {
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name);
    EXPECT_EQ(core::IniFile(c.text).Find(c.section, c.key), c.expected) << c.name;
  }
}

// The writer's string encoding, written out here so that the pieces' lengths
// and boundaries are those of real files.
std::string WriterEncoding(const std::string& key, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '"' || c == '\\') {
      escaped += {'\\', c};
    } else {
      escaped += c;
    }
  }
  if (escaped.size() <= 80) return key + " = \"" + escaped + "\"\r\n";
  std::string lines;
  for (size_t start = 0, piece = 1; start < escaped.size(); start += 80, ++piece) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, " Line%04zu", piece);
    lines += key + suffix + " = \"" + escaped.substr(start, 80) + "\"\r\n";
  }
  return lines;
}

// A value whose escaped form is `length` characters, with escapes placed so
// that piece boundaries fall inside them.
std::string ValueOfEscapedLength(size_t length) {
  const std::string pattern = "ab\tc\"d\\e\nfghi";  // escapes to 17 characters
  std::string value;
  std::string escaped;
  for (size_t i = 0; escaped.size() < length; ++i) {
    const char c = pattern[i % pattern.size()];
    const bool special = c == '\t' || c == '"' || c == '\\' || c == '\n';
    const size_t width = special ? 2 : 1;
    const char added = escaped.size() + width > length ? 'z' : c;
    value += added;
    escaped.append(added == c ? width : 1, 'x');
  }
  return value;
}

TEST(IniReader, ReassemblesWriterPiecesOfEveryLength) {
  for (size_t length : {0, 1, 79, 80, 81, 159, 160, 161, 500}) {
    const std::string value = ValueOfEscapedLength(length);
    const std::string file = "[ASRL-RSRC-ALIAS]\r\n" + WriterEncoding("Name0", value) +
                             WriterEncoding("Name1", "other") + "\r\n";
    const core::IniFile ini(file);
    EXPECT_EQ(ini.Find("ASRL-RSRC-ALIAS", "Name0"), value) << "escaped length " << length;
    EXPECT_EQ(ini.Find("ASRL-RSRC-ALIAS", "Name1"), "other") << "escaped length " << length;
  }
}

// Whatever precedes it, garbage never changes or hides entries above it, and
// never stops the reader.
TEST(IniReader, GarbageLeavesEarlierEntriesIntact) {
  const std::string alphabet = "[]=\"\\ \t\r\n;#aK0L"s + '\0' + "\xff";
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 500; ++round) {
    std::string text = "[S]\nK = \"v\\tw\"\nK Line0001 = \"x\"\n";
    for (int i = 0; i < 400; ++i) text += alphabet[pick(random)];
    const core::IniFile ini(text);
    ASSERT_EQ(ini.Find("S", "K"), "v\tw") << "round " << round;
  }
}

}  // namespace

namespace {

TEST(IniReader, IndexEndIsOnePastTheHighestIndexOfASection) {
  struct Case {
    const char* text;
    unsigned end;
  };
  const Case cases[] = {
      {"[S]\nNumOfResources = 3\n", 0},
      {"[S]\nName0 = a\nSystemName12 = b\nName3 = c\n", 13},
      {"[S]\nName0 = a\n[T]\nName40 = b\n", 1},
      {"[S]\nName123456 = too long an index\nName2 = b\n", 3},
      {"[T]\nName4 = b\n", 0},
      {"[S]\nName1 = a\n[T]\nName9 = b\n[s]\nName7 = c\n", 8},
      {"[S]\nName9 =\nName1 = a\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(core::IniFile(c.text).IndexEnd("S"), c.end);
  }
}

}  // namespace
