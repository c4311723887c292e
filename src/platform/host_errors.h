// The one place where a failure of the host (an errno value) becomes a result code of the
// I/O error message table. Every file operation of the POSIX host reports through it.
#pragma once

#include <cerrno>
#include <string>

#include "platform/host.h"
#include "platform/process_signals.h"

namespace tarv::platform {

// The result code for the errno value of a failed host call (0 gives kOk).
ResultCode result_of(int error);

// The host's own words for a failure with result code `code`, as its other tools say them
// ("Permission denied", "No space left on device"): the text of `last_error` when that errno
// gives the code, else of the errno that stands for the code (EACCES for 5, ENOSPC for 101,
// ...). A code that no errno gives (a read past the end) is said in words of its own.
std::string host_words(ResultCode code, int last_error = 0);

// The failures of one host object and of the files it opened: each failed host call's errno
// becomes its result code here, and the errno of the last one is kept, past the calls that
// follow it (the closes of a job's exit, which set errno anew), for the words of its
// diagnostic. It only ever chooses words: no result, no decision of the job depends on it.
// It also tells whether a call that a signal interrupted (EINTR) is to be made again: not
// once a job-ending signal has come, so that a read or wait that may never end (a file of a
// hung network mount) lets the job end.
class HostFailures {
 public:
  // `interrupts` (none inside a test) tells of a job-ending signal.
  explicit HostFailures(const Interrupts* interrupts = nullptr) : interrupts_(interrupts) {}
  // True when a call that failed with `error` is to be made again: EINTR while no job-ending
  // signal has come.
  bool again(int error) const {
    return error == EINTR && (interrupts_ == nullptr || interrupts_->caught() == 0);
  }
  // result_of(error); a failure's errno is kept as the last one.
  ResultCode note(int error);
  // host_words for `code` with the errno of the last failure.
  std::string words(ResultCode code) const { return host_words(code, last_error_); }

 private:
  const Interrupts* interrupts_;
  int last_error_ = 0;  // 0: no failure yet
};

}  // namespace tarv::platform
