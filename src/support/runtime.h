// The job's run-time frame: its output, its memory, the chain of exit routines, and the ways
// a job ends (a normal end with a code, a numbered run-time error). Ending the job throws
// JobEnd, which unwinds to the job's entry (run_tarv); nothing below it calls exit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/process_signals.h"

namespace tarv::support {

// Thrown to end the job; carries the exit code. Only the job's entry catches it.
struct JobEnd {
  std::uint16_t code;
};

// Where a run-time error arose: a number for the source file and the line in it, so that
// the same source gives the same location in every build.
struct ErrorLocation {
  std::uint16_t area = 0;
  std::uint16_t offset = 0;
};

// What a diagnostic says about a run-time error beyond its number: the file or library it
// concerns (may be empty) and what happened, in the user's words.
struct ErrorDetail {
  std::string_view subject;
  std::string_view what;
};

struct PendingError {
  std::uint16_t code = 0;
  ErrorLocation where;
  std::string subject = {};  // as ErrorDetail; empty when the error came without one
  std::string what = {};
};

// The standard switches that change how a job runs (the command line's, see main/switches.h).
struct JobSwitches {
  bool quiet = false;    // nothing on standard output: no banner, no listing, no report
  bool dry_run = false;  // the new library is discarded at the end instead of kept
  bool no_wait = false;  // no key is waited for, even on a terminal
  bool create = false;   // a missing old library is taken as an empty one
  bool json = false;     // JSON records on standard output instead of the listing
  // --wait=SECONDS: how long an update in place waits for its library while another job
  // holds it: none for ever (the default), 0 not at all.
  std::optional<unsigned> wait_seconds;
};

// Run-time error numbers raised by the program itself.
inline constexpr std::uint16_t kShortWordRead = 121;
inline constexpr std::uint16_t kShortNameRead = 122;
inline constexpr std::uint16_t kShortWordWrite = 123;
inline constexpr std::uint16_t kShortNameWrite = 124;
inline constexpr std::uint16_t kOutOfRange = 201;
inline constexpr std::uint16_t kHeapOverflow = 203;

ErrorLocation location_of(const std::source_location& where);

// `text` as a terminal may be given it: every control byte shows as "?" (visible_name).
std::string shown_on_terminal(std::string_view text);

class Runtime {
 public:
  // `interrupts` (none inside a test) tells of a job-ending signal.
  Runtime(platform::Host& host, platform::MemoryBudget& heap, platform::Process process,
          platform::Interrupts* interrupts = nullptr, JobSwitches switches = {});

  platform::Host& host() { return host_; }
  platform::MemoryBudget& heap() { return heap_; }
  const platform::Process& process() const { return process_; }
  const JobSwitches& switches() const { return switches_; }
  // True when the job may wait for a key: not with --no-wait, nor with --quiet or --json,
  // which show no prompt to answer.
  bool may_wait() const { return !switches_.no_wait && !switches_.quiet && !switches_.json; }

  // Standard output: the listing and the reports, which --json keeps off it.
  void write(std::string_view text) {
    if (quiet_ || switches_.quiet || switches_.json) return;
    host_.console().write(text);
    checkpoint();
  }
  void writeln(std::string_view text = {}) {
    write(text);
    write("\n");
  }
  // `text` (a name, a line carrying one) as standard output may be given it: as it is, or
  // on a terminal with its control bytes shown as "?". Every line that carries a name
  // read from a library or object file (a module's or an external's) writes it through it;
  // names the user gave reach it as written.
  std::string shown(std::string_view text) const {
    if (!host_.console().is_terminal()) return std::string(text);
    return shown_on_terminal(text);
  }
  // While quiet, nothing is written, on standard output or standard error: an exit routine
  // that closes files after the job's one report uses it so that a failure of those closes
  // (on the same full disk, or for want of the memory that ended the job) is not told as a
  // second cause.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  void flush() {
    host_.console().flush();
    checkpoint();
  }
  // A diagnostic on standard error in the form of the host's other tools,
  // "tarv: <subject>: <what>" ("tarv: <what>" without a subject). On a terminal its control
  // bytes show as "?". It is said even when the listing is not written (--quiet), though not
  // while set_quiet holds, and checks nothing: it may be said on the way out of a job.
  void diagnose(std::string_view subject, std::string_view what);
  // A warning: "tarv: <subject>: warning: <what>"; with --json a warning record too.
  void warn(std::string_view subject, std::string_view what);
  // With --json: one record, `line` a JSON object, on standard output (nothing with
  // --quiet); a check point as any write.
  void record(std::string_view line) {
    if (!switches_.json || switches_.quiet) return;
    host_.console().write(line);
    host_.console().write("\n");
    checkpoint();
  }
  // With --json: the warning record of what standard error says of `subject` (a file, or
  // empty), counted in warnings().
  void record_warning(std::string_view subject, std::string_view what);
  std::uint32_t warnings() const { return warnings_; }

