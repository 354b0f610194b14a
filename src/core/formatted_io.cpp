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

enum class Size { Default, Short, Long, LongLong, LongDouble, Float32, Float64 };

// One conversion of a format, as far as the characters after '%' say.
struct Spec {
  std::string flags;           // of "-+ 0#", for printing
  bool countArgument = false;  // '#': the count is an argument
  bool suppress = false;       // '*' first when scanning: convert, store nothing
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

int ReadNumber(const char*& p) {
  int value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = std::min(value * 10 + (*p++ - '0'), 1 << 24);
  }
  return value;
}

bool ParseArrayCount(const char*& p, Spec& spec) {
  if (*p != ',') return true;
  ++p;
  spec.array = true;
  if (*p == '*' || *p == '#') {
    spec.arrayCountArgument = true;
    ++p;
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    spec.arrayCount = ReadNumber(p);
  } else {
    return false;
  }
  return true;
}

void ParseSize(const char*& p, Spec& spec) {
  switch (*p) {
    case 'h':
      spec.size = Size::Short;
      ++p;
      break;
    case 'l':
      ++p;
      spec.size = *p == 'l' ? (++p, Size::LongLong) : Size::Long;
      break;
    case 'L':
      spec.size = Size::LongDouble;
      ++p;
      break;
    case 'z':
      spec.size = Size::Float32;
      ++p;
      break;
    case 'Z':
      spec.size = Size::Float64;
      ++p;
      break;
  }
}

bool ParseScanSet(const char*& p, Spec& spec) {
  if (*p == '^') {
    spec.scanSetNegated = true;
    ++p;
  }
  if (*p == ']') spec.scanSet += *p++;
  while (*p && *p != ']') spec.scanSet += *p++;
  if (*p != ']') return false;
  ++p;
  return true;
}

// Reads the conversion after a '%'; false for a malformed one.
bool ParseSpec(const char*& p, Spec& spec, bool scanning) {
  if (scanning && *p == '*') {
    spec.suppress = true;
    ++p;
  }
  while (*p && std::strchr("-+ 0#", *p)) {
    if (*p == '#') spec.countArgument = true;
    spec.flags += *p++;
  }
  if (!ParseArrayCount(p, spec)) return false;
  if (*p == '*' && !scanning) {
    spec.widthArgument = true;
    ++p;
  } else if (std::isdigit(static_cast<unsigned char>(*p))) {
    spec.width = ReadNumber(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      spec.precisionArgument = true;
      ++p;
    } else {
      spec.precision = ReadNumber(p);
    }
  }
  if (!spec.array && !ParseArrayCount(p, spec)) return false;
  if (p[0] == '!' && p[1] == 'o' && (p[2] == 'l' || p[2] == 'b')) {
    spec.littleEndian = p[2] == 'l';
    p += 3;
  }
  ParseSize(p, spec);
  spec.conversion = *p;
  if (!*p) return false;
  ++p;
  return spec.conversion != '[' || ParseScanSet(p, spec);
}

bool IsSigned(char conversion) {
  return conversion == 'd' || conversion == 'i';
}
bool IsInteger(char conversion) {
  return std::strchr("diuoxX", conversion) != nullptr;
}
bool IsReal(char conversion) {
  return std::strchr("feEgG", conversion) != nullptr;
}

// The width in bytes of one element of a block or an array.
std::size_t ElementSize(const Spec& spec) {
  switch (spec.size) {
    case Size::Short:
      return 2;
    case Size::Long:
    case Size::Float32:
      return 4;
    case Size::LongLong:
    case Size::Float64:
      return 8;
    default:
      return IsInteger(spec.conversion) ? sizeof(int) : IsReal(spec.conversion) ? 4 : 1;
  }
}

// Blocks travel big-endian unless the format asks for little-endian.
void OrderBytes(char* element, std::size_t size, bool littleEndian) {
  const bool hostLittle = std::endian::native == std::endian::little;
  if (hostLittle != littleEndian) std::reverse(element, element + size);
}

// --- Output ---------------------------------------------------------------

class Printer {
 public:
  Printer(std::va_list* args, OutputSink& sink) : args_(args), sink_(sink) {}

