/*
 * Turns a search text into a compiled expression and tests names and attributes against it.
 * Compile first lets NameCompiler turn the leading pattern into a graph of states, then hands
 * whatever text is left to AttrParser, which builds a tree of conditions. Both append to vectors
 * of the result and link entries by index. MatchesName walks the graph with a set of live states,
 * and MatchesAttributes evaluates the tree through a resolver the caller supplies. Matching needs
 * a prior successful Compile, because the start index is -1 until then. FindMatchName does the
 * name half alone and reports whether attributes remain to be tested.
 */
#include "find_expression.h"

#include <algorithm>
#include <charconv>
#include <compare>

#include "services.h"

namespace core {
namespace {

using NameState = FindExpression::NameState;
using AttrNode = FindExpression::AttrNode;
using CompareOp = FindExpression::CompareOp;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// Adds the other letter case of every ASCII letter in the set.
void FoldCase(std::bitset<256>* set) {
  for (unsigned c = 'a'; c <= 'z'; ++c) {
    unsigned upper = c - 'a' + 'A';
    if ((*set)[c] || (*set)[upper]) {
      set->set(c);
      set->set(upper);
    }
  }
}

// Compiles a name pattern into states: each parse step yields a fragment, a
// start state plus the exits still to be pointed at whatever follows.
class NameCompiler {
 public:
  NameCompiler(std::string_view text, std::vector<NameState>* states)
      : text_(text), states_(states) {}

  // Compiles the pattern at the start of the text; false when it is
  // malformed.  position() is then where the pattern ended.
  bool Compile(int* start) {
    Fragment whole;
    // An unmatched ')' stops the alternation without being consumed, so the end test is what
    // rejects a pattern such as "A)".
    if (!ParseAlternation(0, &whole) || !AtPatternEnd()) return false;
    int match = AddState(NameState::Kind::kMatch);
    Patch(whole.exits, match);
    *start = whole.start;
    return true;
  }
  std::size_t position() const { return pos_; }

 private:
  // A link of a state that has no target yet: `alt` when the flag is set, otherwise `next`. The
  // state is held by index because AddState can reallocate the vector and would leave a pointer
  // dangling.
  struct Exit {
    int state;
    bool alt;
  };
  struct Fragment {
    int start = -1;
    std::vector<Exit> exits;
  };

  int AddState(NameState::Kind kind) {
    states_->push_back(NameState{.kind = kind});
    return static_cast<int>(states_->size()) - 1;
  }
  void Patch(const std::vector<Exit>& exits, int target) {
    for (const Exit& exit : exits) {
      NameState& state = (*states_)[exit.state];
      (exit.alt ? state.alt : state.next) = target;
    }
  }
  Fragment SetFragment(const std::bitset<256>& set) {
    int state = AddState(NameState::Kind::kSet);
    (*states_)[state].set = set;
    return Fragment{state, {{state, false}}};
  }

  // The pattern ends at the end of the text or where the attribute part
  // begins: a brace, possibly after blanks.  The end of the blank run is
  // kept, so a long run is scanned once and not once per blank.
  bool AtPatternEnd() {
    // The cached run end is reused only while the position is still inside that run; once parsing
    // has passed it, the scan starts afresh from the current position.
    if (pos_ >= blanksEnd_) {
      blanksEnd_ = pos_;
      while (blanksEnd_ < text_.size() && IsBlank(text_[blanksEnd_])) ++blanksEnd_;
    }
    // Blanks that run to the end of the text belong to the pattern, so "A " ends after the blank,
    // while "A {" ends right after the A. When this is false, a character is left at pos_, which
    // AtSequenceEnd relies on to index the text.
    return blanksEnd_ == text_.size() ? blanksEnd_ == pos_ : text_[blanksEnd_] == '{';
  }
  bool AtSequenceEnd() { return AtPatternEnd() || text_[pos_] == '|' || text_[pos_] == ')'; }

