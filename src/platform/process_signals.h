// The signals that end a job (Ctrl-C, a kill, a lost terminal, Ctrl-\): a handler that only
// records which one came, for the job to notice at its check points and end through its exit
// chain, and the signal raised again afterwards so that the process ends by it.
#pragma once

#include <signal.h>

#include <cstddef>

namespace tarv::platform {

// What a job asks about signals: the one that has arrived (0: none). A job run without it
// (inside a test) is never interrupted.
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual int caught() const = 0;
};

// The signals that end a job: SIGINT, SIGTERM, SIGHUP, SIGQUIT.
sigset_t job_ending_signals();

// Installs the handlers for as long as it lives, without restarting interrupted calls, so a
// read that waits for a key returns; SIGPIPE is ignored meanwhile, so that a closed standard
// output shows as EPIPE on the write, and so is SIGXFSZ, so that a write beyond the file size
// limit fails with EFBIG and the job ends with its report as on a full disk. One per process.
class ProcessSignals final : public Interrupts {
 public:
  // The four job-ending signals, SIGPIPE and SIGXFSZ.
  static constexpr std::size_t kHandledCount = 6;

  ProcessSignals();
  ~ProcessSignals() override;
  ProcessSignals(const ProcessSignals&) = delete;
  ProcessSignals& operator=(const ProcessSignals&) = delete;

  int caught() const override;
  // Ends the process by `signal` with its default action (after the handlers are gone).
  [[noreturn]] void reraise(int signal);

 private:
  struct sigaction saved_[kHandledCount] {};
};

}  // namespace tarv::platform
