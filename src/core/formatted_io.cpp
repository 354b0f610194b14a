#include "formatted_io.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace core {

namespace {

// The size letters as written; what they mean in bytes depends on the conversion as well, see
// ElementSize.
enum class Size { Default, Short, Long, LongLong, LongDouble, Float32, Float64 };

// One conversion of a format, as far as the characters after '%' say.
struct Directive {
  std::string flags;           // of "-+ 0#", for printing
  bool countArgument = false;  // '#': the count is an argument
  bool suppress = false;       // '*' first when scanning: convert, store nothing
  // -1 stands for "not given", here and in precision and arrayCount.
  int width = -1;
  bool widthArgument = false;  // '*' as the width when printing
  int precision = -1;
  bool precisionArgument = false;
  bool array = false;  // ','
  int arrayCount = -1;
  bool arrayCountArgument = false;  // ",*" or ",#"
  bool littleEndian = false;        // "!ol"
  Size size = Size::Default;
  char conversion = 0;
  std::string scanSet;  // of %[...]
  bool scanSetNegated = false;
};

// Moves p past all the digits, however many there are. The cap after each digit keeps the next
// value * 10 + 9 within an int: 16777216 grows to 167772169 at most. Without any digit the result
// is 0.
int ReadNumber(const char*& p) {
  int value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = std::min(value * 10 + (*p++ - '0'), 1 << 24);
  }
  return value;
}

// Succeeds without moving p when there is no comma, so the caller can try it at more than one
// place. After a comma a count, '*' or '#' is required.
bool ParseArrayCount(const char*& p, Directive& directive) {
  if (*p != ',') return true;
  ++p;
  directive.array = true;
  if (*p == '*' || *p == '#') {
    directive.arrayCountArgument = true;
    ++p;
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    directive.arrayCount = ReadNumber(p);
  } else {
    return false;
  }
  return true;
}

// Any other character leaves p and the default size alone and is then read as the conversion.
void ParseSize(const char*& p, Directive& directive) {
  switch (*p) {
    case 'h':
      directive.size = Size::Short;
      ++p;
      break;
    case 'l':
      ++p;
      directive.size = *p == 'l' ? (++p, Size::LongLong) : Size::Long;
      break;
    case 'L':
      directive.size = Size::LongDouble;
      ++p;
      break;
    case 'z':
      directive.size = Size::Float32;
      ++p;
      break;
    case 'Z':
      directive.size = Size::Float64;
      ++p;
      break;
  }
}

bool ParseScanSet(const char*& p, Directive& directive) {
  if (*p == '^') {
    directive.scanSetNegated = true;
    ++p;
  }
  // A ']' directly after "[" or "[^" belongs to the set, as in C: "%[]a]" accepts ']' and 'a'.
  if (*p == ']') directive.scanSet += *p++;
  while (*p && *p != ']') directive.scanSet += *p++;
  if (*p != ']') return false;
  ++p;
  return true;
}

// Reads the conversion after a '%'; false for a malformed one.
bool ParseDirective(const char*& p, Directive& directive, bool scanning) {
  if (scanning && *p == '*') {
    directive.suppress = true;
    ++p;
  }
  // strchr would also find the terminating NUL, so *p is tested first to keep the loop inside the
  // format.
  while (*p && std::strchr("-+ 0#", *p)) {
    // '#' is kept both ways because the conversion is not known yet: numbers print it as a C flag,
    // blocks and scanned strings take a count argument for it.
    if (*p == '#') directive.countArgument = true;
    directive.flags += *p++;
  }
  // The array count may come before the width or, further down, after the precision: "%,5d" and
  // "%8.3,5f" both ask for five elements.
  if (!ParseArrayCount(p, directive)) return false;
  if (*p == '*' && !scanning) {
    directive.widthArgument = true;
    ++p;
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    directive.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      directive.precisionArgument = true;
      ++p;
    } else {
      // A '.' without digits gives a precision of 0, as in C.
      directive.precision = ReadNumber(p);
    }
  }
  if (!directive.array && !ParseArrayCount(p, directive)) return false;
  // "!ob" is accepted too but changes nothing, since big-endian is the default.
  if (p[0] == '!' && p[1] == 'o' && (p[2] == 'l' || p[2] == 'b')) {
    directive.littleEndian = p[2] == 'l';
    p += 3;
  }
  ParseSize(p, directive);
  // The letter is not checked here beyond being present; Printer and Scanner answer an unknown one
  // with VI_ERROR_INV_FMT.
  directive.conversion = *p;
  if (!*p) return false;
  ++p;
  return directive.conversion != '[' || ParseScanSet(p, directive);
}

