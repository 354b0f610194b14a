// Resource search expressions: a name pattern, optionally followed by an
// attribute part in braces, as viFindRsrc takes them.
//
//   pattern   ? any character, [list] [^list] one character of (not of) the
//             list, \c the character c, X* zero or more X, X+ one or more X,
//             (...) a group, A|B either; letter case is ignored, as it is in
//             resource names.
//   {...}     comparisons of attributes with integer or string constants
//             (== != < > <= >=) joined with !, &&, || and parentheses.
//
// Compiling never recurses deeper than a fixed nesting limit and matching a
// name is a state-set walk over the compiled pattern, so no text or name can
// take exponential time or exhaust the stack.
#ifndef TESSEL_CORE_FIND_EXPRESSION_H
#define TESSEL_CORE_FIND_EXPRESSION_H

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "visa.h"

namespace core {

// The value of one attribute of a resource: an integer or a string.
using AttrValue = std::variant<std::int64_t, std::string>;

// Gives the value of the named attribute of the resource being matched.  Any
// status other than VI_SUCCESS means the resource lacks the attribute.
using AttrResolver = std::function<ViStatus(const std::string& attrName, AttrValue* out)>;

// Parentheses (and, in the attribute part, !) nested deeper than this make
// the expression malformed.
inline constexpr int kFindMaxNesting = 100;

class FindExpression {
 public:
  // VI_SUCCESS with *out replaced, or VI_ERROR_INV_EXPR for a malformed text.
  static ViStatus Compile(std::string_view text, FindExpression* out);

  bool MatchesName(std::string_view name) const;
  bool HasAttributePart() const { return attrRoot_ >= 0; }
  // True when the attribute part holds (or there is none).  A comparison on
  // an attribute the resolver cannot give is false.
  bool MatchesAttributes(const AttrResolver& resolve) const;

  // One state of the compiled name pattern: a character set that consumes
  // one character, a split into two ways, or the accepting state.
  struct NameState {
    enum class Kind : std::uint8_t { kSet, kSplit, kMatch };
    Kind kind = Kind::kMatch;
    std::bitset<256> set{};
    int next = -1;
    int alt = -1;
  };

  enum class CompareOp : std::uint8_t { kEq, kNe, kLt, kGt, kLe, kGe };

  // One node of the attribute part.
  struct AttrNode {
    enum class Kind : std::uint8_t { kAny, kAll, kNot, kCompare };
    Kind kind = Kind::kCompare;
    std::vector<int> children{};
    CompareOp op = CompareOp::kEq;
    std::string attribute{};
    AttrValue constant{};
  };

 private:
  bool Evaluate(int node, const AttrResolver& resolve) const;
  bool Compare(const AttrNode& node, const AttrResolver& resolve) const;

  std::vector<NameState> nameStates_;
  int nameStart_ = -1;
  std::vector<AttrNode> attrNodes_;
  int attrRoot_ = -1;
};

}  // namespace core

#endif  // TESSEL_CORE_FIND_EXPRESSION_H
