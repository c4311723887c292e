// A pseudo-terminal for tests of what a program does on a terminal: the master end, which
// the test reads and types into, and the slave end, which a child takes as its terminal
// (ChildOptions::terminal) or as its standard output (ChildOptions::stdout_fd). The slave is
// held open here as well, so that the terminal and its modes outlive the child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace tarv::testkit {

class PseudoTerminal {
 public:
  static constexpr int kGuardMillis = 20000;  // against a hang only; no speed is asserted

  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      why_ = std::string("no pseudo-terminal on this host: ") + std::strerror(errno);
      return;
    }
    slave_name_ = ::ptsname(master_);
    slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
      why_ = "the pseudo-terminal cannot be opened: " + std::string(std::strerror(errno));
  }
  ~PseudoTerminal() {
    close_slave();
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // False, with the reason in why(), when the host has no pseudo-terminal to give.
  bool ok() const { return slave_ >= 0; }
  const std::string& why() const { return why_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slave_name() const { return slave_name_; }
  // Closes this process's slave end: once the child has closed its own, reading the master
  // ends (EIO).
  void close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // Types `text` as if at the keyboard.
  bool type(const std::string& text) const {
    return ::write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // What the terminal shows, read until it holds `text` (empty: until the other end is
  // closed) or the guard time is over.
  std::string read_until(const std::string& text = {}) const {
    std::string got;
    while (text.empty() || got.find(text) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, kGuardMillis) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the terminal takes a key without line mode and echo, as a program waiting for
  // one key sets it.
  bool raw() const {
    termios mode{};
    return ::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
  }
  // True when line mode and echo are both on, as a terminal is given back.
  bool cooked() const {
    termios mode{};
    return ::tcgetattr(master_, &mode) == 0 &&
           (mode.c_lflag & (ICANON | ECHO)) == static_cast<tcflag_t>(ICANON | ECHO);
  }
  // Waits, within the guard time, until the terminal is raw.
  bool await_raw() const {
    for (int i = 0; i < kGuardMillis / 10; ++i) {
      if (raw()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  std::string why_;
};

}  // namespace tarv::testkit
