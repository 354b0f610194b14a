#include <gtest/gtest.h>

#include "services.h"

namespace {

struct EqualCase {
  const char* a;
  const char* b;
  ViUInt16 equal;
};

constexpr EqualCase kEqualCases[] = {
    {"ASRL1::INSTR", "ASRL1::INSTR", 1},
    {"asrl1::instr", "ASRL1::INSTR", 1},
    {"AsRl1::iNsTr", "aSrL1::InStR", 1},
    {"", "", 1},
    {"ASRL1::INSTR", "ASRL10::INSTR", 0},  // one is a prefix of the other
    {"ASRL10::INSTR", "ASRL1::INSTR", 0},
    {"COM1", "", 0},
    {"", "COM1", 0},
    {"[", "{", 0},  // letters fold, their neighbours in the code table do not
    {"@", "`", 0},
    {"\xC4", "\xE4", 0},  // bytes above ASCII stay as they are
    {nullptr, "COM1", 0},
    {"COM1", nullptr, 0},
    {nullptr, nullptr, 0},
};

TEST(StrEqual, ComparesWholeStringsIgnoringAsciiCase) {
  for (const EqualCase& c : kEqualCases) {
    SCOPED_TRACE(testing::Message() << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)"));
    EXPECT_EQ(core::StrEqual(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
}

struct PrefixCase {
  const char* a;
  const char* b;
  ViUInt32 n;
  ViUInt16 equal;
};

constexpr PrefixCase kPrefixCases[] = {
    {"COM12", "com", 3, 1},   {"com12", "COM", 3, 1},
    {"COM12", "COM34", 3, 1},                       // nothing after n characters is looked at
    {"COM12", "COM34", 4, 0}, {"CO", "COM", 3, 0},  // a string shorter than n ends at its NUL
    {"COM", "com", 10, 1},                          // both end before n: equal as whole strings
    {"COM", "COMX", 10, 0},   {"LPT1", "COM1", 3, 0},
    {"LPT1", "COM1", 0, 1},  // nothing to compare
    {"", "", 5, 1},           {nullptr, "COM", 3, 0},
    {"COM", nullptr, 3, 0},   {nullptr, nullptr, 0, 0},
};

TEST(StrPrefixEqual, ComparesTheFirstNCharactersIgnoringAsciiCase) {
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(testing::Message() << c.n);
    EXPECT_EQ(core::StrPrefixEqual(c.a, c.b, c.n), c.equal)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)") << " n=" << c.n;
  }
}

}  // namespace