bool IsSigned(char conversion) {
  return conversion == 'd' || conversion == 'i';
}
// Expects a conversion other than NUL, which strchr would report as found; ParseDirective refuses
// a format that ends too early.
bool IsInteger(char conversion) {
  return std::strchr("diuoxX", conversion) != nullptr;
}
bool IsReal(char conversion) {
  return std::strchr("feEgG", conversion) != nullptr;
}

// The width in bytes of one element of a block or an array.
std::size_t ElementSize(const Directive& directive) {
  // 'l' stands for 4 bytes even on hosts whose long is wider. Without a size letter an integer
  // takes an int, a real a 4-byte float and a plain block single bytes.
  switch (directive.size) {
    case Size::Short:
      return 2;
    case Size::Long:
    case Size::Float32:
      return 4;
    case Size::LongLong:
    case Size::Float64:
      return 8;
    default:
      return IsInteger(directive.conversion) ? sizeof(int) : IsReal(directive.conversion) ? 4 : 1;
  }
}

// Blocks travel big-endian unless the format asks for little-endian.
void OrderBytes(char* element, std::size_t size, bool littleEndian) {
  const bool hostLittle = std::endian::native == std::endian::little;
  // Reversal is its own inverse, so the same call serves both directions, host to wire and wire to
  // host.
  if (hostLittle != littleEndian) std::reverse(element, element + size);
}

// --- Output ---------------------------------------------------------------

class Printer {
 public:
  // Keeps only a pointer and a reference, so the argument list and the sink must outlive the
  // printer.
  Printer(std::va_list* args, OutputSink& sink) : args_(args), sink_(sink) {}

  // Takes width, precision and value from the arguments in this order, as printf does: "%*.*f"
  // with 8, 2 and 3.14159 prints "3.14" after four spaces.
  ViStatus Convert(Directive& directive) {
    if (directive.widthArgument) directive.width = va_arg(*args_, int);
    if (directive.precisionArgument) directive.precision = va_arg(*args_, int);
    if (directive.conversion == '%') return sink_.Put("%", 1);
    if (directive.conversion == 'b' || directive.conversion == 'B' || directive.conversion == 'y') {
      return Block(directive);
    }
    if (directive.array) return Array(directive);
    if (IsInteger(directive.conversion)) return Integer(directive, ScalarInteger(directive));
    if (IsReal(directive.conversion)) {
      if (directive.size == Size::LongDouble)
        return Text(directive, "L", va_arg(*args_, long double));
      // A float passed through "..." arrives as a double, so 'L' is the only size that changes the
      // type to read here.
      return Text(directive, "", va_arg(*args_, double));
    }
    if (directive.conversion == 'c') return Text(directive, "", va_arg(*args_, int));
    if (directive.conversion == 's') {
      const char* text = va_arg(*args_, const char*);
      return text ? Text(directive, "", text) : VI_ERROR_USER_BUF;
    }
    return VI_ERROR_INV_FMT;
  }

 private:
  // Reads the argument in the type it was passed as, then cuts it to the size asked for. With
  // "%hu" an argument of -1 becomes 65535, and "%ld" keeps 32 bits even where long has 64.
  long long ScalarInteger(const Directive& directive) {
    const bool isSigned = IsSigned(directive.conversion);
    switch (directive.size) {
      case Size::Short: {
        const int value = va_arg(*args_, int);
        if (isSigned) return static_cast<short>(value);
        return static_cast<unsigned short>(value);
      }
      case Size::Long: {
        const long value = va_arg(*args_, long);
        if (isSigned) return static_cast<ViInt32>(value);
        return static_cast<ViUInt32>(value);
      }
      case Size::LongLong:
        return va_arg(*args_, long long);
      default:
        if (isSigned) return va_arg(*args_, int);
        return va_arg(*args_, unsigned);
    }
  }

