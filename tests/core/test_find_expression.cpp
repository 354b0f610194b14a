#include "find_expression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services.h"

namespace {

struct NameCase {
  std::string expression;
  std::string name;
  ViStatus status;
  ViUInt16 testAttributes;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << '"' << c.expression.substr(0, 60) << "\" vs \"" << c.name.substr(0, 60) << '"';
}

class FindMatchNameCase : public testing::TestWithParam<NameCase> {};

TEST_P(FindMatchNameCase, GivesStatusAndAttributeFlag) {
  const NameCase& c = GetParam();
  ViUInt16 testAttributes = 99;
  EXPECT_EQ(core::FindMatchName(nullptr, c.expression.c_str(), c.name.c_str(), &testAttributes),
            c.status);
  if (c.status == VI_SUCCESS) {
    EXPECT_EQ(testAttributes, c.testAttributes);
  }
}

constexpr ViStatus kOk = VI_SUCCESS;
constexpr ViStatus kNo = VI_ERROR_RSRC_NFOUND;
constexpr ViStatus kBad = VI_ERROR_INV_EXPR;

INSTANTIATE_TEST_SUITE_P(
    Operators, FindMatchNameCase,
    testing::Values(
        // The whole name must match, ignoring letter case.
        NameCase{"ASRL1::INSTR", "ASRL1::INSTR", kOk, 0},
        NameCase{"asrl1::instr", "ASRL1::INSTR", kOk, 0},
        NameCase{"ASRL1::INSTR", "asrl1::Instr", kOk, 0},
        NameCase{"ASRL1::INSTR", "ASRL1::INSTRX", kNo, 0},
        NameCase{"ASRL1::INSTR", "ASRL1::INST", kNo, 0}, NameCase{"ASRL1", "XASRL1", kNo, 0},
        // ? and repetition of the preceding element.
        NameCase{"?*", "ASRL1::INSTR", kOk, 0}, NameCase{"?*", "", kOk, 0},
        NameCase{"?", "", kNo, 0}, NameCase{"A?C", "ABC", kOk, 0}, NameCase{"A?C", "AC", kNo, 0},
        NameCase{"AB*C", "AC", kOk, 0}, NameCase{"AB*C", "ABBBC", kOk, 0},
        NameCase{"AB+C", "AC", kNo, 0}, NameCase{"AB+C", "ABBC", kOk, 0},
        NameCase{"A?+", "A", kNo, 0}, NameCase{"A**", "AAA", kOk, 0},
        NameCase{"(AB)*", "ABAB", kOk, 0}, NameCase{"(AB)*", "ABA", kNo, 0},
        NameCase{"(AB)+", "", kNo, 0}, NameCase{"(A*)*B", "AAB", kOk, 0},
        // Lists and ranges.
        NameCase{"ASRL[0-9]*::?*INSTR", "ASRL12::INSTR", kOk, 0},
        NameCase{"ASRL[0-9]*::?*INSTR", "ASRL::INSTR", kOk, 0},
        NameCase{"ASRL[0-9]+::?*INSTR", "ASRL::INSTR", kNo, 0},
        NameCase{"ASRL[0-9]*::?*INSTR", "ASRLX::INSTR", kNo, 0}, NameCase{"[abc]", "B", kOk, 0},
        NameCase{"[A-C]", "b", kOk, 0}, NameCase{"[A-C]", "d", kNo, 0},
        NameCase{"[^0-9]", "7", kNo, 0}, NameCase{"[^0-9]", "x", kOk, 0},
        NameCase{"[^a]", "A", kNo, 0}, NameCase{"[a-]", "-", kOk, 0},
        NameCase{"[*?|(]+", "*?|(", kOk, 0}, NameCase{"[\\]]", "]", kOk, 0},
        NameCase{"[^\\^]", "^", kNo, 0},
        // Escapes make special characters plain.
        NameCase{"A\\*", "A*", kOk, 0}, NameCase{"A\\*", "AAA", kNo, 0},
        NameCase{"\\?", "X", kNo, 0}, NameCase{"\\(\\)\\[\\{\\}", "()[{}", kOk, 0},
        NameCase{"A\\\\", "A\\", kOk, 0}, NameCase{"A\\|B", "A|B", kOk, 0},
        // Alternation has the lowest precedence; groups bind.
        NameCase{"ASRL1::INSTR|ASRL2::INSTR", "ASRL2::INSTR", kOk, 0},
        NameCase{"ASRL1::INSTR|ASRL2::INSTR", "ASRL3::INSTR", kNo, 0},
        NameCase{"AB|CD", "ABD", kNo, 0}, NameCase{"A(B|C)D", "ACD", kOk, 0},
        NameCase{"(GPIB|ASRL)?*", "asrl4::INSTR", kOk, 0},
        NameCase{"(GPIB|ASRL)?*", "TCPIP::host::INSTR", kNo, 0}, NameCase{"A|B|C", "C", kOk, 0},
        NameCase{"((A))", "a", kOk, 0},
        // Blanks are plain characters, except before the attribute part.
        NameCase{"A B", "A B", kOk, 0}, NameCase{"A ", "A", kNo, 0},
        // The attribute part sets the flag; the name alone decides the match.
        NameCase{"?*INSTR{VI_ATTR_ASRL_BAUD == 9600}", "ASRL1::INSTR", kOk, 1},
        NameCase{"?*INSTR   {VI_ATTR_ASRL_BAUD==9600}  ", "ASRL1::INSTR", kOk, 1},
        NameCase{"?*INSTR\t{ VI_ATTR_X > 1 }", "ASRL1::INSTR", kOk, 1},
        NameCase{"?*INSTR {VI_ATTR_ASRL_BAUD == 9600}", "ASRL1::SOCKET", kNo, 0}));

INSTANTIATE_TEST_SUITE_P(
    Malformed, FindMatchNameCase,
    testing::Values(NameCase{"", "", kBad, 0}, NameCase{"(ASRL", "ASRL", kBad, 0},
                    NameCase{"ASRL)", "ASRL", kBad, 0}, NameCase{"()", "", kBad, 0},
                    NameCase{"[0-9", "1", kBad, 0}, NameCase{"0-9]", "0-9]", kBad, 0},
                    NameCase{"[]", "", kBad, 0}, NameCase{"[^]", "a", kBad, 0},
                    NameCase{"[9-0]", "5", kBad, 0}, NameCase{"A\\", "A\\", kBad, 0},
                    NameCase{"[A\\", "A", kBad, 0}, NameCase{"*A", "A", kBad, 0},
                    NameCase{"+", "", kBad, 0}, NameCase{"A|*", "A", kBad, 0},
                    NameCase{"(*A)", "A", kBad, 0}, NameCase{"A|", "A", kBad, 0},
                    NameCase{"|A", "A", kBad, 0}, NameCase{"A||B", "A", kBad, 0},
                    NameCase{"A}", "A}", kBad, 0}, NameCase{"(A{X==1})", "A", kBad, 0},
                    NameCase{"{VI_ATTR_X == 1}", "", kBad, 0}, NameCase{"?*{}", "A", kBad, 0},
                    NameCase{"?* {  }", "A", kBad, 0}, NameCase{"?*{VI_ATTR_X == 1", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1}x", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1} {VI_ATTR_Y == 2}", "A", kBad, 0},
                    NameCase{"?* {VI_ATTR_X == 1}}", "A", kBad, 0}));

