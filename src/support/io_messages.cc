// The I/O error message table.
#include "support/io_messages.h"

#include <array>
#include <utility>

namespace tarv::support {

namespace {
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 22> kMessages{{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {12, "Invalid file access code"},
    {100, "Read past end of file"},
    {101, "Disk full"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File opened in bad mode"},
    {105, "File opened in bad mode"},
    {106, "Invalid numeric format"},
    {200, "Division by zero"},
    {201, "Out of range"},
    {202, "Stack overflow"},
    {203, "Heap overflow"},
    {204, "Invalid pointer operation"},
    {205, "Floating point error"},
    {206, "Floating point error"},
    {207, "Floating point error"},
    {250, "Break by operator."},
}};
}  // namespace

std::optional<std::string_view> iomessage(std::uint16_t code) {
  for (const auto& [number, text] : kMessages) {
    if (number == code) return text;
  }
  return std::nullopt;
}

}  // namespace tarv::support