  ViStatus Convert(Spec& spec) {
    if (spec.widthArgument) spec.width = va_arg(*args_, int);
    if (spec.precisionArgument) spec.precision = va_arg(*args_, int);
    if (spec.conversion == '%') return sink_.Put("%", 1);
    if (spec.conversion == 'b' || spec.conversion == 'B' || spec.conversion == 'y') {
      return Block(spec);
    }
    if (spec.array) return Array(spec);
    if (IsInteger(spec.conversion)) return Integer(spec, ScalarInteger(spec));
    if (IsReal(spec.conversion)) {
      if (spec.size == Size::LongDouble) return Text(spec, "L", va_arg(*args_, long double));
      return Text(spec, "", va_arg(*args_, double));
    }
    if (spec.conversion == 'c') return Text(spec, "", va_arg(*args_, int));
    if (spec.conversion == 's') {
      const char* text = va_arg(*args_, const char*);
      return text ? Text(spec, "", text) : VI_ERROR_USER_BUF;
    }
    return VI_ERROR_INV_FMT;
  }

 private:
  long long ScalarInteger(const Spec& spec) {
    const bool isSigned = IsSigned(spec.conversion);
    switch (spec.size) {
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

  // The C conversion of the spec with `length` before its letter.
  std::string CFormat(const Spec& spec, const char* length) const {
    std::string format = "%";
    for (char flag : spec.flags) {
      if (flag != '#' || IsInteger(spec.conversion) || IsReal(spec.conversion)) format += flag;
    }
    if (spec.width >= 0) format += std::to_string(spec.width);
    if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
    return format + length + spec.conversion;
  }

  template <typename Value>
  ViStatus Text(const Spec& spec, const char* length, Value value) {
    const std::string format = CFormat(spec, length);
    const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
    if (needed < 0) return VI_ERROR_INV_FMT;
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    return sink_.Put(text.data(), static_cast<std::size_t>(needed));
  }

  ViStatus Integer(const Spec& spec, long long value) { return Text(spec, "ll", value); }

  ViStatus ArrayElement(const Spec& spec, const char* element) {
    if (IsReal(spec.conversion)) {
      if (ElementSize(spec) == 8) {
        double value;
        std::memcpy(&value, element, sizeof value);
        return Text(spec, "", value);
      }
      float value;
      std::memcpy(&value, element, sizeof value);
      return Text(spec, "", static_cast<double>(value));
    }
    const std::size_t size = ElementSize(spec);
    const bool isSigned = IsSigned(spec.conversion);
    long long value = 0;
    if (size == 2) {
      std::int16_t v;
      std::memcpy(&v, element, size);
      value = v;
      if (!isSigned) value = static_cast<std::uint16_t>(v);
    } else if (size == 4) {
      std::int32_t v;
      std::memcpy(&v, element, size);
      value = v;
      if (!isSigned) value = static_cast<std::uint32_t>(v);
    } else {
      std::memcpy(&value, element, sizeof value);
    }
    return Integer(spec, value);
  }

  ViStatus Array(Spec& spec) {
    if (!IsInteger(spec.conversion) && !IsReal(spec.conversion)) return VI_ERROR_INV_FMT;
    if (spec.arrayCountArgument) spec.arrayCount = va_arg(*args_, int);
    const char* elements = va_arg(*args_, const char*);
    if (!elements || spec.arrayCount < 0) return VI_ERROR_USER_BUF;
    if (IsReal(spec.conversion) && spec.size == Size::Long) spec.size = Size::Float64;
    const std::size_t size = ElementSize(spec);
    for (int i = 0; i < spec.arrayCount; ++i) {
      if (i > 0) {
        const ViStatus status = sink_.Put(",", 1);
        if (status < VI_SUCCESS) return status;
      }
      const ViStatus status = ArrayElement(spec, elements + static_cast<std::size_t>(i) * size);
      if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
  }

  ViStatus Block(const Spec& spec) {
    long count = spec.width;
    if (spec.countArgument || spec.widthArgument) {
      count = spec.widthArgument ? spec.width : va_arg(*args_, int);
    }
    const char* data = va_arg(*args_, const char*);
    if (count < 0) return VI_ERROR_INV_FMT;
    if (!data && count > 0) return VI_ERROR_USER_BUF;
    const std::size_t size = ElementSize(spec);
    std::string bytes(data ? data : "", data ? static_cast<std::size_t>(count) * size : 0);
    for (std::size_t at = 0; at < bytes.size(); at += size) {
      OrderBytes(&bytes[at], size, spec.littleEndian);
    }
    std::string header;
    if (spec.conversion == 'b') {
      const std::string length = std::to_string(bytes.size());
      header = "#" + std::to_string(length.size()) + length;
    } else if (spec.conversion == 'B') {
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
  ViStatus Convert(Spec& spec, bool& matched) {
    matched = true;
    switch (spec.conversion) {
      case '%':
        SkipSpace();
        return Literal('%', matched);
      case 'n':
        if (!spec.suppress) *va_arg(*args_, int*) = static_cast<int>(taken_);
        return VI_SUCCESS;
      case 'c':
      case 's':
      case '[':
      case 't':
      case 'T':
        return Characters(spec, matched);
      case 'b':
      case 'y':
        return Block(spec, matched);
    }
    if (!IsInteger(spec.conversion) && !IsReal(spec.conversion)) return VI_ERROR_INV_FMT;
    return spec.array ? Array(spec, matched) : Number(spec, nullptr, matched);
  }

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
          return TakeDigits(text, limit, 16) > 0;
        }
        if (base == 0) base = 8;
        TakeDigits(text, limit, base);
        return true;
      }
      if (base == 0) base = 10;
    }
    return TakeDigits(text, limit, base) > 0;
  }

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
  ViStatus Number(const Spec& spec, char* element, bool& matched) {
    SkipSpace();
    const std::size_t limit = spec.width > 0 ? static_cast<std::size_t>(spec.width) : SIZE_MAX;
    std::string text;
    if (IsReal(spec.conversion)) {
      matched = RealText(text, limit);
      if (!matched) return source_.Status();
      if (!spec.suppress) StoreReal(spec, element, std::strtod(text.c_str(), nullptr));
      return VI_SUCCESS;
    }
    int base = Base(spec.conversion);
    matched = IntegerText(text, limit, base);
    if (!matched) return source_.Status();
    const long long value =
        text[0] == '-' ? std::strtoll(text.c_str(), nullptr, base)
                       : static_cast<long long>(std::strtoull(text.c_str(), nullptr, base));
    if (!spec.suppress) StoreInteger(spec, element, value);
    return VI_SUCCESS;
  }

  void StoreReal(const Spec& spec, char* element, double value) {
    const bool wide = spec.size == Size::Long || spec.size == Size::Float64;
    if (spec.size == Size::LongDouble && !element) {
      *va_arg(*args_, long double*) = value;
    } else if (wide) {
      std::memcpy(element ? element : reinterpret_cast<char*>(va_arg(*args_, double*)), &value,
                  sizeof value);
    } else {
      const float narrow = static_cast<float>(value);
      std::memcpy(element ? element : reinterpret_cast<char*>(va_arg(*args_, float*)), &narrow,
                  sizeof narrow);
    }
  }

  void StoreInteger(const Spec& spec, char* element, long long value) {
    char* target = element ? element : va_arg(*args_, char*);
    if (!target) return;
    switch (ElementSize(spec)) {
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

  // The count of elements an array or block may take: its width, or an
  // argument that the count of elements stored goes back to.
  ViInt32* CountArgument(const Spec& spec, long& count) {
    ViInt32* counted = nullptr;
    if (spec.countArgument || spec.arrayCountArgument) {
      counted = va_arg(*args_, ViInt32*);
      count = counted ? *counted : -1;
    } else {
      count = spec.array ? spec.arrayCount : spec.width;
    }
    return counted;
  }

  ViStatus Array(Spec& spec, bool& matched) {
    long count = 0;
    ViInt32* counted = spec.suppress ? nullptr : CountArgument(spec, count);
    char* elements = spec.suppress ? nullptr : va_arg(*args_, char*);
    if (!spec.suppress && (!elements || count < 0)) return VI_ERROR_USER_BUF;
    if (IsReal(spec.conversion) && spec.size == Size::Long) spec.size = Size::Float64;
    const std::size_t size = ElementSize(spec);
    Spec element = spec;
    element.width = -1;
    long stored = 0;
    for (; spec.suppress || stored < count; ++stored) {
      if (stored > 0) {
        if (source_.Peek() != ',') break;
        Take();
      }
      ViStatus status = VI_SUCCESS;
      if (spec.suppress) {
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

  bool InScanSet(const Spec& spec, int c) const {
    bool found = false;
    const std::string& set = spec.scanSet;
    for (std::size_t i = 0; i < set.size() && !found; ++i) {
      if (i + 2 < set.size() && set[i + 1] == '-') {
        found =
            c >= static_cast<unsigned char>(set[i]) && c <= static_cast<unsigned char>(set[i + 2]);
        i += 2;
      } else {
        found = c == static_cast<unsigned char>(set[i]);
      }
    }
    return found != spec.scanSetNegated;
  }

  // %c, %s, %[...], %t and %T: characters into a string argument, whose
  // room a '#' count argument gives (with the NUL), else the width.
  ViStatus Characters(const Spec& spec, bool& matched) {
    long room = -1;
    ViInt32* counted = nullptr;
    char* target = nullptr;
    if (!spec.suppress) {
      if (spec.countArgument) counted = CountArgument(spec, room);
      target = va_arg(*args_, char*);
      if (!target || (counted && room <= 0)) return VI_ERROR_USER_BUF;
    }
    const char c = spec.conversion;
    if (c == 's') SkipSpace();
    std::size_t limit = spec.width > 0 ? static_cast<std::size_t>(spec.width)
                        : c == 'c'     ? 1
                                       : SIZE_MAX;
    if (room > 0) limit = std::min(limit, static_cast<std::size_t>(room - (c == 'c' ? 0 : 1)));
    std::string text;
    bool lineEnded = false;
    while (!lineEnded && TakeIf(text, limit, [&](int next) {
      switch (c) {
        case 's':
          return !std::isspace(next);
        case '[':
          return InScanSet(spec, next);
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
    const int digits = source_.Peek() - '0';
    if (digits < 0 || digits > 9) return false;
    Take();
    indefinite = digits == 0;
    length = 0;
    for (int i = 0; i < digits; ++i) {
      const int c = source_.Peek();
      if (c < '0' || c > '9') return false;
      length = length * 10 + static_cast<std::size_t>(c - '0');
      Take();
    }
    return true;
  }

  ViStatus Block(const Spec& spec, bool& matched) {
    long count = 0;
    ViInt32* counted = spec.suppress ? nullptr : CountArgument(spec, count);
    char* target = spec.suppress ? nullptr : va_arg(*args_, char*);
    if (!spec.suppress && (count < 0 || !target))
      return count < 0 ? VI_ERROR_INV_FMT : VI_ERROR_USER_BUF;
    const std::size_t size = ElementSize(spec);
    std::size_t length = static_cast<std::size_t>(std::max(count, 0L)) * size;
    bool indefinite = false;
    if (spec.conversion == 'b' && !BlockLength(length, indefinite)) {
      matched = false;
      return source_.Status();
    }
    std::string data;
    while ((indefinite || data.size() < length) && source_.Peek() >= 0) {
      data += static_cast<char>(source_.Peek());
      Take();
    }
    if (indefinite && !data.empty() && data.back() == '\n') data.pop_back();
    const std::size_t room = static_cast<std::size_t>(std::max(count, 0L));
    const std::size_t elements = std::min(data.size() / size, room);
    for (std::size_t i = 0; target && i < elements; ++i) {
      OrderBytes(&data[i * size], size, spec.littleEndian);
      std::memcpy(target + i * size, &data[i * size], size);
    }
    if (counted) *counted = static_cast<ViInt32>(elements);
    matched = !data.empty() || length == 0;
    return source_.Status();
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
    Spec spec;
    if (!ParseSpec(p, spec, false)) return VI_ERROR_INV_FMT;
    const ViStatus status = printer.Convert(spec);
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
    if (std::isspace(static_cast<unsigned char>(*p))) {
      while (std::isspace(static_cast<unsigned char>(*p))) ++p;
      scanner.SkipSpace();
    } else if (*p != '%') {
      status = scanner.Literal(*p++, matched);
    } else {
      ++p;
      Spec spec;
      if (!ParseSpec(p, spec, true)) return VI_ERROR_INV_FMT;
      status = scanner.Convert(spec, matched);
    }
    if (status < VI_SUCCESS) return status;
    if (!matched) break;
  }
  return VI_SUCCESS;
}

}  // namespace core
