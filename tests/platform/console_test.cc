// The process console in a child process whose standard input and output are pipes: output
// reaches the pipe before the wait, and no key is read from a pipe. On a terminal, a key is taken
// without echo and without waiting for the end of the line.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testkit/pseudo_terminal.h"

namespace tarv::platform {
namespace {

constexpr int kGuardMillis = 20000;  // against a hang only; no speed is asserted

// Reads from `fd` until `text` has arrived (or the pipe ends); gives what came.
std::string await_text(int fd, const std::string& text) {
  std::string got;
  while (got.find(text) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kGuardMillis) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void run_child(int in, int out) {
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  {
    ProcessConsole console;
    console.write("press a key");
    int key = console.getkey();
    console.write("[" + std::to_string(key) + "]");
    key = console.getkey();
    console.write("[" + std::to_string(key) + "]");
  }  // the console's end writes out the rest
  ::_exit(0);
}

// From a pipe no key is read: the prompt is written out, the wait ends at once, and the
// input's bytes stay for whoever reads them next.
// A diagnostic goes to standard error at once, after what standard output held: with both
// on one pipe, the reader sees them in the order the job said them.
TEST(ProcessConsole, ADiagnosticFollowsTheOutputBeforeIt) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    {
      ProcessConsole console;
      console.write("listing line\n");
      console.diagnose("tarv: lib.p22: Permission denied");
      console.write("after\n");
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got = await_text(out[0], "after\n");
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got, "listing line\ntarv: lib.p22: Permission denied\nafter\n");
}

TEST(ProcessConsole, FromAPipeTheWaitWritesOutAndReadsNothing) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::write(input[1], "x", 1), 1);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(input[1]);
    ::close(output[0]);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    {
      ProcessConsole console;
      console.write("press a key");
      int key = console.getkey();
      console.write("[" + std::to_string(key) + "]");
      console.write("[" + std::to_string(console.get_byte()) + "]");
    }
    ::_exit(0);
  }
  ::close(input[0]);
  ::close(output[1]);
  // No key, and the byte is left for the next reader.
  EXPECT_EQ(await_text(output[0], "[120]"), "press a key[-1][120]");
  ::close(input[1]);
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A child on a pseudo-terminal: killed and reaped, and the terminal closed, however the test
// ends.
struct TerminalChild {
  ~TerminalChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);  // when it hangs; a child that has ended is only reaped
      ::waitpid(pid, nullptr, 0);
    }
  }
  testkit::PseudoTerminal terminal;
  pid_t pid = -1;
};

// The child is a session of its own with the pseudo-terminal as its controlling terminal,
// standard input and standard output, as a job started from a shell has.
TEST(ProcessConsole, OnATerminalAKeyIsTakenWithoutEchoOrEnter) {
  TerminalChild t;
  if (!t.terminal.ok()) GTEST_SKIP() << t.terminal.why();
  const std::string& slave_name = t.terminal.slave_name();
  t.pid = ::fork();
  ASSERT_GE(t.pid, 0);
  if (t.pid == 0) {
    ::setsid();
    int terminal = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (terminal < 0) ::_exit(2);
    run_child(terminal, terminal);
  }
  EXPECT_EQ(t.terminal.read_until("press a key"), "press a key");
  // Each key is typed once the console waits for it: typed in line mode, it would echo at once.
  ASSERT_TRUE(t.terminal.await_raw()) << "the console waits for a key in line mode";
  ASSERT_TRUE(t.terminal.type("x"));
  // No echo, and no Enter needed: the key alone ends the wait.
  EXPECT_EQ(t.terminal.read_until("[120]"), "[120]");
  ASSERT_TRUE(t.terminal.await_raw()) << "the second wait is in line mode";
  ASSERT_TRUE(t.terminal.type("y"));
  EXPECT_EQ(t.terminal.read_until("[121]"), "[121]");
  int status = 0;
  ASSERT_EQ(::waitpid(t.pid, &status, 0), t.pid);
  t.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(t.terminal.cooked()) << "the terminal's modes come back after the wait";
}

}  // namespace
}  // namespace tarv::platform
