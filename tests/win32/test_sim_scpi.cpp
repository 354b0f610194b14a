// The SCPI instrument logic on its own: messages in, answers out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/scpi_instrument.h"

namespace {

using w32sim::ScpiInstrument;

struct Exchange {
  std::string sent;
  std::string answered;
};

struct ScpiCase {
  const char* name;
  std::vector<Exchange> exchanges;
};

class ScpiTable : public testing::TestWithParam<ScpiCase> {};

TEST_P(ScpiTable, AnswersEachMessage) {
  ScpiInstrument instrument;
  for (const Exchange& exchange : GetParam().exchanges)
    EXPECT_EQ(instrument.Receive(exchange.sent), exchange.answered) << exchange.sent;
}

const ScpiCase ScpiCases[] = {
    {"Identity", {{"*IDN?\n", "Tessel,SIM-DMM,0,1.0\n"}, {"*idn?\r\n", "Tessel,SIM-DMM,0,1.0\n"}}},
    {"NothingBeforeTheEndOfTheMessage", {{"*IDN?", ""}, {"\n", "Tessel,SIM-DMM,0,1.0\n"}}},
    {"StatusStartsClear", {{"*STB?\n", "0\n"}, {"*ESR?\n", "0\n"}}},
    {"TriggerSetsItsBitUntilClear",
     {{"*TRG\n", ""}, {"*STB?\n", "1\n"}, {"*CLS\n", ""}, {"*STB?\n", "0\n"}}},
    {"UnknownHeaderQueuesAnError",
     {{"FOO:BAR\n", ""},
      {"*STB?\n", "36\n"},
      {"SYST:ERR?\n", "-113,\"Undefined header\"\n"},
      {"SYSTEM:ERROR:NEXT?\n", "0,\"No error\"\n"},
      {"*ESR?\n", "32\n"},
      {"*STB?\n", "0\n"}}},
    {"QueryFormMustMatch", {{"*IDN\n", ""}, {"*STB?\n", "36\n"}, {"*TRG?\n", ""}}},
    {"ClearEmptiesTheErrorQueue",
     {{"X\n", ""}, {"*CLS\n", ""}, {"SYST:ERR?\n", "0,\"No error\"\n"}}},
    {"SeveralCommandsInOneMessage", {{"*TRG;*STB?;*OPC?\n", "1\n1\n"}, {"*CLS; *STB?\n", "0\n"}}},
    {"ShortAndLongForms",
     {{"MEAS:VOLT?\n", "+1.000000E+00\n"},
      {"measure:voltage:dc?\n", "+1.000100E+00\n"},
      {":MEAS:CURR?\n", "+1.000200E-03\n"},
      {"MEASU:VOLT?\n", ""},
      {"SYST:ERR?\n", "-113,\"Undefined header\"\n"}}},
    {"ResetRestartsTheReadings",
     {{"READ?\n", "+1.000000E+00\n"}, {"*RST\n", ""}, {"READ?\n", "+1.000000E+00\n"}}},
    {"BlockSizes",
     {{"DATA? 0\n", "#10\n"},
      {"DATA? 3\n", std::string("#13\0\1\2\n", 7)},
      {"DATA? x\n", ""},
      {"DATA? 1000001\n", ""},
      {"SYST:ERR?\n", "-224,\"Illegal parameter value\"\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Scpi, ScpiTable, testing::ValuesIn(ScpiCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scpi, DefaultBlockIsAHundredCountingBytes) {
  ScpiInstrument instrument;
  const std::string answer = instrument.Receive("DATA?\n");
  ASSERT_EQ(answer.size(), 5u + 100u + 1u);
  EXPECT_EQ(answer.substr(0, 5), "#3100");
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(answer[5 + i], static_cast<char>(i));
  EXPECT_EQ(answer.back(), '\n');
}

TEST(Scpi, ErrorQueueIsBoundedAndReportsItsOverflow) {
  ScpiInstrument instrument;
  for (std::size_t i = 0; i < 3 * ScpiInstrument::ErrorQueueMax; ++i) instrument.Receive("X\n");
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < ScpiInstrument::ErrorQueueMax + 1; ++i)
    errors.push_back(instrument.Receive("SYST:ERR?\n"));
  EXPECT_EQ(errors[0], "-113,\"Undefined header\"\n");
  EXPECT_EQ(errors[ScpiInstrument::ErrorQueueMax - 1], "-350,\"Queue overflow\"\n");
  EXPECT_EQ(errors[ScpiInstrument::ErrorQueueMax], "0,\"No error\"\n");
}

TEST(Scpi, OverlongMessageIsDroppedWhole) {
  ScpiInstrument instrument;
  const std::string longMessage(ScpiInstrument::MessageMaxBytes + 10, 'A');
  EXPECT_EQ(instrument.Receive("*IDN?;" + longMessage + "\n"), "");
  EXPECT_EQ(instrument.Receive("SYST:ERR?\n"), "-223,\"Too much data\"\n");
  EXPECT_EQ(instrument.Receive("*IDN?\n"), "Tessel,SIM-DMM,0,1.0\n");
}

TEST(Scpi, TriggersAreCountedUntilReset) {
  ScpiInstrument instrument;
  instrument.Receive("*TRG\n*TRG\n*CLS\n*TRG\n");
  EXPECT_EQ(instrument.TriggerCount(), 3u);
  instrument.Receive("*RST\n");
  EXPECT_EQ(instrument.TriggerCount(), 0u);
}

}  // namespace