  // The C conversion of the directive with `length` before its letter.
  std::string CFormat(const Directive& directive, const char* length) const {
    std::string format = "%";
    for (char flag : directive.flags) {
      if (flag != '#' || IsInteger(directive.conversion) || IsReal(directive.conversion))
        format += flag;
    }
    if (directive.width >= 0) format += std::to_string(directive.width);
    // A negative precision argument counts as none, as in C.
    if (directive.precision >= 0) format += "." + std::to_string(directive.precision);
    // The original size letter is replaced by `length`, which has to name the type given to
    // snprintf: "%-8.3hd" becomes "%-8.3lld".
    return format + length + directive.conversion;
  }

  // Formats twice: the first call only measures, the second fills a buffer with room for the NUL
  // that snprintf adds. The sink gets the measured length, so a zero byte printed by %c is sent
  // and the final NUL is not.
  template <typename Value>
  ViStatus Text(const Directive& directive, const char* length, Value value) {
    const std::string format = CFormat(directive, length);
    const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
    if (needed < 0) return VI_ERROR_INV_FMT;
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    return sink_.Put(text.data(), static_cast<std::size_t>(needed));
  }

  // Prints each integer as a long long, so callers must have cut and sign- or zero-extended it
  // first; otherwise %x of a short -1 would show sixteen digits instead of ffff.
  ViStatus Integer(const Directive& directive, long long value) {
    return Text(directive, "ll", value);
  }

  // The elements are reached through a byte pointer and copied out with memcpy, so they need no
  // particular alignment.
  ViStatus ArrayElement(const Directive& directive, const char* element) {
    if (IsReal(directive.conversion)) {
      if (ElementSize(directive) == 8) {
        double value;
        std::memcpy(&value, element, sizeof value);
        return Text(directive, "", value);
      }
      float value;
      std::memcpy(&value, element, sizeof value);
      return Text(directive, "", static_cast<double>(value));
    }
    const std::size_t size = ElementSize(directive);
    const bool isSigned = IsSigned(directive.conversion);
    long long value = 0;
    if (size == 2) {
      std::int16_t v;
      std::memcpy(&v, element, size);
      value = v;
      // The conversion decides how the bits extend: a stored 0xFFFF prints as -1 with %d and as
      // 65535 with %u.
      if (!isSigned) value = static_cast<std::uint16_t>(v);
    } else if (size == 4) {
      std::int32_t v;
      std::memcpy(&v, element, size);
      value = v;
      if (!isSigned) value = static_cast<std::uint32_t>(v);
    } else {
      std::memcpy(&value, element, sizeof value);
    }
    return Integer(directive, value);
  }

  ViStatus Array(Directive& directive) {
    if (!IsInteger(directive.conversion) && !IsReal(directive.conversion)) return VI_ERROR_INV_FMT;
    // The count argument comes before the array pointer, so these two reads must keep their order.
    if (directive.arrayCountArgument) directive.arrayCount = va_arg(*args_, int);
    const char* elements = va_arg(*args_, const char*);
    if (!elements || directive.arrayCount < 0) return VI_ERROR_USER_BUF;
    // On a real 'l' means double, but ElementSize gives 4 bytes for it. Changing the size first
    // makes "%,3lf" step through the array by 8.
    if (IsReal(directive.conversion) && directive.size == Size::Long)
      directive.size = Size::Float64;
    const std::size_t size = ElementSize(directive);
    for (int i = 0; i < directive.arrayCount; ++i) {
      // The comma goes in front of every element but the first, so three elements give "1,2,3" and
      // a count of 0 prints nothing.
      if (i > 0) {
        const ViStatus status = sink_.Put(",", 1);
        if (status < VI_SUCCESS) return status;
      }
      const ViStatus status =
          ArrayElement(directive, elements + static_cast<std::size_t>(i) * size);
      if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
  }

  ViStatus Block(const Directive& directive) {
    long count = directive.width;
    if (directive.countArgument || directive.widthArgument) {
      // Convert has already read a '*' into the width; only '#' still takes an argument here. With
      // neither, the count is the number in the format, and a missing one stays -1 and is refused
      // below.
      count = directive.widthArgument ? directive.width : va_arg(*args_, int);
    }
    const char* data = va_arg(*args_, const char*);
    if (count < 0) return VI_ERROR_INV_FMT;
    if (!data && count > 0) return VI_ERROR_USER_BUF;
    const std::size_t size = ElementSize(directive);
    // Works on a copy, so that ordering the bytes leaves the caller's data as it was.
    std::string bytes(data ? data : "", data ? static_cast<std::size_t>(count) * size : 0);
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      OrderBytes(&bytes[at], size, directive.littleEndian);
    }
    std::string header;
    // The header holds the number of length digits and then the length in bytes, not elements: ten
    // 2-byte elements make 20 bytes and the header "#220". 'B' announces an indefinite length, and
    // 'y' sends the bytes with no header.
    if (directive.conversion == 'b') {
      const std::string length = std::to_string(bytes.size());
      header = "#" + std::to_string(length.size()) + length;
    } else if (directive.conversion == 'B') {
      header = "#0";
    }
    const ViStatus status = sink_.Put(header.data(), header.size());
    return status < VI_SUCCESS ? status : sink_.Put(bytes.data(), bytes.size());
  }

