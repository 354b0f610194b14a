// The conversions of formatted I/O on memory: what each output conversion
// writes, what each input conversion takes and stores, and formats that are
// refused.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "formatted_buffers.h"
#include "formatted_io.h"

namespace {

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  core::StringSink sink;
  const ViStatus status = core::FormatOutput(format, &args, sink);
  va_end(args);
  return status < VI_SUCCESS ? "status " + std::to_string(status) : sink.text;
}

ViStatus Scan(const char* text, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  core::StringSource source(text);
  const ViStatus status = core::ScanInput(format, &args, source);
  va_end(args);
  return status;
}

TEST(FormattedOutput, NumbersStringsAndCharactersFollowTheirFlags) {
  const struct {
    std::string got, want;
  } cases[] = {
      {Format("V%d;%+05i", 42, 7), "V42;+0007"},
      {Format("%hd %ld %lld", 70000, -5L, 1LL << 40), "4464 -5 1099511627776"},
      {Format("%u %o %x %X %#x", 4000000000u, 8u, 255u, 255u, 255u), "4000000000 10 ff FF 0xff"},
      {Format("%.3f|%e|%g|%8.2f", 1.5, 1250.0, 0.0001, -2.0), "1.500|1.250000e+03|0.0001|   -2.00"},
      {Format("%c%c%-4s|%.2s|%*d", 'O', 'K', "ab", "xyz", 4, 9), "OKab  |xy|   9"},
      {Format("100%% %s\n", "done"), "100% done\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormattedOutput, ArraysAreCommaSeparated) {
  const int ints[] = {1, -2, 3};
  const std::int16_t shorts[] = {-1, 2};
  const float floats[] = {0.5f, 1.25f};
  const double doubles[] = {2.5, -1};
  EXPECT_EQ(Format("%,3d", ints), "1,-2,3");
  EXPECT_EQ(Format("%,*d", 2, ints), "1,-2");
  EXPECT_EQ(Format("%,2hd", shorts), "-1,2");
  EXPECT_EQ(Format("%,2.2f", floats), "0.50,1.25");
  EXPECT_EQ(Format("%,2lf", doubles), "2.500000,-1.000000");
}

TEST(FormattedOutput, BlocksCarryTheirLengthAndByteOrder) {
  const char bytes[] = "ABCDEFGHIJKL";
  const std::uint16_t words[] = {0x0102, 0x0304};
  EXPECT_EQ(Format("%5b", bytes), "#15ABCDE");
  EXPECT_EQ(Format("%*b", 12, bytes), "#212ABCDEFGHIJKL");
  EXPECT_EQ(Format("%*b", 0, bytes), "#10");
  EXPECT_EQ(Format("%2hb", words), std::string("#14\x01\x02\x03\x04", 7));
  EXPECT_EQ(Format("%2!olhb", words), std::string("#14\x02\x01\x04\x03", 7));
  EXPECT_EQ(Format("%3B", bytes), "#0ABC");
  EXPECT_EQ(Format("%1hy", words + 1), "\x03\x04");
}

TEST(FormattedOutput, MalformedFormatsAndNullArgumentsAreRefused) {
  const std::string invalid = "status " + std::to_string(VI_ERROR_INV_FMT);
  const std::string userBuf = "status " + std::to_string(VI_ERROR_USER_BUF);
  EXPECT_EQ(Format("%q", 1), invalid);
  EXPECT_EQ(Format("abc%"), invalid);
  EXPECT_EQ(Format("%,d", nullptr), invalid);
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), userBuf);
  EXPECT_EQ(Format("%,3d", static_cast<const int*>(nullptr)), userBuf);
}

TEST(FormattedInput, NumbersTakeTheirSizeAndBase) {
  int d = 0, i = 0, x = 0;
  ViInt16 h = 0;
  ViInt64 ll = 0;
  float f = 0;
  double lf = 0;
  ASSERT_EQ(Scan(" -12 0x1F ff 70000 123456789012 +1.5E+01 -2.25e-1", "%d %i %x %hd %lld %f %lf",
                 &d, &i, &x, &h, &ll, &f, &lf),
            VI_SUCCESS);
  EXPECT_EQ(d, -12);
  EXPECT_EQ(i, 31);
  EXPECT_EQ(x, 255);
  EXPECT_EQ(h, static_cast<ViInt16>(70000));
  EXPECT_EQ(ll, 123456789012LL);
  EXPECT_FLOAT_EQ(f, 15.0f);
  EXPECT_DOUBLE_EQ(lf, -0.225);
  int a = 0, b = 0, n = 0;
  EXPECT_EQ(Scan("12345", "%2d%*1d%d%n", &a, &b, &n), VI_SUCCESS);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 45);
  EXPECT_EQ(n, 5);
}

TEST(FormattedInput, AMismatchStopsWithWhatWasStored) {
  int a = -1, b = -1;
  EXPECT_EQ(Scan("VOLT 3,x", "VOLT %d,%d", &a, &b), VI_SUCCESS);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(Scan("AMP 3", "VOLT %d", &a), VI_SUCCESS);
  EXPECT_EQ(a, 3) << "nothing stored after the first mismatch";
  EXPECT_EQ(Scan("1", "%q", &a), VI_ERROR_INV_FMT);
}

