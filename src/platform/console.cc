// The process console: buffered standard output, keys and bytes from standard input.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tarv::platform {

namespace {
constexpr std::size_t kOutputBuffer = 8192;

int readbyte() {
  unsigned char c = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}
}  // namespace

ProcessConsole::~ProcessConsole() { flush(); }

void ProcessConsole::write(std::string_view text) {
  pending_ += text;
  if (pending_.size() >= kOutputBuffer) flush();
}

void ProcessConsole::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(STDOUT_FILENO, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // standard output is gone: nothing more can be said
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

int ProcessConsole::getkey() {
  flush();
  if (!::isatty(STDIN_FILENO)) return readbyte();
  // One key press without echo: the terminal leaves canonical mode and echo for one byte.
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return readbyte();
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int key = readbyte();
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}

int ProcessConsole::getbyte() { return readbyte(); }

}  // namespace tarv::platform