// Inputs that blow up a naive backtracking matcher or a recursive parser.
std::vector<NameCase> PathologicalCases() {
  std::string stars;
  for (int i = 0; i < 300; ++i) stars += "a*";
  std::string groups;
  for (int i = 0; i < 50; ++i) groups += "(a*)*";
  std::string as(20000, 'a');
  std::string deep =
      std::string(core::kFindMaxNesting, '(') + "a" + std::string(core::kFindMaxNesting, ')');
  std::string tooDeep = "(" + deep + ")";
  return {
      {stars + "b", as, kNo, 0},
      {stars + "b", as + "b", kOk, 0},
      {groups + "b", as, kNo, 0},
      {"(a|a)*(a|a)*(a|a)*(a|aa)*b", as, kNo, 0},
      {"?*?*?*?*?*?*?*?*?*?*X", std::string(20000, 'Y'), kNo, 0},
      {"?*", std::string(100000, 'z'), kOk, 0},
      {deep, "A", kOk, 0},
      {tooDeep, "A", kBad, 0},
      {std::string(100000, '('), "", kBad, 0},
      {std::string(100000, ')'), "", kBad, 0},
      {std::string(100000, '['), "", kBad, 0},
      {std::string("?*{").append(100000, '(').append("VI_ATTR_X == 1}"), "A", kBad, 0},
      {std::string("?*{").append(100000, '!').append("VI_ATTR_X == 1}"), "A", kBad, 0},
      {std::string(50000, '?'), std::string(50000, 'q'), kOk, 0},
      {std::string("A").append(100000, ' '), "A", kNo, 0},
      {std::string("A").append(100000, ' ').append("{VI_ATTR_X == 1}"), "A", kOk, 1},
  };
}

