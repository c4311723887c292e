// Consoles: the process's own standard output and keyboard, and one in memory for running
// a whole job inside a test.
#pragma once

#include <string>

#include "platform/host.h"
#include "platform/process_signals.h"

namespace tarv::platform {

// Standard output (buffered) and standard input of the process. Keys come only from a
// terminal; a wait for a key ends early when `interrupts` reports a signal.
class ProcessConsole : public Console {
 public:
  explicit ProcessConsole(const Interrupts* interrupts = nullptr);
  ~ProcessConsole() override;
  void write(std::string_view text) override;
  void flush() override;
  int getkey() override;
  int get_byte() override;
  int read_errno() const override { return read_errno_; }
  bool is_terminal() const override { return terminal_; }
  ResultCode write_failure() const override;
  void diagnose(std::string_view line) override;
  bool error_is_terminal() const override { return error_terminal_; }
  // The errno of the first failed write to standard output, 0 when none failed.
  int write_errno() const { return write_errno_; }

 private:
  // Writes out `text` unbuffered; records the first failure.
  void put(std::string_view text);

  const Interrupts* interrupts_;
  std::string pending_;
  bool terminal_;
  bool error_terminal_;
  int write_errno_ = 0;
  int read_errno_ = 0;  // of the read of standard input that failed
};

// Output collected in a string; input taken from a string. By default the input is typed on
// a keyboard (a key is its next byte); `keyboard` false models an input that is not a
// terminal, from which no key is read. `terminal` models standard output on a terminal.
class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(std::string input = {}, bool keyboard = true, bool terminal = false)
      : input_(std::move(input)), keyboard_(keyboard), terminal_(terminal) {}
  void write(std::string_view text) override { output_ += text; }
  void flush() override { ++flushes_; }
  int getkey() override { return keyboard_ ? get_byte() : -1; }
  int get_byte() override {
    if (next_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[next_++]);
  }
  // From now on, a read of standard input beyond its bytes fails with `error`, as a read of
  // a directory or a failing device does.
  void fail_input(int error) { input_error_ = error; }
  int read_errno() const override { return next_ >= input_.size() ? input_error_ : 0; }
  bool is_terminal() const override { return terminal_; }
  void diagnose(std::string_view line) override {
    errors_ += line;
    errors_ += '\n';
  }
  const std::string& output() const { return output_; }
  // What the job wrote to standard error, a line each.
  const std::string& errors() const { return errors_; }
  int flushes() const { return flushes_; }

 private:
  std::string input_;
  std::size_t next_ = 0;
  int input_error_ = 0;
  bool keyboard_;
  bool terminal_;
  std::string output_;
  std::string errors_;
  int flushes_ = 0;
};

}  // namespace tarv::platform