  std::va_list* args_;
  OutputSink& sink_;
};

// --- Input ----------------------------------------------------------------

class Scanner {
 public:
  Scanner(std::va_list* args, InputSource& source) : args_(args), source_(source) {}

  // VI_SUCCESS and `matched` false when the input does not fit.
  ViStatus Convert(Directive& directive, bool& matched) {
    matched = true;
    switch (directive.conversion) {
      case '%':
        // White space before a literal '%' is skipped, as scanf does; other literals in the format
        // get no such skip.
        SkipSpace();
        return Literal('%', matched);
      case 'n':
        // Counts the bytes taken since the scanner was made, over all directives so far, and
        // consumes no input.
        if (!directive.suppress) *va_arg(*args_, int*) = static_cast<int>(taken_);
        return VI_SUCCESS;
      case 'c':
      case 's':
      case '[':
      case 't':
      case 'T':
        return Characters(directive, matched);
      case 'b':
      case 'y':
        return Block(directive, matched);
    }
    if (!IsInteger(directive.conversion) && !IsReal(directive.conversion)) return VI_ERROR_INV_FMT;
    return directive.array ? Array(directive, matched) : Number(directive, nullptr, matched);
  }

  // Looks before it takes, so a byte that does not match stays in the source. At the end of the
  // input Peek gives -1, which equals no character, and the status tells a plain end from a read
  // error.
  ViStatus Literal(char expected, bool& matched) {
    if (source_.Peek() != static_cast<unsigned char>(expected)) {
      matched = false;
      return source_.Status();
    }
    Take();
    return VI_SUCCESS;
  }

  void SkipSpace() {
    for (int c = source_.Peek(); c >= 0 && std::isspace(c); c = source_.Peek()) Take();
  }

 private:
  // All input is consumed through here; calling the source directly would make the count for %n
  // wrong.
  void Take() {
    source_.Take();
    ++taken_;
  }

  // Takes the next byte when `accept` likes it and the width allows.
  template <typename Accept>
  bool TakeIf(std::string& text, std::size_t limit, Accept accept) {
    const int c = source_.Peek();
    if (c < 0 || text.size() >= limit || !accept(c)) return false;
    text += static_cast<char>(c);
    Take();
    return true;
  }

  // Returns the digits added by this call, while the limit covers the whole text, so a sign or
  // "0x" already there uses up part of the width.
  std::size_t TakeDigits(std::string& text, std::size_t limit, int base) {
    std::size_t count = 0;
    auto digit = [base](int c) {
      if (base == 16) return std::isxdigit(c) != 0;
      return c >= '0' && c < '0' + base;
    };
    while (TakeIf(text, limit, digit)) ++count;
    return count;
  }

  // The text of one integer; base 0 finds it from a 0x or 0 prefix.
  bool IntegerText(std::string& text, std::size_t limit, int& base) {
    TakeIf(text, limit, [](int c) { return c == '+' || c == '-'; });
    if (base == 0 || base == 16) {
      if (TakeIf(text, limit, [](int c) { return c == '0'; })) {
        if (TakeIf(text, limit, [](int c) { return c == 'x' || c == 'X'; })) {
          base = 16;
          // The 'x' cannot be put back, so "0x" without a hex digit after it is a mismatch and not
          // the number 0.
          return TakeDigits(text, limit, 16) > 0;
        }
        // A leading 0 is a complete number by itself, so no further digit is required. With %i,
        // "017" is read in base 8 as 15, "0x1F" in base 16 as 31 and "0" as 0.
        if (base == 0) base = 8;
        TakeDigits(text, limit, base);
        return true;
      }
      if (base == 0) base = 10;
    }
    return TakeDigits(text, limit, base) > 0;
  }

