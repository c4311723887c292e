// The table of I/O error messages shared by the three error reports (object files, the
// keyed store's work files, run-time errors).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarv::support {

// The text of `code`, or nothing for a code that the table does not list.
std::optional<std::string_view> iomessage(std::uint16_t code);

}  // namespace tarv::support
