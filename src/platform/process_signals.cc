// The job-ending signals: a recording handler, and the signal raised again at the end.
#include "platform/process_signals.h"

#include <unistd.h>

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

}  // namespace tarv::platform