TEST(FormattedInput, StringsLinesAndScanSets) {
  char word[16] = "", rest[16] = "", line[16] = "", set[16] = "", two[3] = "";
  ViInt32 room = 4;
  char small[4] = "";
  ASSERT_EQ(Scan("  Tessel,SIM-DMM rest\nnext", "%[^,],%s%T", word, rest, line), VI_SUCCESS);
  EXPECT_STREQ(word, "  Tessel");
  EXPECT_STREQ(rest, "SIM-DMM");
  EXPECT_STREQ(line, " rest\n");
  ASSERT_EQ(Scan("abc123", "%[a-c]%2c", set, two), VI_SUCCESS);
  EXPECT_STREQ(set, "abc");
  EXPECT_EQ(std::string(two, 2), "12");
  ASSERT_EQ(Scan("longword", "%#s", &room, small), VI_SUCCESS);
  EXPECT_STREQ(small, "lon");
  EXPECT_EQ(room, 3);
  char all[32] = "";
  ASSERT_EQ(Scan("one two\nthree", "%t", all), VI_SUCCESS);
  EXPECT_STREQ(all, "one two\nthree");
}

TEST(FormattedInput, ArraysAndBlocksFillUpToTheirCount) {
  int values[4] = {};
  ViInt32 count = 4;
  ASSERT_EQ(Scan("1,2,3\n", "%,#d", &count, values), VI_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[2], 3);
  double reals[2] = {};
  ASSERT_EQ(Scan("0.5,1.5,2.5", "%,2lf", reals), VI_SUCCESS);
  EXPECT_DOUBLE_EQ(reals[1], 1.5);

  char bytes[8] = {};
  count = 8;
  ASSERT_EQ(Scan("#15ABCDE", "%#b", &count, bytes), VI_SUCCESS);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(std::string(bytes, 5), "ABCDE");
  std::uint16_t words[2] = {};
  const char block[] = "#14\x01\x02\x03\x04";
  ASSERT_EQ(Scan(block, "%2hb", words), VI_SUCCESS);
  EXPECT_EQ(words[0], 0x0102);
  ASSERT_EQ(Scan(block, "%2!olhb", words), VI_SUCCESS);
  EXPECT_EQ(words[1], 0x0403);
  count = 2;
  ASSERT_EQ(Scan("#0XYZ\n", "%#b", &count, bytes), VI_SUCCESS);
  EXPECT_EQ(count, 2) << "an indefinite block fills what room there is";
  EXPECT_EQ(Scan("#15ABCDE", "%b", bytes), VI_ERROR_INV_FMT) << "a block needs a count";
}

// Destinations live on the heap at exactly their size, so that a byte
// written past one is one AddressSanitizer sees.
TEST(FormattedInput, ANullCountIsRefusedWithNothingStored) {
  const std::string word(4096, 'w');
  const struct {
    const char* format;
    std::string input;
  } cases[] = {
      {"%#s", word}, {"%#[a-z]", word},        {"%#c", word}, {"%#t", word},
      {"%#T", word}, {"%#b", "#44096" + word}, {"%#y", word}, {"%,#d", "1,2,3,4,5,6,7,8,9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto destination = std::make_unique<char[]>(8);
    EXPECT_EQ(Scan(c.input.c_str(), c.format, static_cast<ViInt32*>(nullptr), destination.get()),
              VI_ERROR_USER_BUF);
    EXPECT_EQ(std::string(destination.get(), 8), std::string(8, '\0'));
  }
  // An array count on a string would be taken for the string.
  const auto count = std::make_unique<ViInt32>(8);
  const auto destination = std::make_unique<char[]>(8);
  EXPECT_EQ(Scan(word.c_str(), "%,#s", count.get(), destination.get()), VI_ERROR_INV_FMT);
}

// A header that does not parse, or data shorter than the header announced,
// is no block; raw binary has no header and takes what there is.
TEST(FormattedInput, AMalformedBlockIsRefusedWithACountOfZero) {
  const struct {
    const char* format;
    const char* input;
    ViStatus status;
    ViInt32 count;
    const char* stored;
  } cases[] = {
      {"%#b", "#15ABCDE", VI_SUCCESS, 5, "ABCDE"},
      {"%#b", "#210ABCDEFGHIJ", VI_SUCCESS, 8, "ABCDEFGH"},
      {"%#b", "#10", VI_SUCCESS, 0, ""},
      {"%#b", "#0XYZ\n", VI_SUCCESS, 3, "XYZ"},
      {"%#b", "#0", VI_SUCCESS, 0, ""},
      {"%#b", "", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "#", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "#\n", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "#A123", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "#5123", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "#15AB", VI_ERROR_INV_FMT, 0, ""},
      {"%#b", "hello", VI_ERROR_INV_FMT, 0, ""},
      {"%#hb", "#14ABC", VI_ERROR_INV_FMT, 0, ""},
      {"%#y", "hello", VI_SUCCESS, 5, "hello"},
      {"%#y", "#", VI_SUCCESS, 1, "#"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " on " + testing::PrintToString(std::string(c.input)));
    const auto count = std::make_unique<ViInt32>(8);
    const auto bytes = std::make_unique<char[]>(8);
    EXPECT_EQ(Scan(c.input, c.format, count.get(), bytes.get()), c.status);
    EXPECT_EQ(*count, c.count);
    const std::string stored(bytes.get(), 8);
    EXPECT_EQ(stored.substr(0, stored.find('\0')), c.stored);
  }
}

}  // namespace
