/*
 * Checks the lookup from a status code to its text from both sides. One table of sample statuses
 * feeds two tests, which require a short single line for each and a different text for each. A
 * third test uses codes outside the table and expects null, so a caller can tell an unknown status
 * from a known one.
 */
#include "status_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The lowest and highest of each kind of status, and a sample in between.
constexpr ViStatus kSampleStatuses[] = {
    VI_SUCCESS,
    VI_SUCCESS_EVENT_EN,
    VI_SUCCESS_TERM_CHAR,
    VI_SUCCESS_MAX_CNT,
    VI_SUCCESS_SYNC,
    VI_WARN_QUEUE_OVERFLOW,
    VI_WARN_CONFIG_NLOADED,
    VI_WARN_UNKNOWN_STATUS,
    VI_WARN_EXT_FUNC_NIMPL,
    VI_ERROR_SYSTEM_ERROR,
    VI_ERROR_INV_OBJECT,
    VI_ERROR_RSRC_NFOUND,
    VI_ERROR_TMO,
    VI_ERROR_NSUP_ATTR,
    VI_ERROR_NSUP_ATTR_STATE,
    VI_ERROR_QUEUE_OVERFLOW,
    VI_ERROR_ABORT,
    VI_ERROR_ALLOC,
    VI_ERROR_IO,
    VI_ERROR_ASRL_PARITY,
    VI_ERROR_ASRL_FRAMING,
    VI_ERROR_ASRL_OVERRUN,
    VI_ERROR_RSRC_BUSY,
    VI_ERROR_INV_PARAMETER,
    VI_ERROR_LIBRARY_NFOUND,
    VI_ERROR_CONN_LOST,
    VI_ERROR_NPERMISSION,
};

TEST(StatusText, EveryStatusHasOneLineOfText) {
  for (ViStatus status : kSampleStatuses) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<ViUInt32>(status));
    const char* text = core::StatusText(status);
    ASSERT_NE(text, nullptr);
    const size_t length = std::strlen(text);
    EXPECT_GT(length, 0u);
    // At most 255 characters, so the text and its terminating NUL fit a 256-byte buffer.
    EXPECT_LT(length, 256u);
    EXPECT_EQ(std::strchr(text, '\n'), nullptr);
  }
}

TEST(StatusText, NoTwoStatusesShareAText) {
  std::set<std::string> seen;
  for (ViStatus status : kSampleStatuses) {
    const char* text = core::StatusText(status);
    // Must come before the insert, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(text, nullptr);
    // The set holds strings, so equal wording is caught even when the pointers differ.
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
}

// Neighbours of real statuses and values of the wrong kind.
TEST(StatusText, UnknownStatusHasNoText) {
  constexpr ViStatus kUnknown[] = {
      1,
      -1,
      static_cast<ViStatus>(0x3FFF0001),
      static_cast<ViStatus>(0xBFFF0001),
      static_cast<ViStatus>(0xBFFF00FF),
      static_cast<ViStatus>(0x7FFFFFFF),
  };
  for (ViStatus status : kUnknown) {
    EXPECT_EQ(core::StatusText(status), nullptr) << std::hex << static_cast<ViUInt32>(status);
  }
}

}  // namespace
