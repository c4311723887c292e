// The run-time error report.
#include "support/error_report.h"

#include "support/io_messages.h"

namespace tarv::support {

namespace {
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// What a run-time error means to the user of a job, for its diagnostic.
std::string error_words(std::uint16_t code) {
  switch (code) {
    case kShortWordRead:
    case kShortNameRead:
      return "the file ends inside a module";
    case kShortWordWrite:
    case kShortNameWrite:
      return "a write was cut short";
    case kOutOfRange:
      return "a count or index out of range";
    case kHeapOverflow:
      return "out of memory";
    default:
      return "error code " + std::to_string(code);
  }
}

// The diagnostic of a run-time error: "tarv: [<subject>: ]<what> (run-time error <code>)".
void diagnose_error(Runtime& rt, const PendingError& error) {
  std::string what = error.what.empty() ? error_words(error.code) : error.what;
  rt.diagnose(error.subject, what + " (run-time error " + std::to_string(error.code) + ")");
}
}  // namespace

std::string writehex(std::uint16_t value, std::uint16_t digits) {
  std::string out;
  if (digits == 4) out += kHexDigits[(value >> 12) & 0xF];
  if (digits >= 3) out += kHexDigits[(value >> 8) & 0xF];
  out += kHexDigits[(value >> 4) & 0xF];
  out += kHexDigits[value & 0xF];
  return out;
}

void reporterror(Runtime& rt, ObjectAccess& objects, std::string_view heading) {
  auto& pending = rt.pending();
  if (!pending) return;
  PendingError error = *pending;
  std::string line = "*** Runtime error ( " + std::to_string(error.code) + "): ";
  if (auto text = io_message(error.code)) {
    line += *text;
  } else {
    line += "Error code " + std::to_string(error.code);
  }
  line += ",  called from " + writehex(error.where.area, 4) + ":" + writehex(error.where.offset, 4);
  write_report_end(rt, {{"", heading}, {"", line}}, [&rt, &objects] {
    for (int slot = 1; slot <= kObjSlotCount; ++slot) {
      ObjectFile* file = objects.obj_slot(slot);
      if (file && file->is_open()) {
        file->close_handle();
        rt.writeln("  File closed: " + file->name());
      }
    }
  });
  diagnose_error(rt, error);
  // Cleared only now: a report that memory cut short is given again by the next exit routine.
  pending.reset();
}

}  // namespace tarv::support
