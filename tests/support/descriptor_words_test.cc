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

// The ISO 8601 form of a date and a time word, and none for words that hold no date of the
// calendar.
TEST(DescriptorWords, IsoDateTimesOfMomentsOnly) {
  const std::uint16_t may30 = date_word(1990, 5, 30);
  EXPECT_EQ(iso_datetime(may30, time_word(14, 25)), "1990-05-30T14:25");
  EXPECT_EQ(iso_datetime(date_word(2027, 1, 1), time_word(0, 0)), "2027-01-01T00:00");
  EXPECT_EQ(iso_datetime(date_word(2000, 2, 29), time_word(23, 59)), "2000-02-29T23:59");
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> none = {
      {0, time_word(1, 1)},                       // month 0, day 0
      {date_word(1990, 13, 1), time_word(1, 1)},  // month 13
      {date_word(1990, 1, 0), time_word(1, 1)},   // day 0
      {date_word(1990, 4, 31), time_word(1, 1)},  // 31 April
      {date_word(1900, 2, 29), time_word(1, 1)},  // no leap year
      {0x113F, time_word(1, 1)},                  // 31 September
      {may30, time_word(24, 0)},                  // hour 24
      {may30, time_word(0, 60)},                  // minute 60
  };
  for (const auto& [date, time] : none) {
    EXPECT_EQ(iso_datetime(date, time), "") << datestr(date) << ":" << timestr(time);
  }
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
