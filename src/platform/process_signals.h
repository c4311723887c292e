// The signals that end a job (Ctrl-C, a kill, a lost terminal, Ctrl-\): a handler that only
// records which one came, for the job to notice at its check points and end through its exit
// chain, and the signal raised again afterwards so that the process ends by it. And Ctrl-Z
// and `fg` while the job holds the terminal in a mode of its own (the wait for a key).
#pragma once

#include <signal.h>

#include <cstddef>

namespace tarv::platform {

// What a job asks about signals: the one that has arrived (0: none). A job run without it
// (inside a test) is never interrupted.
//
// The commit holds them: from hold() on, a job-ending signal that comes is held back, neither
// recorded nor acted on, so that the job's check points no longer see it. release() lets a
// held one come (a commit that did not happen: the job then ends by it); without a release
// the held signals stay held to the end of the process, which then ends with the code of the
// job's own outcome (the new library has its name).
class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual int caught() const = 0;
  virtual void hold() {}
  virtual void release() {}
  // True from hold() until release().
  virtual bool holding() const { return false; }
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
  // Blocks the job-ending signals (sigprocmask), and unblocks them again.
  void hold() override;
  void release() override;
  bool holding() const override { return holding_; }
  // Ends the process by `signal` with its default action (after the handlers are gone).
  [[noreturn]] void reraise(int signal);

 private:
  struct sigaction saved_[kHandledCount] {};
  bool holding_ = false;
};

// Ctrl-Z and `fg` during a wait that holds the terminal in a mode of its own. For as long as
// it lives, SIGTSTP and SIGCONT are only recorded (without restarting interrupted calls);
// the wait, at its check points, gives the terminal back, stops the process by stop_now() and
// takes the terminal again once the process goes on. Outside such a wait Ctrl-Z stops the
// job at once, as the host's default does.
//
// Rules it keeps:
// 1. Between construction and destruction a SIGTSTP never stops the process by itself: it
//    stops only inside stop_now(), called by the wait once its terminal has been given back.
// 2. The actions of SIGTSTP and SIGCONT are those from before construction once it is gone.
// 3. One lives at a time in a process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // SIGTSTP and SIGCONT: a wait blocks them, as the job-ending signals, except inside its
  // ppoll, so that one arriving just before the wait still interrupts it.
  static sigset_t signals();

  // True once for each SIGTSTP recorded since the last call (and likewise SIGCONT).
  bool take_stop();
  bool take_continue();
  // Stops the process as Ctrl-Z does (SIGTSTP with its default action) and returns once it
  // is continued, the recording handler back in place. Where the host discards the stop
  // (a process group no shell controls) it returns at once.
  void stop_now();

 private:
  struct sigaction saved_stop_ {};
  struct sigaction saved_continue_ {};
};

}  // namespace tarv::platform
