// The job-ending signals: a recording handler, and the signal raised again at the end.
#include "platform/process_signals.h"

#include <unistd.h>

#include <cassert>
#include <csignal>

namespace tarv::platform {

namespace {

// Written only by the handler, which does nothing else: async-signal-safe.
volatile std::sig_atomic_t arrived = 0;

// The signals whose handling the job sets while it runs (SIGPIPE and SIGXFSZ: ignored).
constexpr int kHandled[ProcessSignals::kHandledCount] = {SIGINT,  SIGTERM, SIGHUP,
                                                         SIGQUIT, SIGPIPE, SIGXFSZ};

bool ignored(int signal) { return signal == SIGPIPE || signal == SIGXFSZ; }

extern "C" void record(int signal) {
  if (arrived == 0) arrived = signal;
}

// Written only by their handler: a SIGTSTP or a SIGCONT that has not been taken yet.
volatile std::sig_atomic_t stop_arrived = 0;
volatile std::sig_atomic_t continue_arrived = 0;

extern "C" void record_stop(int signal) {
  if (signal == SIGTSTP) stop_arrived = 1;
  if (signal == SIGCONT) continue_arrived = 1;
}

struct sigaction recording_stop() {
  struct sigaction action {};
  action.sa_handler = record_stop;
  action.sa_mask = StopSignals::signals();
  action.sa_flags = 0;  // no SA_RESTART: the wait's ppoll returns with EINTR
  return action;
}

}  // namespace

sigset_t job_ending_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : kHandled) {
    if (!ignored(s)) ::sigaddset(&set, s);
  }
  return set;
}

ProcessSignals::ProcessSignals() {
  arrived = 0;
  struct sigaction action {};
  action.sa_handler = record;
  action.sa_mask = job_ending_signals();
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns with EINTR
  for (std::size_t i = 0; i < ProcessSignals::kHandledCount; ++i) {
    struct sigaction use = action;
    if (ignored(kHandled[i])) use.sa_handler = SIG_IGN;
    ::sigaction(kHandled[i], &use, &saved_[i]);
  }
}

ProcessSignals::~ProcessSignals() {
  for (std::size_t i = 0; i < kHandledCount; ++i) ::sigaction(kHandled[i], &saved_[i], nullptr);
}

int ProcessSignals::caught() const { return arrived; }

void ProcessSignals::hold() {
  if (holding_) return;
  const sigset_t held = job_ending_signals();
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
  holding_ = true;
}

void ProcessSignals::release() {
  if (!holding_) return;
  holding_ = false;
  // A signal that came meanwhile is taken by the handler as this returns.
  const sigset_t held = job_ending_signals();
  ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void ProcessSignals::reraise(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a signal whose default action does not end the process
}

sigset_t StopSignals::signals() {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTSTP);
  ::sigaddset(&set, SIGCONT);
  return set;
}

StopSignals::StopSignals() {
  stop_arrived = 0;
  continue_arrived = 0;
  struct sigaction action = recording_stop();
  ::sigaction(SIGTSTP, &action, &saved_stop_);
  ::sigaction(SIGCONT, &action, &saved_continue_);
  assert(saved_stop_.sa_handler != record_stop && "one at a time (rule 3)");
}

StopSignals::~StopSignals() {
  ::sigaction(SIGTSTP, &saved_stop_, nullptr);
  ::sigaction(SIGCONT, &saved_continue_, nullptr);
}

bool StopSignals::take_stop() {
  if (stop_arrived == 0) return false;
  stop_arrived = 0;
  return true;
}

bool StopSignals::take_continue() {
  if (continue_arrived == 0) return false;
  continue_arrived = 0;
  return true;
}

void StopSignals::stop_now() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &fallback, nullptr);
  // Raised while blocked, the stop takes effect when it is unblocked, and the unblocking
  // call returns once the process has been continued.
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, SIGTSTP);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &only, &before);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction action = recording_stop();
  ::sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace tarv::platform
