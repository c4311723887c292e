// The child-process runner that the tests start programs with: output (and standard error
// apart from it) is collected to its end whatever bytes it holds, input and output are moved
// together, and the exit status of a killed or unstartable child is told apart from a program's own
// code.
#include "testkit/child_process.h"

#include <gtest/gtest.h>

#include <csignal>

#include "testkit/testkit.h"

namespace tarv::testkit {
namespace {

class ChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (shell.empty()) GTEST_SKIP() << "no sh on PATH";
  }
  const std::string shell = find_program("sh");
};

TEST_F(ChildProcessTest, OutputHoldingANulByteIsCollectedWhole) {
  ChildProcess child(shell, {"-c", "printf 'a\\000b\\000'; printf 'after'; exit 3"});
  EXPECT_EQ(child.wait(), 3);
  EXPECT_EQ(child.output(), std::string("a\0b\0after", 9));
}

// More than a pipe holds in each direction: the runner must read while it still feeds.
TEST_F(ChildProcessTest, InputAndOutputLargerThanAPipeDoNotBlockEachOther) {
  std::string input;
  for (int i = 0; input.size() < 1024 * 1024; ++i) input += std::to_string(i) + '\n';
  ChildProcess child(shell, {"-c", "cat"}, {.input = input});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(child.output() == input) << child.output().size() << " bytes came back";
}

// Standard error, when collected, is kept apart from the output, also when the error stream
// is the larger one and the output pipe closes first.
TEST_F(ChildProcessTest, CollectedStandardErrorIsKeptApart) {
  ChildProcess child(shell,
                     {"-c",
                      "echo out; exec 1>&-; i=0; while [ $i -lt 20000 ]; do echo e$i >&2; "
                      "i=$((i+1)); done; exit 4"},
                     {.collect_errors = true});
  EXPECT_EQ(child.wait(), 4);
  EXPECT_EQ(child.output(), "out\n");
  EXPECT_EQ(child.errors().substr(0, 6), "e0\ne1\n");
  EXPECT_TRUE(child.errors().ends_with("e19999\n")) << child.errors().size() << " bytes";
}

TEST_F(ChildProcessTest, HeldInputStaysOpenUntilWaitAndAKilledChildGives128PlusTheSignal) {
  ChildProcess child(shell, {"-c", "echo ready; read line; echo got $line"},
                     {.input = "x\n", .hold_input = true});
  ASSERT_TRUE(child.read_until("ready\n"));
  ASSERT_TRUE(child.read_until("got x\n")) << child.output();
  ChildProcess waiting(shell, {"-c", "echo waiting; read line; read line; echo never"},
                       {.input = "one\n", .hold_input = true});
  ASSERT_TRUE(waiting.read_until("waiting\n"));
  waiting.kill();
  EXPECT_EQ(waiting.wait(), 128 + SIGKILL);
  EXPECT_EQ(waiting.output(), "waiting\n");
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(ChildProcessTest, TheEnvironmentAndDirectoryAreTheOnesHandedIn) {
  TempDir dir;
  ChildProcess child(shell, {"-c", "echo \"$ONLY:$HOME\"; pwd"},
                     {.env = {"ONLY=this"}, .cwd = dir.path().string()});
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.output(), "this:\n" + dir.path().string() + "\n");
}

TEST_F(ChildProcessTest, AChildThatCannotStartSaysWhy) {
  ChildProcess no_program("/nonexistent/program", {});
  EXPECT_EQ(no_program.wait(), kNoProgram);
  ChildProcess no_dir(shell, {"-c", "true"}, {.cwd = "/nonexistent/dir"});
  EXPECT_EQ(no_dir.wait(), kNoCwd);
}

}  // namespace
}  // namespace tarv::testkit