  bool ParseAlternation(int depth, Fragment* out) {
    if (!ParseSequence(depth, out)) return false;
    while (!AtPatternEnd() && text_[pos_] == '|') {
      ++pos_;
      Fragment other;
      if (!ParseSequence(depth, &other)) return false;
      // The new split tries the alternatives so far or the one just read, and the exits of both
      // stay open together. "A|B|C" therefore becomes a split over C and an inner split over A and
      // B.
      int split = AddState(NameState::Kind::kSplit);
      (*states_)[split].next = out->start;
      (*states_)[split].alt = other.start;
      out->start = split;
      out->exits.insert(out->exits.end(), other.exits.begin(), other.exits.end());
    }
    return true;
  }

  // A non-empty run of repeated atoms.
  bool ParseSequence(int depth, Fragment* out) {
    // An empty sequence is malformed, which rejects "", "()", "A|" and "|A" alike.
    if (AtSequenceEnd() || !ParseRepeat(depth, out)) return false;
    while (!AtSequenceEnd()) {
      Fragment next;
      if (!ParseRepeat(depth, &next)) return false;
      Patch(out->exits, next.start);
      out->exits = std::move(next.exits);
    }
    return true;
  }

  bool ParseRepeat(int depth, Fragment* out) {
    if (!ParseAtom(depth, out)) return false;
    // The split loops back into the atom through `next` and leaves through `alt`. For '*' it also
    // becomes the start, so the atom can be skipped; for '+' the start stays at the atom, which
    // must match once. Stacked signs such as "A**" are accepted and wrap one split in another.
    while (pos_ < text_.size() && (text_[pos_] == '*' || text_[pos_] == '+')) {
      bool atLeastOnce = text_[pos_++] == '+';
      int split = AddState(NameState::Kind::kSplit);
      (*states_)[split].next = out->start;
      Patch(out->exits, split);
      if (!atLeastOnce) out->start = split;
      out->exits = {{split, true}};
    }
    return true;
  }

  bool ParseAtom(int depth, Fragment* out) {
    // Reads without a bounds check: ParseSequence calls down here only after AtSequenceEnd has
    // said that a character is left.
    char c = text_[pos_++];
    switch (c) {
      case '(':
        // The outermost group is entered at depth 0, so 100 nested groups compile and the 101st is
        // refused.
        if (depth >= kFindMaxNesting || !ParseAlternation(depth + 1, out)) return false;
        if (AtPatternEnd() || text_[pos_] != ')') return false;
        ++pos_;
        return true;
      case '?':
        *out = SetFragment(std::bitset<256>().set());
        return true;
      case '[':
        return ParseList(out);
      case '*':
      case '+':
      case ']':
      case '}':
        return false;
      default:
        break;
    }
    if (c == '\\' && !ReadEscaped(&c)) return false;
    std::bitset<256> set;
    set.set(static_cast<unsigned char>(c));
    FoldCase(&set);
    *out = SetFragment(set);
    return true;
  }

  // The character after a backslash.
  bool ReadEscaped(char* c) {
    if (pos_ == text_.size()) return false;
    *c = text_[pos_++];
    return true;
  }
  // An unescaped ']' is refused here, so "[]" and "[^]" are malformed and a literal bracket has to
  // be written as "\]".
  bool ReadListChar(char* c) {
    if (pos_ == text_.size() || text_[pos_] == ']') return false;
    *c = text_[pos_++];
    return *c != '\\' || ReadEscaped(c);
  }

