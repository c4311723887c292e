// JSON strings and ISO 8601 dates of descriptors.
#include "dump/json_text.h"

#include <cstdio>

#include "support/descriptor_words.h"
#include "support/module_layout.h"

namespace tarv::dump {

namespace support = tarv::support;

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < support::kFirstPrintable || byte >= support::kDelete) {
      // A byte fills four hex digits at most, so an escape is 6 characters and its null.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned{byte});
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

constexpr unsigned kMonths = 12;
constexpr unsigned kHours = 24;
constexpr unsigned kMinutes = 60;

// The month must be 1 to 12, since it indexes the table. February has 28 days in 1900 and 29 in
// 2000.
unsigned days_in_month(unsigned year, unsigned month) {
  constexpr unsigned kDays[kMonths] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::string iso_datetime(std::uint16_t date, std::uint16_t time) {
  const unsigned year = ((date >> support::kYearShift) & support::kYearMask) + support::kYearBase;
  const unsigned month = (date >> support::kMonthShift) & support::kMonthMask;
  const unsigned day = date & support::kDayMask;
  const unsigned hour = (time >> support::kHourShift) & support::kHourMask;
  const unsigned minute = time & support::kMinuteMask;
  // The month's range is tested before days_in_month, which would otherwise read outside its table
  // for month 0 or 13.
  if (month < 1 || month > kMonths || day < 1 || day > days_in_month(year, month) ||
      hour >= kHours || minute >= kMinutes) {
    return "";
  }
  char text[32];
  // Zero padding keeps the text at 16 characters, as in 1994-03-05T09:07.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u", year, month, day, hour, minute);
  return text;
}

}  // namespace tarv::dump
