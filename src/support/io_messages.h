// The table of I/O error messages and the shape of the three error reports that use it
// (object files, the keyed store's work files, run-time errors).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "support/runtime.h"

namespace tarv::support {

// The text of `code`, or nothing for a code that the table does not list.
std::optional<std::string_view> io_message(std::uint16_t code);

// One line of a report: `label` (may be empty) and `value`, then the line's end.
struct ReportLine {
  std::string_view label;
  std::string_view value;
};

// The head of an I/O error report: an empty line, then `title`, the code and three blanks,
// then the code's text and the line's end. A code without a text leaves the line open: the
// report's next line follows on it.
void write_io_head(Runtime& rt, std::string_view title, std::uint16_t code);

// The rest of every error report: `lines`, then `close_files`, which closes the open files
// (and may name each one), then the last line " Program terminated.".
void write_report_end(Runtime& rt, std::initializer_list<ReportLine> lines,
                      const std::function<void()>& close_files);

}  // namespace tarv::support
