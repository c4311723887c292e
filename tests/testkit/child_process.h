// A program run as a child process: its arguments, environment, working directory and
// standard input handed in, its standard output (and, when asked, its standard error apart
// from it) collected to the end or sent to a descriptor of the caller, optionally a session
// of its own on a terminal, limits on the size of its files and its address space, and a
// signal at any moment. Needs only POSIX and the standard library, so that programs other
// than the tests can use it too.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarv::testkit {

struct ChildOptions {
  std::vector<std::string> env{};  // the whole environment ("NAME=value")
  std::string cwd{};               // the working directory; empty: this process's
  std::string input{};             // fed to standard input
  // A descriptor of this process to be the child's standard input (or output) in place of
  // the pipe that feeds `input` (or collects output()); -1: the pipe.
  int stdin_fd = -1;
  int stdout_fd = -1;
  // A terminal (its path) that becomes the controlling terminal and standard input of the
  // child, which starts a session of its own, as a job started from a shell has.
  std::string terminal{};
  // Standard input stays open after `input` until wait(), so that a program waiting for a
  // key really waits; otherwise it ends when `input` has been fed.
  bool hold_input = false;
  // A limit on the size of the files the child writes, set between fork and exec, with
  // SIGXFSZ at its default action, as under a shell's `ulimit -f`: a write beyond the limit
  // kills the child unless it ignores the signal itself (then the write fails with EFBIG).
  std::optional<rlim_t> file_size{};
  // A limit on the child's address space, set between fork and exec.
  std::optional<rlim_t> address_space{};
  // Seconds after which SIGALRM ends the child (the alarm survives exec); 0: none.
  unsigned timeout = 0;
  // Standard error is collected into errors(); otherwise the child shares this process's.
  bool collect_errors = false;
};

// Exit codes that come from the child before its program starts.
inline constexpr int kNoTerminal = 124;  // the terminal could not be opened
inline constexpr int kNoLimit = 125;     // a limit could not be set
inline constexpr int kNoCwd = 126;       // no such working directory
inline constexpr int kNoProgram = 127;   // exec failed

class ChildProcess {
 public:
  // Starts `program` (a path) with `args` after it; throws std::runtime_error when no
  // process can be made.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               ChildOptions options = {});
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Feeds standard input and reads standard output until the output holds `text` (true) or
  // ends (false); at once false when the output goes to `stdout_fd`.
  bool read_until(const std::string& text);
  // Feeds the rest of the input, ends standard input, reads the output to its end and reaps
  // the child: its exit code, or 128 + the signal that killed it.
  int wait();
  // The wait status (as waitpid gives it) once wait() has returned.
  int status() const { return status_; }
  void kill();
  // Sends `number` to the child.
  void signal(int number);
  // The child's process id while it runs, -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  const std::string& output() const { return output_; }
  // What the child wrote to standard error, with `collect_errors`.
  const std::string& errors() const { return errors_; }
  // The child's peak resident memory in KiB, once wait() has returned.
  long peak_rss() const { return peak_rss_; }

 private:
  // One round of feeding and reading; false when the output (and the collected standard
  // error) has ended.
  bool pump(bool finish);
  void close_input();

  std::string input_;
  std::size_t fed_ = 0;
  bool hold_input_ = false;
  std::string output_;
  std::string errors_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  long peak_rss_ = 0;
  int status_ = 0;
};

// The full path of a program found on PATH, empty when there is none.
std::string find_program(const std::string& name);

}  // namespace tarv::testkit
