// The process console in a child process whose standard input and output are pipes: output
// reaches the pipe before the console waits for a key, one byte is one key, and at the end
// of input a key is -1 without waiting.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tarv::platform {
namespace {

constexpr int kGuardMillis = 20000;  // against a hang only; no speed is asserted

// Reads from `fd` until `text` has arrived (or the pipe ends); gives what came.
std::string awaittext(int fd, const std::string& text) {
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

void runchild(int in, int out) {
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

TEST(ProcessConsole, WritesOutBeforeWaitingForAKey) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(input[1]);
    ::close(output[0]);
    runchild(input[0], output[1]);
  }
  ::close(input[0]);
  ::close(output[1]);
  EXPECT_EQ(awaittext(output[0], "press a key"), "press a key");
  ASSERT_EQ(::write(input[1], "x", 1), 1);
  ::close(input[1]);  // the second key meets the end of input
  EXPECT_EQ(awaittext(output[0], "[-1]"), "[120][-1]");
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace tarv::platform
