// Text files read character by character: a host file read through a small buffer, and
// standard input read through the console.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/host_errors.h"

namespace tarv::platform {

// Standard input as a text file: every character comes from Console::get_byte. A read of it
// that failed is noted in `failures` (those of the host that opened it, which outlives it).
class ConsoleText : public TextSource {
 public:
  ConsoleText(Console& console, HostFailures& failures) : console_(console), failures_(failures) {}
  int get() override {
    int c = console_.get_byte();
    if (c < 0 && failure_ == kOk && console_.read_errno() != 0) {
      failure_ = failures_.note(console_.read_errno());
    }
    return c;
  }
  ResultCode failure() const override { return failure_; }

 private:
  Console& console_;
  HostFailures& failures_;
  ResultCode failure_ = kOk;
};

// Opens `path` for reading as a text file: a regular file only. The open does not wait (a
// FIFO without a writer is refused at once); a directory is refused with EISDIR, a FIFO, a
// device or a socket, which may never end, with EINVAL. Returns 0 or the errno value of the
// failure. A read that fails later ends the file with its result code as the file's
// failure(), noted in `failures`; a read that a job-ending signal interrupts ends it too.
int open_text_file(HostFailures& failures, const std::string& path,
                   std::unique_ptr<TextSource>& file);

}  // namespace tarv::platform
