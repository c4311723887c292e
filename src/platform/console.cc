// The process console: buffered standard output, keys from a terminal, bytes from standard
// input.
#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_errors.h"

namespace tarv::platform {

namespace {
constexpr std::size_t kOutputBuffer = 8192;

// A key wait's hold on the terminal: from construction to destruction the terminal takes a
// key without line mode and echo; Ctrl-Z gives it back as it was for as long as the job is
// stopped, and `fg` takes it again (the shell gives a continued job the terminal in its own
// modes).
class KeyWait {
 public:
  explicit KeyWait(const termios& saved) : saved_(saved), raw_(saved) {
    raw_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    take();
  }
  ~KeyWait() { give_back(); }
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;

  // At each check point of the wait: a Ctrl-Z that has come stops the job with the terminal
  // given back; a continue, after such a stop or after one the job could not catch, takes the
  // terminal again.
  void checkpoint() {
    if (stops_.take_stop()) {
      give_back();
      stops_.stop_now();
      take();
    }
    if (stops_.take_continue()) take();
  }

 private:
  void take() { ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_); }
  void give_back() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }

  StopSignals stops_;  // before the terminal is taken, after it is given back
  termios saved_;
  termios raw_;
};

// Blocks the job-ending signals, and with `stops` Ctrl-Z and `fg` too; gives the mask from
// before.
sigset_t block_wait(bool stops) {
  sigset_t blocked = job_ending_signals();
  if (stops) {
    sigset_t more = StopSignals::signals();
    ::sigorset(&blocked, &blocked, &more);
  }
  sigset_t open;
  ::sigprocmask(SIG_BLOCK, &blocked, &open);
  return open;
}

// One byte of standard input, -1 at its end, on a read error (its errno in `error`) or once
// a job-ending signal has arrived. The caller has blocked the signals (block_wait); they are
// open only inside ppoll, so one that comes just before the wait still ends it, and every
// interrupted call looks for one before it is made again. A key wait (`wait`) passes a
// check point of its own after every signal.
int wait_byte(const Interrupts* interrupts, KeyWait* wait, const sigset_t& open, int& error) {
  for (;;) {
    if (interrupts && interrupts->caught() != 0) return -1;
    if (wait) wait->checkpoint();
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    int n = ::ppoll(&ready, 1, nullptr, &open);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return -1;
    }
    unsigned char c = 0;
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    return got == 1 ? c : -1;
  }
}

int read_byte(const Interrupts* interrupts, int& error) {
  sigset_t open = block_wait(/*stops=*/false);
  int result = wait_byte(interrupts, nullptr, open, error);
  ::sigprocmask(SIG_SETMASK, &open, nullptr);
  return result;
}
}  // namespace

ProcessConsole::ProcessConsole(const Interrupts* interrupts)
    : interrupts_(interrupts),
      terminal_(::isatty(STDOUT_FILENO) == 1),
      error_terminal_(::isatty(STDERR_FILENO) == 1) {
  // Taken once: writing then needs no memory, not even when the job has run out of it.
  pending_.reserve(kOutputBuffer);
}

ProcessConsole::~ProcessConsole() { flush(); }

void ProcessConsole::write(std::string_view text) {
  if (pending_.size() + text.size() > kOutputBuffer) flush();
  if (text.size() > kOutputBuffer) {
    put(text);
  } else {
    pending_ += text;
  }
}

void ProcessConsole::flush() {
  put(pending_);
  pending_.clear();
}

void ProcessConsole::put(std::string_view text) {
  if (write_errno_ != 0) return;  // standard output is gone: nothing more can be said
  // After a job-ending signal nothing more is written: a full pipe nobody reads would hold
  // the job's end.
  if (interrupts_ && interrupts_->caught() != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      if (interrupts_ && interrupts_->caught() != 0) return;
      continue;
    }
    if (n <= 0) {
      write_errno_ = n < 0 ? errno : EIO;
      // Said once on standard error, the one place left to say it.
      const char* why = std::strerror(write_errno_);
      const char* lead = "tarv: standard output: ";
      [[maybe_unused]] auto a = ::write(STDERR_FILENO, lead, std::strlen(lead));
      [[maybe_unused]] auto b = ::write(STDERR_FILENO, why, std::strlen(why));
      [[maybe_unused]] auto c = ::write(STDERR_FILENO, "\n", 1);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void ProcessConsole::diagnose(std::string_view line) {
  flush();
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error is gone too: there is nowhere left to say it
    done += static_cast<std::size_t>(n);
  }
}

ResultCode ProcessConsole::write_failure() const {
  return write_errno_ == 0 ? kOk : result_of(write_errno_);
}

int ProcessConsole::getkey() {
  flush();
  // Only a terminal is a keyboard: from a pipe or file the byte belongs to someone else.
  if (!::isatty(STDIN_FILENO)) return -1;
  // One key press without echo: the terminal leaves canonical mode and echo for one byte,
  // and gets its mode back however the wait ends (a key, the end of input, a signal) and
  // while Ctrl-Z holds the job stopped.
  termios saved{};
  int error = 0;  // a key wait that fails is no key: nothing more to tell
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return read_byte(interrupts_, error);
  // The signals stay blocked for as long as the wait holds the terminal, so that a Ctrl-Z is
  // either taken at the wait's check points or, once the terminal is given back, stops the
  // job by its default action.
  sigset_t open = block_wait(/*stops=*/true);
  int key = -1;
  {
    KeyWait wait(saved);
    key = wait_byte(interrupts_, &wait, open, error);
  }
  ::sigprocmask(SIG_SETMASK, &open, nullptr);
  return key;
}

int ProcessConsole::get_byte() { return read_byte(interrupts_, read_errno_); }

}  // namespace tarv::platform