  // A check point of the job (every write, flush and file operation): a job-ending signal
  // that has arrived, or standard output that can no longer be written, ends the job here,
  // before anything more is done. From the start of the exit chain on, nothing is checked.
  void checkpoint() {
    if (checking_ && (interrupted_by() != 0 || host_.console().write_failure() != platform::kOk))
        [[unlikely]]
      stop_job();
  }
  // The job-ending signal that has arrived, 0 when none has.
  int interrupted_by() const { return interrupts_ ? interrupts_->caught() : 0; }
  // The commit: from hold_signals on, a job-ending signal is held and no check point sees
  // it; release_signals lets it end the job after all (see Interrupts::hold). One that came
  // before the hold still ends the job at the next check point.
  void hold_signals() {
    if (interrupts_) interrupts_->hold();
  }
  void release_signals() {
    if (interrupts_) interrupts_->release();
  }

  // Ends the job with `code`; the exit routines run at the entry.
  [[noreturn]] void end_job(std::uint16_t code);
  // Ends the job with a pending run-time error `code` at the caller's location.
  [[noreturn]] void run_error(std::uint16_t code,
                              std::source_location where = std::source_location::current());
  // The same, with what its diagnostic is to say.
  [[noreturn]] void run_error(std::uint16_t code, const ErrorDetail& detail,
                              std::source_location where = std::source_location::current());

  // The pending run-time error, if any; reporterror clears it once reported.
  std::optional<PendingError>& pending() { return pending_; }

  // Exit chain: links `routine` at the head. At the end of the job the routines run, most
  // recently linked first.
  void link_exit(std::function<void()> routine) { exit_chain_.push_back(std::move(routine)); }
  // Runs the exit chain once and returns the job's exit code.
  std::uint16_t run_exits(std::uint16_t code);
  // The exit code of a job ended by a signal: 128 and its number, as a shell shows it.
  static std::uint16_t signal_code(int signal) { return static_cast<std::uint16_t>(128 + signal); }

 private:
  // Ends the job at a check point: by the signal's code, or the failed write's result code.
  [[noreturn]] void stop_job();

  platform::Host& host_;
  platform::MemoryBudget& heap_;
  platform::Process process_;
  platform::Interrupts* interrupts_;
  bool checking_ = true;
  std::optional<PendingError> pending_;
  bool quiet_ = false;
  JobSwitches switches_;
  std::uint32_t warnings_ = 0;
  std::vector<std::function<void()>> exit_chain_;
};

// Range checks: a value that leaves the range of a 16-bit counter or a table index ends the
// job with run-time error 201 instead of wrapping.
std::uint16_t checked16(Runtime& rt, std::int64_t value,
                        std::source_location where = std::source_location::current());
void increment16(Runtime& rt, std::uint16_t& counter,
                 std::source_location where = std::source_location::current());
// The same, with what the diagnostic of its run-time error is to say.
void increment16(Runtime& rt, std::uint16_t& counter, const ErrorDetail& detail,
                 std::source_location where = std::source_location::current());
void check_index(Runtime& rt, std::int64_t index, std::int64_t low, std::int64_t high,
                 std::source_location where = std::source_location::current());

}  // namespace tarv::support
