// The words in which a module's descriptor is shown to people: its kind, its source date and
// time, numbers, and names without their control bytes. The listing writes its module lines
// with them and tarvdump its dumps, so both show a descriptor alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::support {

// The ten-character kind word of a module kind; empty for kinds that have none (7 and up).
std::string_view kind_word(std::uint16_t kind);

// Decimal text, with a minus sign when negative, no blanks.
std::string numstr(std::int16_t n);
// A descriptor date word as year.month.day, e.g. 1990.05.30 (always 10 characters).
std::string datestr(std::uint16_t w);
// A descriptor time word as hour.minute, e.g. 14.25 (always 5 characters).
std::string timestr(std::uint16_t w);
// A descriptor date and time word together in ISO 8601, e.g. 1990-05-30T14:25; empty when
// they hold no date of the calendar (a month 0 or 13, a day 0 or 31 April, an hour 24 or
// more, a minute 60 or more).
std::string iso_datetime(std::uint16_t date, std::uint16_t time);

// Bytes that a terminal would act on rather than show: the C0 controls, DEL, and the C1
// controls 0x80 to 0x9F (CSI among them, which starts an escape sequence on its own).
inline constexpr unsigned char kFirstPrintable = 0x20;
inline constexpr unsigned char kDelete = 0x7F;
inline constexpr unsigned char kFirstC1 = 0x80;
inline constexpr unsigned char kLastC1 = 0x9F;

// `bytes` with every control byte shown as "?": a name written to a terminal then cannot
// move its cursor, retitle its window or ring its bell. The one rule for every name that
// reaches a terminal (the listing, its warnings and reports, diagnostics, tarvdump).
std::string visible_name(std::string_view bytes);

}  // namespace tarv::support