  // After the opening bracket: characters and ranges up to the closing one.
  bool ParseList(Fragment* out) {
    bool negated = pos_ < text_.size() && text_[pos_] == '^';
    if (negated) ++pos_;
    std::bitset<256> set;
    do {
      char first = 0;
      if (!ReadListChar(&first)) return false;
      char last = first;
      // A '-' makes a range only between two characters. In "[a-]" it comes just before the
      // closing bracket and in "[-a]" it is read as the first character, so both lists contain a
      // plain '-'.
      if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        if (!ReadListChar(&last)) return false;
      }
      auto low = static_cast<unsigned char>(first);
      auto high = static_cast<unsigned char>(last);
      // Ends are compared as unsigned bytes, and a reversed range such as "[z-a]" makes the whole
      // expression malformed instead of an empty set.
      if (high < low) return false;
      for (unsigned v = low; v <= high; ++v) set.set(v);
    } while (pos_ < text_.size() && text_[pos_] != ']');
    if (pos_ == text_.size()) return false;
    ++pos_;
    // Folding has to come before the negation. "[^a]" folds to {a, A} and then excludes both;
    // folding the complement instead would find A in it and add a back.
    FoldCase(&set);
    *out = SetFragment(negated ? ~set : set);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t blanksEnd_ = 0;
  std::vector<NameState>* states_;
};

// Parses the attribute part, braces included, into a tree whose && and ||
// nodes hold all their operands, so only parentheses and ! add depth.
class AttrParser {
 public:
  AttrParser(std::string_view text, std::vector<AttrNode>* nodes) : text_(text), nodes_(nodes) {}

  bool Parse(int* root) {
    // Blanks may follow the closing brace, but other text there makes the expression malformed.
    if (!Accept("{") || !ParseOr(0, root) || !Accept("}")) return false;
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  // Consumes leading blanks even when the token does not match, but the token itself only on
  // success, so callers can try one token after another.
  bool Accept(std::string_view token) {
    SkipBlanks();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  int AddNode(AttrNode node) {
    nodes_->push_back(std::move(node));
    return static_cast<int>(nodes_->size()) - 1;
  }

  // operand (token operand)*, as one node of `kind` when there are several.
  template <typename Operand>
  bool ParseJoined(AttrNode::Kind kind, std::string_view token, int* node, Operand operand) {
    int first = -1;
    if (!operand(&first)) return false;
    // Operands are collected in a flat list, so "a==1 && b==2 && c==3" gives one node with three
    // children and a long chain does not deepen the recursion of Evaluate.
    AttrNode list{.kind = kind, .children = {first}};
    while (Accept(token)) {
      int next = -1;
      if (!operand(&next)) return false;
      list.children.push_back(next);
    }
    *node = list.children.size() == 1 ? first : AddNode(std::move(list));
    return true;
  }
  // The operands of || are whole && chains, so && binds tighter: "a==1 || b==2 && c==3" holds if a
  // is 1, or if b is 2 and c is 3.
  bool ParseOr(int depth, int* node) {
    return ParseJoined(AttrNode::Kind::kAny, "||", node,
                       [&](int* operand) { return ParseAnd(depth, operand); });
  }
  bool ParseAnd(int depth, int* node) {
    return ParseJoined(AttrNode::Kind::kAll, "&&", node,
                       [&](int* operand) { return ParseUnary(depth, operand); });
  }

  bool ParseUnary(int depth, int* node) {
    // Groups and negations share this one depth count, which bounds both the parser's recursion
    // and later that of Evaluate.
    if (depth > kFindMaxNesting) return false;
    if (Accept("(")) return ParseOr(depth + 1, node) && Accept(")");
    if (Accept("!")) {
      int operand = -1;
      // The operand is a full unary, so "!a == 1" negates the comparison and not the attribute.
      if (!ParseUnary(depth + 1, &operand)) return false;
      *node = AddNode(AttrNode{.kind = AttrNode::Kind::kNot, .children = {operand}});
      return true;
    }
    return ParseComparison(node);
  }

  bool ParseComparison(int* node) {
    AttrNode comparison{.kind = AttrNode::Kind::kCompare};
    if (!ParseIdentifier(&comparison.attribute) || !ParseOperator(&comparison.op) ||
        !ParseConstant(&comparison.constant)) {
      return false;
    }
    *node = AddNode(std::move(comparison));
    return true;
  }

  bool ParseIdentifier(std::string* name) {
    SkipBlanks();
    std::size_t start = pos_;
    if (pos_ == text_.size() || !IsIdentifierStart(text_[pos_])) return false;
    while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) ++pos_;
    *name = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool ParseOperator(CompareOp* op) {
    // Two-character operators first, so "<=" is not read as "<".
    static constexpr std::pair<std::string_view, CompareOp> kOperators[] = {
        {"==", CompareOp::kEq}, {"!=", CompareOp::kNe}, {"<=", CompareOp::kLe},
        {">=", CompareOp::kGe}, {"<", CompareOp::kLt},  {">", CompareOp::kGt},
    };
    for (const auto& [token, value] : kOperators) {
      if (Accept(token)) {
        *op = value;
        return true;
      }
    }
    return false;
  }

  bool ParseConstant(AttrValue* value) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == '"') return ParseString(value);
    return ParseInteger(value);
  }