  // Needs a digit before or after the point: "5." and ".5" fit, "." does not. An exponent mark
  // without digits is taken as well, and strtod then leaves it out, so "1e" gives 1.
  bool RealText(std::string& text, std::size_t limit) {
    TakeIf(text, limit, [](int c) { return c == '+' || c == '-'; });
    std::size_t digits = TakeDigits(text, limit, 10);
    if (TakeIf(text, limit, [](int c) { return c == '.'; })) digits += TakeDigits(text, limit, 10);
    if (digits == 0) return false;
    if (TakeIf(text, limit, [](int c) { return c == 'e' || c == 'E'; })) {
      TakeIf(text, limit, [](int c) { return c == '+' || c == '-'; });
      TakeDigits(text, limit, 10);
    }
    return true;
  }

  // 0 tells IntegerText to find the base from the prefix; it replaces the 0 before the text is
  // converted.
  static int Base(char conversion) {
    switch (conversion) {
      case 'o':
        return 8;
      case 'x':
      case 'X':
        return 16;
      case 'i':
        return 0;
    }
    return 10;
  }

  // One number, stored to `element` (an array's) or to the next argument.
  ViStatus Number(const Directive& directive, char* element, bool& matched) {
    SkipSpace();
    // A width of 0 is treated like a missing one, so the number may be of any length.
    const std::size_t limit =
        directive.width > 0 ? static_cast<std::size_t>(directive.width) : SIZE_MAX;
    std::string text;
    if (IsReal(directive.conversion)) {
      matched = RealText(text, limit);
      if (!matched) return source_.Status();
      if (!directive.suppress) StoreReal(directive, element, std::strtod(text.c_str(), nullptr));
      return VI_SUCCESS;
    }
    int base = Base(directive.conversion);
    matched = IntegerText(text, limit, base);
    if (!matched) return source_.Status();
    // Text without a minus goes through strtoull so that values above the signed maximum keep
    // their bits: 18446744073709551615 is held as -1 and stored as eight 0xFF bytes.
    const long long value =
        text[0] == '-' ? std::strtoll(text.c_str(), nullptr, base)
                       : static_cast<long long>(std::strtoull(text.c_str(), nullptr, base));
    if (!directive.suppress) StoreInteger(directive, element, value);
    return VI_SUCCESS;
  }

  void StoreReal(const Directive& directive, char* element, double value) {
    const bool wide = directive.size == Size::Long || directive.size == Size::Float64;
    if (directive.size == Size::LongDouble && !element) {
      *va_arg(*args_, long double*) = value;
    } else if (wide) {
      // An argument is read only when no element is given; array elements must not use up the
      // arguments of later directives.
      std::memcpy(element ? element : reinterpret_cast<char*>(va_arg(*args_, double*)), &value,
                  sizeof value);
    } else {
      const float narrow = static_cast<float>(value);
      std::memcpy(element ? element : reinterpret_cast<char*>(va_arg(*args_, float*)), &narrow,
                  sizeof narrow);
    }
  }

  // Keeps the low bytes of the value, which are the same for signed and unsigned targets: 65535
  // for %hu is stored through an int16_t as 0xFFFF. A null argument drops the number.
  void StoreInteger(const Directive& directive, char* element, long long value) {
    char* target = element ? element : va_arg(*args_, char*);
    if (!target) return;
    switch (ElementSize(directive)) {
      case 2: {
        const auto narrow = static_cast<std::int16_t>(value);
        std::memcpy(target, &narrow, sizeof narrow);
        break;
      }
      case 8:
        std::memcpy(target, &value, sizeof value);
        break;
      default: {
        const auto narrow = static_cast<std::int32_t>(value);
        std::memcpy(target, &narrow, sizeof narrow);
        break;
      }
    }
  }

  // The count of elements an array, block or string may take: its width, or
  // an argument that the count of elements stored goes back to.  Without
  // that argument there is no room to go by, so nothing may be stored.
  ViStatus CountArgument(const Directive& directive, long& count, ViInt32*& counted) {
    counted = nullptr;
    if (!directive.countArgument && !directive.arrayCountArgument) {
      count = directive.array ? directive.arrayCount : directive.width;
      return VI_SUCCESS;
    }
    counted = va_arg(*args_, ViInt32*);
    if (!counted) return VI_ERROR_USER_BUF;
    count = *counted;
    return VI_SUCCESS;
  }

