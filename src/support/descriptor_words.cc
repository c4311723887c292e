// The descriptor's words: kinds, dates, times, numbers and visible names.
#include "support/descriptor_words.h"

#include <iterator>

#include "support/module_layout.h"

namespace tarv::support {

namespace {

// The kind number indexes this table directly, so the order is fixed: kinds 2 and 4 both read
// PROCEDURE, 3 and 5 both FUNCTION.
constexpr std::string_view kKindWords[] = {
    "SUM       ", "PROGRAM   ", "PROCEDURE ", "FUNCTION  ",
    "PROCEDURE ", "FUNCTION  ", "DATA      ",
};

// Pads to two digits but never cuts: 5 gives "05", 123 would give all three digits.
void two_digits(std::string& text, unsigned value) {
  if (value < 10) text += '0';
  text += std::to_string(value);
}

}  // namespace

std::string_view kind_word(std::uint16_t kind) {
  if (kind >= std::size(kKindWords)) return {};
  return kKindWords[kind];
}

std::string visible_name(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would compare as negative without this cast, and
    // even 0xA0 would turn into "?".
    auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete || (byte >= kFirstC1 && byte <= kLastC1)) c = '?';
  }
  return out;
}

std::string numstr(std::int16_t n) { return std::to_string(n); }

// Fields are shown unchecked, so a month of 0 prints as "00"; iso_datetime is the one that rejects
// such words.
std::string datestr(std::uint16_t w) {
  std::string text = numstr(static_cast<std::int16_t>(((w >> kYearShift) & kYearMask) + kYearBase));
  text += '.';
  two_digits(text, (w >> kMonthShift) & kMonthMask);
  text += '.';
  two_digits(text, w & kDayMask);
  return text;
}

std::string timestr(std::uint16_t w) {
  std::string text;
  two_digits(text, (w >> kHourShift) & kHourMask);
  text += '.';
  two_digits(text, w & kMinuteMask);
  return text;
}

namespace {

constexpr unsigned kMonths = 12;
constexpr unsigned kHours = 24;
constexpr unsigned kMinutes = 60;

// `month` must be 1 to 12, since it indexes the table. Century years leap only when divisible by
// 400: February has 28 days in 1900, 29 in 2000.
unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::string iso_datetime(std::uint16_t date, std::uint16_t time) {
  const unsigned year = ((date >> kYearShift) & kYearMask) + kYearBase;
  const unsigned month = (date >> kMonthShift) & kMonthMask;
  const unsigned day = date & kDayMask;
  const unsigned hour = (time >> kHourShift) & kHourMask;
  const unsigned minute = time & kMinuteMask;
  // The month tests must stay first: they keep days_in_month from reading outside its table.
  if (month < 1 || month > kMonths || day < 1 || day > days_in_month(year, month) ||
      hour >= kHours || minute >= kMinutes) {
    return "";
  }
  std::string text = std::to_string(year);
  text += '-';
  two_digits(text, month);
  text += '-';
  two_digits(text, day);
  text += 'T';
  two_digits(text, hour);
  text += ':';
  two_digits(text, minute);
  return text;
}

}  // namespace tarv::support
