// The descriptor's words: numbers, dates and times, kind words, and names without their
// control bytes.
#include "support/descriptor_words.h"

#include <gtest/gtest.h>

#include "support/module_format.h"

namespace tarv::support {
namespace {

TEST(DescriptorWords, NumbersDatesTimesAndKinds) {
  EXPECT_EQ(numstr(0), "0");
  EXPECT_EQ(numstr(-5), "-5");
  EXPECT_EQ(numstr(-32768), "-32768");
  EXPECT_EQ(numstr(32767), "32767");
  EXPECT_EQ(datestr(0), "1900.00.00");
  // All bits set show the field widths: seven bits of year counted from 1900, four of month, five
  // of day. No calendar check is made, so month 15 stands.
  EXPECT_EQ(datestr(0xFFFF), "2027.15.31");
  EXPECT_EQ(datestr(0x113F), "1908.09.31");
  EXPECT_EQ(timestr(0), "00.00");
  EXPECT_EQ(timestr(0xFFFF), "31.63") << "bits 11 to 15 are not used";
  EXPECT_EQ(timestr(time_word(9, 5)), "09.05");
  // Words are padded with spaces to ten characters, while a kind without a word gives an empty
  // string.
  EXPECT_EQ(kind_word(0), "SUM       ");
  EXPECT_EQ(kind_word(4), "PROCEDURE ");
  EXPECT_EQ(kind_word(5), "FUNCTION  ");
  EXPECT_EQ(kind_word(7), "");
  EXPECT_EQ(kind_word(0xFFFF), "");
}

TEST(DescriptorWords, ControlBytesAndDeleteBecomeQuestionMarks) {
  // The explicit length 12 keeps the leading zero byte, which would otherwise end the literal at
  // once.
  EXPECT_EQ(visible_name(std::string("\0\x01\x1b\x1f \x7e\x7f\x80\x9b\x9f\xa0\xff", 12)),
            "???? ~????\xa0\xff")
      << "C0, DEL and C1 (0x80 to 0x9F) are controls; 0xA0 and above are shown";
}

}  // namespace
}  // namespace tarv::support
