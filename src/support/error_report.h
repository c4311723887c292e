// The report printed for a pending run-time error, and its hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/object_file.h"
#include "support/runtime.h"

namespace tarv::support {

inline constexpr std::string_view kMainHeading = "**  Called from TARV:   ";
inline constexpr std::string_view kSupportHeading = "!  error  in tarvunit. ";

// Four, three or two upper-case hexadecimal digits of `value` (a count below 3 gives two).
std::string writehex(std::uint16_t value, std::uint16_t digits);

// When a run-time error is pending: prints the report under `heading`, closes and names the
// open object files, and clears the pending error. Otherwise prints nothing.
void reporterror(Runtime& rt, ObjectAccess& objects, std::string_view heading);

}  // namespace tarv::support
