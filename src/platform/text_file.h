// Text files read character by character: a host file read through a small buffer, and
// standard input read through the console.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace tarv::platform {

// Standard input as a text file: every character comes from Console::get_byte.
class ConsoleText : public TextSource {
 public:
  explicit ConsoleText(Console& console) : console_(console) {}
  int get() override { return console_.get_byte(); }

 private:
  Console& console_;
};

// Opens `path` for reading as a text file: a regular file only. The open does not wait (a
// FIFO without a writer is refused at once); a directory is refused with EISDIR, a FIFO, a
// device or a socket, which may never end, with EINVAL. Returns 0 or the errno value of the
// failure. A read error later counts as the end of the file.
int open_text_file(const std::string& path, std::unique_ptr<TextSource>& file);

}  // namespace tarv::platform