  ViStatus Array(Directive& directive, bool& matched) {
    long count = 0;
    ViInt32* counted = nullptr;
    char* elements = nullptr;
    if (!directive.suppress) {
      const ViStatus given = CountArgument(directive, count, counted);
      if (given < VI_SUCCESS) return given;
      elements = va_arg(*args_, char*);
      if (!elements || count < 0) return VI_ERROR_USER_BUF;
    }
    if (IsReal(directive.conversion) && directive.size == Size::Long)
      directive.size = Size::Float64;
    const std::size_t size = ElementSize(directive);
    Directive element = directive;
    element.width = -1;
    long stored = 0;
    for (; directive.suppress || stored < count; ++stored) {
      if (stored > 0) {
        if (source_.Peek() != ',') break;
        Take();
      }
      ViStatus status = VI_SUCCESS;
      if (directive.suppress) {
        status = Number(element, nullptr, matched);
      } else {
        status = Number(element, elements + static_cast<std::size_t>(stored) * size, matched);
      }
      if (status < VI_SUCCESS) return status;
      if (!matched) break;
    }
    matched = stored > 0;
    if (counted) *counted = static_cast<ViInt32>(stored);
    return source_.Status();
  }

  bool InScanSet(const Directive& directive, int c) const {
    bool found = false;
    const std::string& set = directive.scanSet;
    for (std::size_t i = 0; i < set.size() && !found; ++i) {
      // A '-' makes a range only with a character on both sides, so in "a-c-" the last '-' stands
      // for itself. Skipping two places moves past the range.
      if (i + 2 < set.size() && set[i + 1] == '-') {
        found =
            c >= static_cast<unsigned char>(set[i]) && c <= static_cast<unsigned char>(set[i + 2]);
        i += 2;
      } else {
        found = c == static_cast<unsigned char>(set[i]);
      }
    }
    // Comparing with the negation flag turns the result around for "[^...]".
    return found != directive.scanSetNegated;
  }

  // %c, %s, %[...], %t and %T: characters into a string argument, whose
  // room a '#' count argument gives (with the NUL), else the width.
  ViStatus Characters(const Directive& directive, bool& matched) {
    // A string is no array: its count would be taken for the string.
    if (directive.array) return VI_ERROR_INV_FMT;
    long room = -1;
    ViInt32* counted = nullptr;
    char* target = nullptr;
    if (!directive.suppress) {
      if (directive.countArgument) {
        const ViStatus given = CountArgument(directive, room, counted);
        if (given < VI_SUCCESS) return given;
      }
      target = va_arg(*args_, char*);
      if (!target || (counted && room <= 0)) return VI_ERROR_USER_BUF;
    }
    const char c = directive.conversion;
    if (c == 's') SkipSpace();
    std::size_t limit = directive.width > 0 ? static_cast<std::size_t>(directive.width)
                        : c == 'c'          ? 1
                                            : SIZE_MAX;
    if (room > 0) limit = std::min(limit, static_cast<std::size_t>(room - (c == 'c' ? 0 : 1)));
    std::string text;
    bool lineEnded = false;
    while (!lineEnded && TakeIf(text, limit, [&](int next) {
      switch (c) {
        case 's':
          return !std::isspace(next);
        case '[':
          return InScanSet(directive, next);
        default:
          return true;
      }
    })) {
      lineEnded = c == 'T' && text.back() == '\n';
    }
    if (c == 't' || c == 'T') {
      // What does not fit is still part of the message or line.
      while (!lineEnded && source_.Peek() >= 0) {
        lineEnded = c == 'T' && source_.Peek() == '\n';
        Take();
      }
    }
    matched = !text.empty();
    if (target && matched) {
      std::memcpy(target, text.data(), text.size());
      if (c != 'c') target[text.size()] = '\0';
    }
    if (counted) *counted = static_cast<ViInt32>(text.size());
    return source_.Status();
  }

  // The data of a block: "#0" runs to the end of the input, "#<n><length>"
  // gives its length in n digits.
  bool BlockLength(std::size_t& length, bool& indefinite) {
    SkipSpace();
    if (source_.Peek() != '#') return false;
    Take();
    // At the end of the input Peek gives -1, so the result is negative and is refused with the
    // other non-digits.
    const int digits = source_.Peek() - '0';
    if (digits < 0 || digits > 9) return false;
    Take();
    indefinite = digits == 0;
    length = 0;
    for (int i = 0; i < digits; ++i) {
      const int c = source_.Peek();
      if (c < '0' || c > '9') return false;
      // At most nine digits come in, so the sum stays below 1000000000. For "#3120" the 3
      // announces three digits and the length becomes 120.
      length = length * 10 + static_cast<std::size_t>(c - '0');
      Take();
    }
    return true;
  }

