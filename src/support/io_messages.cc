// The I/O error message table and the parts every error report is written with.
#include "support/io_messages.h"

#include <array>
#include <string>
#include <utility>

namespace tarv::support {

namespace {
// Finds the text for an I/O error code and writes an error report in two halves: write_io_head the
// title, code and text, then write_report_end the detail lines and the ending. The halves share
// only the Runtime's output, so the head has to come first.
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

std::optional<std::string_view> io_message(std::uint16_t code) {
  // A spare row in kMessages would be zero with an empty text and match code 0, so the array's
  // declared size must follow its rows.
  for (const auto& [number, text] : kMessages) {
    if (number == code) return text;
  }
  return std::nullopt;
}

void write_io_head(Runtime& rt, std::string_view title, std::uint16_t code) {
  rt.writeln();
  rt.write(title);
  rt.write(std::to_string(code));
  rt.write("   ");
  // Code 7 has no row: the line stays open after "7   " and the first ReportLine continues it.
  if (auto text = io_message(code)) rt.writeln(*text);
}

void write_report_end(Runtime& rt, std::initializer_list<ReportLine> lines,
                      const std::function<void()>& close_files) {
  for (const ReportLine& line : lines) {
    if (!line.label.empty()) rt.write(line.label);
    rt.writeln(line.value);
  }
  // Comes before the last line, so any file names it writes stay inside the report.
  close_files();
  rt.writeln(" Program terminated.");
}

}  // namespace tarv::support
