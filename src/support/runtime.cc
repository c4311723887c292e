// The job's run-time frame: ending the job, run-time errors, the exit chain, range checks.
#include "support/runtime.h"

#include <new>
#include <string>
#include <string_view>

#include "support/descriptor_words.h"
#include "support/json_text.h"

namespace tarv::support {

std::string shown_on_terminal(std::string_view text) { return visible_name(text); }

ErrorLocation location_of(const std::source_location& where) {
  // The area is a 16-bit FNV-1a hash of the source file's base name: stable across builds
  // and build directories; the offset is the line.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : file) {
    hash = (hash ^ c) * 16777619u;
  }
  return ErrorLocation{static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
                       static_cast<std::uint16_t>(where.line())};
}

Runtime::Runtime(platform::Host& host, platform::MemoryBudget& heap, platform::Process process,
                 platform::Interrupts* interrupts, JobSwitches switches)
    : host_(host),
      heap_(heap),
      process_(std::move(process)),
      interrupts_(interrupts),
      switches_(switches) {}

void Runtime::stop_job() {
  checking_ = false;
  int signal = interrupted_by();
  throw JobEnd{signal != 0 ? signal_code(signal) : host_.console().write_failure()};
}

void Runtime::diagnose(std::string_view subject, std::string_view what) {
  if (quiet_) return;
  std::string line = "tarv: ";
  if (!subject.empty()) {
    line += subject;
    line += ": ";
  }
  line += what;
  platform::Console& console = host_.console();
  if (console.error_is_terminal()) line = shown_on_terminal(line);
  console.diagnose(line);
}

void Runtime::warn(std::string_view subject, std::string_view what) {
  diagnose(subject, "warning: " + std::string(what));
  record_warning(subject, what);
}

void Runtime::record_warning(std::string_view subject, std::string_view what) {
  ++warnings_;
  JsonRecord warning("warning");
  if (subject.empty()) {
    warning.maybe_text("file", std::nullopt);
  } else {
    warning.text("file", subject);
  }
  record(warning.text("message", what).line());
}

void Runtime::end_job(std::uint16_t code) { throw JobEnd{code}; }

void Runtime::run_error(std::uint16_t code, std::source_location where) {
  if (!pending_) pending_ = PendingError{code, location_of(where), {}, {}};
  throw JobEnd{code};
}

void Runtime::run_error(std::uint16_t code, const ErrorDetail& detail, std::source_location where) {
  if (!pending_) {
    pending_ = PendingError{code, location_of(where), std::string(detail.subject),
                            std::string(detail.what)};
  }
  throw JobEnd{code};
}

std::uint16_t Runtime::run_exits(std::uint16_t code) {
  // Each routine is taken off the chain before it runs, so a routine that ends the job
  // itself (a failure inside a report) never runs twice; the code of that end wins. Memory
  // that runs out inside a routine ends that routine; when the job was done, or its own
  // run-time error is still to be reported, as run-time error 203, which a later routine's
  // report names. A job that has ended through its report keeps its one cause and code.
  checking_ = false;
  while (!exit_chain_.empty()) {
    auto routine = std::move(exit_chain_.back());
    exit_chain_.pop_back();
    try {
      routine();
    } catch (const JobEnd& end) {
      code = end.code;
    } catch (const std::bad_alloc&) {
      if (code == 0 || pending_) {
        if (!pending_) pending_ = PendingError{kHeapOverflow, {}};
        code = pending_->code;
      }
    }
    quiet_ = false;  // a routine cut short may have left the output quiet
  }
  flush();
  // Standard output that failed late (the last lines of a complete job) still fails the job.
  if (code == 0) code = host_.console().write_failure();
  if (int signal = interrupted_by(); signal != 0) code = signal_code(signal);
  return code;
}

std::uint16_t checked16(Runtime& rt, std::int64_t value, std::source_location where) {
  if (value < 0 || value > 0xFFFF) rt.run_error(kOutOfRange, where);
  return static_cast<std::uint16_t>(value);
}

void increment16(Runtime& rt, std::uint16_t& counter, std::source_location where) {
  if (counter == 0xFFFF) rt.run_error(kOutOfRange, where);
  ++counter;
}

void increment16(Runtime& rt, std::uint16_t& counter, const ErrorDetail& detail,
                 std::source_location where) {
  if (counter == 0xFFFF) rt.run_error(kOutOfRange, detail, where);
  ++counter;
}

void check_index(Runtime& rt, std::int64_t index, std::int64_t low, std::int64_t high,
                 std::source_location where) {
  if (index < low || index > high) rt.run_error(kOutOfRange, where);
}

}  // namespace tarv::support