INSTANTIATE_TEST_SUITE_P(Pathological, FindMatchNameCase, testing::ValuesIn(PathologicalCases()));

TEST(FindMatchName, NullPointers) {
  ViUInt16 testAttributes = 0;
  EXPECT_EQ(core::FindMatchName(nullptr, nullptr, "ASRL1::INSTR", &testAttributes), kBad);
  EXPECT_EQ(core::FindMatchName(nullptr, "?*", nullptr, &testAttributes), kNo);
  EXPECT_EQ(core::FindMatchName(nullptr, "?*", "ASRL1::INSTR", nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(core::FindMatchName(nullptr, "(", "ASRL1::INSTR", nullptr), kBad);
}

TEST(FindMatchName, NameMayHoldAnyByte) {
  std::string name;
  for (int c = 1; c < 256; ++c) name += static_cast<char>(c);
  ViUInt16 testAttributes = 0;
  EXPECT_EQ(core::FindMatchName(nullptr, "?*", name.c_str(), &testAttributes), kOk);
  EXPECT_EQ(core::FindMatchName(nullptr, "[^x]*", name.c_str(), &testAttributes), kNo);
  EXPECT_EQ(core::FindMatchName(nullptr, "\\\xff", "\xff", &testAttributes), kOk);
}

// A resource with a few attributes; any other name is one it lacks.
class FakeResource {
 public:
  ViStatus operator()(const std::string& name, core::AttrValue* out) {
    asked.push_back(name);
    auto it = values.find(name);
    if (it == values.end()) return VI_ERROR_NSUP_ATTR;
    *out = it->second;
    return VI_SUCCESS;
  }
  std::map<std::string, core::AttrValue> values{
      {"VI_ATTR_INTF_NUM", std::int64_t{1}},
      {"VI_ATTR_ASRL_BAUD", std::int64_t{9600}},
      {"VI_ATTR_OFFSET", std::int64_t{-5}},
      {"VI_ATTR_INTF_INST_NAME", std::string("COM1 (ttyS0)")},
  };
  std::vector<std::string> asked;
};

struct AttrCase {
  std::string part;
  bool holds;
};

void PrintTo(const AttrCase& c, std::ostream* os) {
  *os << c.part;
}

class AttributePart : public testing::TestWithParam<AttrCase> {};

TEST_P(AttributePart, HoldsForTheFakeResource) {
  core::FindExpression expression;
  ASSERT_EQ(core::FindExpression::Compile("?*" + GetParam().part, &expression), VI_SUCCESS);
  ASSERT_TRUE(expression.HasAttributePart());
  FakeResource resource;
  EXPECT_EQ(expression.MatchesAttributes(std::ref(resource)), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(
    Operators, AttributePart,
    testing::Values(
        AttrCase{"{VI_ATTR_ASRL_BAUD == 9600}", true}, AttrCase{"{VI_ATTR_ASRL_BAUD==9601}", false},
        AttrCase{"{VI_ATTR_ASRL_BAUD != 9600}", false}, AttrCase{"{VI_ATTR_ASRL_BAUD != 1}", true},
        AttrCase{"{VI_ATTR_ASRL_BAUD < 9600}", false}, AttrCase{"{VI_ATTR_ASRL_BAUD < 9601}", true},
        AttrCase{"{VI_ATTR_ASRL_BAUD > 9599}", true}, AttrCase{"{VI_ATTR_ASRL_BAUD > 9600}", false},
        AttrCase{"{VI_ATTR_ASRL_BAUD <= 9600}", true},
        AttrCase{"{VI_ATTR_ASRL_BAUD <= 9599}", false},
        AttrCase{"{VI_ATTR_ASRL_BAUD >= 9600}", true},
        AttrCase{"{VI_ATTR_ASRL_BAUD >= 9601}", false},
        // Constants: hexadecimal and negative integers, strings.
        AttrCase{"{VI_ATTR_ASRL_BAUD == 0x2580}", true},
        AttrCase{"{VI_ATTR_ASRL_BAUD == 0X2580}", true}, AttrCase{"{VI_ATTR_OFFSET == -5}", true},
        AttrCase{"{VI_ATTR_OFFSET < 0}", true}, AttrCase{"{VI_ATTR_OFFSET > -0x6}", true},
        AttrCase{"{VI_ATTR_INTF_INST_NAME == \"COM1 (ttyS0)\"}", true},
        AttrCase{"{VI_ATTR_INTF_INST_NAME == \"COM1\"}", false},
        AttrCase{"{VI_ATTR_INTF_INST_NAME != \"COM2\"}", true},
        AttrCase{"{VI_ATTR_INTF_INST_NAME < \"COM2\"}", true},
        AttrCase{"{VI_ATTR_INTF_INST_NAME == \"COM1 \\(ttyS0\\)\"}", true},
        // A type mismatch or a missing attribute makes the comparison false.
        AttrCase{"{VI_ATTR_INTF_INST_NAME == 1}", false},
        AttrCase{"{VI_ATTR_ASRL_BAUD == \"9600\"}", false},
        AttrCase{"{VI_ATTR_MISSING == 0}", false}, AttrCase{"{VI_ATTR_MISSING != 0}", false},
        AttrCase{"{!(VI_ATTR_MISSING == 0)}", true},
        // Logic with precedence ! > comparison > && > ||.
        AttrCase{"{VI_ATTR_INTF_NUM == 1 && VI_ATTR_ASRL_BAUD == 9600}", true},
        AttrCase{"{VI_ATTR_INTF_NUM == 1 && VI_ATTR_ASRL_BAUD == 1}", false},
        AttrCase{"{VI_ATTR_INTF_NUM == 2 || VI_ATTR_ASRL_BAUD == 9600}", true},
        AttrCase{"{VI_ATTR_INTF_NUM == 2 || VI_ATTR_ASRL_BAUD == 1}", false},
        AttrCase{"{VI_ATTR_INTF_NUM == 1 || VI_ATTR_INTF_NUM == 2 && VI_ATTR_INTF_NUM == 3}", true},
        AttrCase{"{(VI_ATTR_INTF_NUM == 1 || VI_ATTR_INTF_NUM == 2) && VI_ATTR_INTF_NUM == 3}",
                 false},
        AttrCase{"{!VI_ATTR_INTF_NUM == 2}", true}, AttrCase{"{!VI_ATTR_INTF_NUM == 1}", false},
        AttrCase{"{!!VI_ATTR_INTF_NUM == 1}", true},
        AttrCase{"{!VI_ATTR_INTF_NUM == 1 || VI_ATTR_OFFSET == -5}", true},
        AttrCase{"{!(VI_ATTR_INTF_NUM == 1 || VI_ATTR_OFFSET == -5)}", false},
        AttrCase{"{((VI_ATTR_INTF_NUM == 1))}", true}));

INSTANTIATE_TEST_SUITE_P(
    MalformedAttributes, FindMatchNameCase,
    testing::Values(NameCase{"?*{VI_ATTR_X}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == }", "A", kBad, 0}, NameCase{"?*{== 1}", "A", kBad, 0},
                    NameCase{"?*{1 == 1}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X = 1}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X === 1}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X =< 1}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 12abc}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 0x}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 0xZZ}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == -}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 99999999999999999999}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == \"open}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == \"a\\\"}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1 &&}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1 & VI_ATTR_Y == 2}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1 | VI_ATTR_Y == 2}", "A", kBad, 0},
                    NameCase{"?*{|| VI_ATTR_X == 1}", "A", kBad, 0},
                    NameCase{"?*{(VI_ATTR_X == 1}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1)}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X == 1 VI_ATTR_Y == 2}", "A", kBad, 0},
                    NameCase{"?*{VI_ATTR_X != = 1}", "A", kBad, 0}, NameCase{"?*{!}", "A", kBad, 0},
                    NameCase{"?*{()}", "A", kBad, 0}));

TEST(AttributePartResolution, AsksOnlyForTheNamedAttributesAndStopsEarly) {
  core::FindExpression expression;
  ASSERT_EQ(core::FindExpression::Compile(
                "?*{VI_ATTR_INTF_NUM == 2 && VI_ATTR_ASRL_BAUD == 1 || VI_ATTR_OFFSET == -5}",
                &expression),
            VI_SUCCESS);
  FakeResource resource;
  EXPECT_TRUE(expression.MatchesAttributes(std::ref(resource)));
  EXPECT_EQ(resource.asked, (std::vector<std::string>{"VI_ATTR_INTF_NUM", "VI_ATTR_OFFSET"}));
}

TEST(AttributePartResolution, NoResolverMeansNoAttributes) {
  core::FindExpression expression;
  ASSERT_EQ(core::FindExpression::Compile("?*{VI_ATTR_INTF_NUM == 1}", &expression), VI_SUCCESS);
  EXPECT_FALSE(expression.MatchesAttributes(nullptr));
  ASSERT_EQ(core::FindExpression::Compile("ASRL?*", &expression), VI_SUCCESS);
  EXPECT_FALSE(expression.HasAttributePart());
  EXPECT_TRUE(expression.MatchesAttributes(nullptr));
}

}  // namespace
