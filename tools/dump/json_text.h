// The texts of tarvdump's JSON lines: strings escaped to valid UTF-8 whatever bytes a name
// holds, and a descriptor's date and time in ISO 8601.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarv::dump {

// A JSON string: quotes and backslashes escaped, control bytes and bytes from 0x7F up as
// \u00XX (the bytes read as Latin-1), so that the line is valid UTF-8 whatever the file held.
std::string json_string(std::string_view bytes);

// The source date and time words as "yyyy-mm-ddThh:mm"; empty when they hold no date of the
// calendar (month 0, 31 April, hour 24, ...).
std::string iso_datetime(std::uint16_t date, std::uint16_t time);

}  // namespace tarv::dump