  bool ParseString(AttrValue* value) {
    std::string text;
    for (++pos_; pos_ < text_.size() && text_[pos_] != '"'; ++pos_) {
      // A backslash takes the next character literally, so \" puts a quote in the string without
      // ending it.
      if (text_[pos_] == '\\' && ++pos_ == text_.size()) return false;
      text += text_[pos_];
    }
    if (pos_ == text_.size()) return false;
    ++pos_;
    *value = std::move(text);
    return true;
  }

  // Decimal or 0x hexadecimal, optionally negative, within 64 bits.
  bool ParseInteger(AttrValue* value) {
    std::string digits;
    if (pos_ < text_.size() && text_[pos_] == '-') digits = text_[pos_++];
    int base = 10;
    // The prefix is dropped but the sign is kept, since from_chars accepts a minus but no 0x:
    // "-0x10" is converted as "-10" in base 16 and gives -16.
    if (text_.substr(pos_, 2) == "0x" || text_.substr(pos_, 2) == "0X") {
      base = 16;
      pos_ += 2;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) ++pos_;
    digits += text_.substr(start, pos_ - start);
    std::int64_t number = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, number, base);
    // The run above takes letters too, so "12ab" is read whole and fails because conversion stops
    // at the a. "0x" alone fails for lack of digits, and 0xFFFFFFFFFFFFFFFF because it exceeds the
    // signed 64-bit range.
    if (pos_ == start || error != std::errc() || stop != end) return false;
    *value = number;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<AttrNode>* nodes_;
};

bool Holds(CompareOp op, std::strong_ordering order) {
  switch (op) {
    case CompareOp::kEq:
      return order == 0;
    case CompareOp::kNe:
      return order != 0;
    case CompareOp::kLt:
      return order < 0;
    case CompareOp::kGt:
      return order > 0;
    case CompareOp::kLe:
      return order <= 0;
    case CompareOp::kGe:
      return order >= 0;
  }
  return false;
}

}  // namespace

ViStatus FindExpression::Compile(std::string_view text, FindExpression* out) {
  // Building into a local leaves *out untouched when either half is malformed.
  FindExpression compiled;
  NameCompiler names(text, &compiled.nameStates_);
  if (!names.Compile(&compiled.nameStart_)) return VI_ERROR_INV_EXPR;
  std::string_view rest = text.substr(names.position());
  // The remaining text is either empty or starts at the brace or the blanks before it. With no
  // such part attrRoot_ stays -1, which is what HasAttributePart tests.
  if (!rest.empty() && !AttrParser(rest, &compiled.attrNodes_).Parse(&compiled.attrRoot_)) {
    return VI_ERROR_INV_EXPR;
  }
  *out = std::move(compiled);
  return VI_SUCCESS;
}

// Walks the set of states the name so far can be in, one character at a
// time: time is bounded by name length times pattern size.
bool FindExpression::MatchesName(std::string_view name) const {
  // A state counts as visited when its mark equals the current generation, so raising the
  // generation clears the marks without rewriting them. It is raised before the first closure
  // because the marks start at 0.
  std::vector<unsigned> mark(nameStates_.size(), 0);
  unsigned generation = 0;
  std::vector<int> current;
  std::vector<int> next;
  std::vector<int> pending;
  // Adds the states reachable without consuming a character, following splits but not storing
  // them. The mark check keeps the set free of duplicates and ends the cycles of splits that
  // patterns such as "A**" create.
  auto addClosure = [&](int state, std::vector<int>* set) {
    pending.push_back(state);
    while (!pending.empty()) {
      int s = pending.back();
      pending.pop_back();
      if (mark[s] == generation) continue;
      mark[s] = generation;
      const NameState& st = nameStates_[s];
      if (st.kind == NameState::Kind::kSplit) {
        pending.push_back(st.alt);
        pending.push_back(st.next);
      } else {
        set->push_back(s);
      }
    }
  };
  ++generation;
  addClosure(nameStart_, &current);
  for (char c : name) {
    ++generation;
    next.clear();
    for (int s : current) {
      const NameState& st = nameStates_[s];
      if (st.kind == NameState::Kind::kSet && st.set[static_cast<unsigned char>(c)]) {
        addClosure(st.next, &next);
      }
    }
    current.swap(next);
    if (current.empty()) return false;
  }
  // The accepting state counts only after the last character, so the pattern must cover the whole
  // name. For "AB*" and "ab", the a leads to {B, match}, and the b leads there again, so the name
  // matches.
  for (int s : current) {
    if (nameStates_[s].kind == NameState::Kind::kMatch) return true;
  }
  return false;
}

bool FindExpression::MatchesAttributes(const AttrResolver& resolve) const {
  return !HasAttributePart() || Evaluate(attrRoot_, resolve);
}

bool FindExpression::Evaluate(int index, const AttrResolver& resolve) const {
  const AttrNode& node = attrNodes_[index];
  auto holds = [&](int child) { return Evaluate(child, resolve); };
  switch (node.kind) {
    case AttrNode::Kind::kAny:
      // Both any_of and all_of stop at the first operand that decides the result, so the resolver
      // may not be asked for later attributes.
      return std::ranges::any_of(node.children, holds);
    case AttrNode::Kind::kAll:
      return std::ranges::all_of(node.children, holds);
    case AttrNode::Kind::kNot:
      // Negation also turns the false of a missing attribute into true: without attribute x, "!(x
      // == 1)" holds while "x != 1" does not.
      return !holds(node.children.front());
    case AttrNode::Kind::kCompare:
      return Compare(node, resolve);
  }
  return false;
}

// An attribute the resource lacks, or one of the other type than the
// constant, makes the comparison false.
bool FindExpression::Compare(const AttrNode& node, const AttrResolver& resolve) const {
  AttrValue actual;
  if (!resolve || resolve(node.attribute, &actual) != VI_SUCCESS) return false;
  // Comparing variants of different types orders them by alternative index, so without this test
  // an integer would count as less than, and unequal to, any string.
  if (actual.index() != node.constant.index()) return false;
  return Holds(node.op, actual <=> node.constant);
}

// Matching a name needs nothing but the expression, so it lives beside the
// matcher rather than with the session glue in find_services.cpp.
ViStatus FindMatchName(CoreSessionRecord* /*search*/, const char* expression, const char* name,
                       ViUInt16* testAttributes) {
  // The full expression is compiled, so a malformed attribute part is an error here even though
  // only the name is matched.
  FindExpression compiled;
  if (expression == nullptr || FindExpression::Compile(expression, &compiled) != VI_SUCCESS) {
    return VI_ERROR_INV_EXPR;
  }
  if (testAttributes == nullptr) return VI_ERROR_USER_BUF;
  *testAttributes = 0;
  // A result of 1 means that the name fits but the attribute conditions have not been evaluated.
  // When the name does not fit, the flag keeps the 0 set above.
  if (name == nullptr || !compiled.MatchesName(name)) return VI_ERROR_RSRC_NFOUND;
  *testAttributes = compiled.HasAttributePart() ? 1 : 0;
  return VI_SUCCESS;
}

}  // namespace core
