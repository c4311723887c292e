// Consoles: the process's own standard output and keyboard, and one in memory for running
// a whole job inside a test.
#pragma once

#include <string>

#include "platform/host.h"

namespace tarv::platform {

// Standard output (buffered) and standard input of the process.
class ProcessConsole : public Console {
 public:
  ~ProcessConsole() override;
  void write(std::string_view text) override;
  void flush() override;
  int getkey() override;
  int getbyte() override;

 private:
  std::string pending_;
};

// Output collected in a string; input taken from a string.
class MemoryConsole : public Console {
 public:
  explicit MemoryConsole(std::string input = {}) : input_(std::move(input)) {}
  void write(std::string_view text) override { output_ += text; }
  void flush() override { ++flushes_; }
  int getkey() override { return getbyte(); }
  int getbyte() override {
    if (next_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[next_++]);
  }
  const std::string& output() const { return output_; }
  int flushes() const { return flushes_; }

 private:
  std::string input_;
  std::size_t next_ = 0;
  std::string output_;
  int flushes_ = 0;
};

}  // namespace tarv::platform