  // A block header that does not parse, or a definite block whose data ends
  // before the length it announced, is no block: nothing of it is stored.
  ViStatus Block(const Directive& directive, bool& matched) {
    long count = 0;
    ViInt32* counted = nullptr;
    char* target = nullptr;
    if (!directive.suppress) {
      const ViStatus given = CountArgument(directive, count, counted);
      if (given < VI_SUCCESS) return given;
      target = va_arg(*args_, char*);
      if (count < 0) return VI_ERROR_INV_FMT;
      if (!target) return VI_ERROR_USER_BUF;
    }
    const std::size_t size = ElementSize(directive);
    std::size_t length = static_cast<std::size_t>(count) * size;
    bool indefinite = false;
    const bool headed = directive.conversion == 'b';
    if (headed && !BlockLength(length, indefinite)) return Malformed(counted);
    std::string data;
    while ((indefinite || data.size() < length) && source_.Peek() >= 0) {
      data += static_cast<char>(source_.Peek());
      Take();
    }
    if (headed && !indefinite && data.size() < length) return Malformed(counted);
    if (indefinite && !data.empty() && data.back() == '\n') data.pop_back();
    const std::size_t room = static_cast<std::size_t>(count);
    const std::size_t elements = std::min(data.size() / size, room);
    for (std::size_t i = 0; target && i < elements; ++i) {
      OrderBytes(&data[i * size], size, directive.littleEndian);
      std::memcpy(target + i * size, &data[i * size], size);
    }
    if (counted) *counted = static_cast<ViInt32>(elements);
    matched = !data.empty() || length == 0;
    return source_.Status();
  }

  // The end of a malformed block: the source's own failure, if any, says why.
  ViStatus Malformed(ViInt32* counted) {
    if (counted) *counted = 0;
    const ViStatus status = source_.Status();
    return status < VI_SUCCESS ? status : VI_ERROR_INV_FMT;
  }

  std::va_list* args_;
  InputSource& source_;
  std::size_t taken_ = 0;
};

}  // namespace

ViStatus FormatOutput(const char* format, std::va_list* args, OutputSink& sink) {
  if (!format) return VI_ERROR_USER_BUF;
  Printer printer(args, sink);
  for (const char* p = format; *p;) {
    if (*p != '%') {
      // Literal text goes out in pieces that end after a newline, so that LineEnd runs right
      // behind it. Newlines inside converted arguments do not call LineEnd.
      const char* end = p;
      while (*end && *end != '%' && *end != '\n') ++end;
      if (*end == '\n') ++end;
      ViStatus status = sink.Put(p, static_cast<std::size_t>(end - p));
      if (status >= VI_SUCCESS && end[-1] == '\n') status = sink.LineEnd();
      if (status < VI_SUCCESS) return status;
      p = end;
      continue;
    }
    ++p;
    Directive directive;
    if (!ParseDirective(p, directive, false)) return VI_ERROR_INV_FMT;
    const ViStatus status = printer.Convert(directive);
    // What earlier directives have put into the sink stays there when a later one fails.
    if (status < VI_SUCCESS) return status;
  }
  return VI_SUCCESS;
}

ViStatus ScanInput(const char* format, std::va_list* args, InputSource& source) {
  if (!format) return VI_ERROR_USER_BUF;
  Scanner scanner(args, source);
  for (const char* p = format; *p;) {
    bool matched = true;
    ViStatus status = VI_SUCCESS;
    // White space in the format matches any run of it in the input, including none.
    if (std::isspace(static_cast<unsigned char>(*p))) {
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      scanner.SkipSpace();
    } else if (*p != '%') {
      status = scanner.Literal(*p++, matched);
    } else {
      ++p;
      Directive directive;
      if (!ParseDirective(p, directive, true)) return VI_ERROR_INV_FMT;
      status = scanner.Convert(directive, matched);
    }
    if (status < VI_SUCCESS) return status;
    // A mismatch is not an error: the scan ends with VI_SUCCESS and the arguments of later
    // directives stay untouched.
    if (!matched) break;
  }
  return VI_SUCCESS;
}

}  // namespace core
