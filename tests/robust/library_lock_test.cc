// The lock of an in-place update, met by the real tarv program: only a process that could
// replace the library (one that opens it for writing) takes part in it, so a reader's flock
// holds no job up; a lock in the job's way is named on standard error (its process and
// user, as the host tells them) and waited for as long as --wait allows, for ever by
// default; when the time is over the job ends with code 5 and the library as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "robust_fixture.h"
#include "testkit/other_user.h"

namespace tarv::testkit {
namespace {

const std::string kLibrary = build_library({small("a"), small("b")});
const std::string kObject = build_library({small("x")});
// kLibrary with the module of kObject appended.
const std::string kUpdated = kLibrary.substr(0, kLibrary.size() - kEndWord.size()) +
                             kObject.substr(0, kObject.size() - kEndWord.size()) + kEndWord;

// The name this process's user has in the diagnostics.
std::string own_user() {
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

class LibraryLock : public testing::Test {
 protected:
  void SetUp() override {
    // Other users read the library and reach it through the directory.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    write_file(library, kLibrary);
    ASSERT_EQ(::chmod(library.c_str(), 0644), 0);
    write_file(dir / "obj.p22", kObject);
  }

  // The in-place /INSERT of obj.p22 with the switches before it.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& switches) const {
    std::vector<std::string> args = switches;
    for (const char* arg : {"/INSERT", "=lib", "obj", "lib-lib"}) args.emplace_back(arg);
    ChildOptions options = in_job(dir.path().string());
    options.collect_errors = true;
    options.timeout = 60;
    return std::make_unique<ChildProcess>(program_path("tarv"), args, options);
  }

  JobResult run(const std::vector<std::string>& switches) const {
    auto job = start(switches);
    JobResult result;
    result.code = job->wait();
    result.output = job->output();
    result.errors = job->errors();
    return result;
  }

  TempDir dir;
  const std::string library = dir / "lib.p22";
};

// flock(1) as another user, who may only read the library, and flock(2) on a read-only
// descriptor of this process: neither is the job's lock, and the job goes on at once.
TEST_F(LibraryLock, AReadersFlockHoldsNoJobUp) {
  const int own = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  ASSERT_EQ(::flock(own, LOCK_EX), 0);
  JobResult result = run({});
  EXPECT_EQ(result.code, 0) << result.output << result.errors;
  EXPECT_EQ(result.output.find("in use"), std::string::npos) << result.output;
  EXPECT_TRUE(read_file(library) == kUpdated);
  ::close(own);

  std::string why;
  const auto as_reader = as_user(kFirstUser, why);
  const std::string flock = find_program("flock");
  if (!as_reader || flock.empty()) {
    GTEST_SKIP() << (flock.empty() ? "no flock program here" : why);
  }
  write_file(library, kLibrary);
  // The shell keeps the descriptor that flock locked and becomes the sleep, the one process
  // that holds the lock and goes with kill().
  std::vector<std::string> command = *as_reader;
  for (const std::string& arg :
       {std::string("/bin/sh"), std::string("-c"),
        "exec 9<\"$0\" && " + flock + " -x 9 && echo held && exec sleep 1000", library}) {
    command.push_back(arg);
  }
  ChildProcess reader(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  ASSERT_TRUE(reader.read_until("held")) << reader.output();
  result = run({});
  EXPECT_EQ(result.code, 0) << result.output << result.errors;
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(read_file(library) == kUpdated);
  reader.kill();
}

// A lock in the job's way: the job's own kind, and read locks (of an open file description,
// and a classic record lock of a process), which a reader of the library can still take.
// --wait=0 does not wait, --wait=1 waits a second; both end with code 5, the in-use report
// and the holder named, the library and the directory as they were.
TEST_F(LibraryLock, AHeldLockIsNamedAndWaitedForAsLongAsAllowed) {
  const std::string holder = "process " + std::to_string(::getpid()) + " of user " + own_user();
  struct Case {
    LockKind kind;
    std::string named;
  };
  const Case cases[] = {
      {LockKind::job, holder},
      {LockKind::ofd_read, "a read lock of " + holder},
      {LockKind::record_read, "a read lock of " + holder},
  };
  const std::string prefix = "tarv: lib.P22: in use by ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // Looked at before and after the lock only: this process's closing of any descriptor of
    // the library would end its record lock.
    const auto before = snapshot(dir.path());
    {
      const HeldLock held(library, c.kind);
      ASSERT_TRUE(held.held());
      const JobResult now = run({"--wait=0"});
      EXPECT_EQ(now.code, 5);
      EXPECT_EQ(now.output.find("waiting"), std::string::npos) << now.output;
      EXPECT_EQ(from_message(now.output), "*** Library in use by another job: lib.P22\n");
      EXPECT_EQ(now.errors, prefix + c.named + ": not waited for\n");

      const auto started = std::chrono::steady_clock::now();
      const JobResult later = run({"--wait=1"});
      const auto waited = std::chrono::steady_clock::now() - started;
      EXPECT_EQ(later.code, 5);
      EXPECT_NE(later.output.find("--   library lib.P22 in use by another job: waiting\n"),
                std::string::npos)
          << later.output;
      EXPECT_EQ(from_message(later.output), "*** Library in use by another job: lib.P22\n");
      EXPECT_EQ(later.errors, prefix + c.named + ": waiting up to 1 second\n" + prefix + c.named +
                                  ": gave up after 1 second\n");
      EXPECT_GE(waited, std::chrono::seconds(1));
    }
    expect_untouched(before, snapshot(dir.path()));
  }
}

// Without --wait the job waits for ever, as long as the holder keeps the lock, and goes on
// once it lets go; a read lock of another user is named with that user's number (no account
// has it).
TEST_F(LibraryLock, AJobWaitsForTheHolderAndThenGoesOn) {
  {
    auto held = std::make_unique<HeldLock>(library, LockKind::job);
    ASSERT_TRUE(held->held());
    auto job = start({});
    ASSERT_TRUE(job->read_until("in use by another job: waiting")) << job->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(read_file(library) == kLibrary);
    held.reset();
    EXPECT_EQ(job->wait(), 0) << job->output();
    EXPECT_EQ(job->errors(), "tarv: lib.P22: in use by process " + std::to_string(::getpid()) +
                                 " of user " + own_user() + ": waiting\n");
    EXPECT_TRUE(read_file(library) == kUpdated);
  }
  std::string why;
  const auto as_reader = as_user(kFirstUser, why);
  // The system's own, which any user may run.
  const std::string python = "/usr/bin/python3";
  if (!as_reader || !exists(python)) GTEST_SKIP() << (as_reader ? "no " + python : why);
  write_file(library, kLibrary);
  std::vector<std::string> command = *as_reader;
  for (const std::string& arg : {python, std::string("-c"),
                                 std::string("import fcntl, sys, time\n"
                                             "f = open(sys.argv[1])\n"
                                             "fcntl.lockf(f, fcntl.LOCK_SH)\n"
                                             "print('held', flush=True)\n"
                                             "time.sleep(1000)\n"),
                                 library}) {
    command.push_back(arg);
  }
  ChildProcess reader(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  ASSERT_TRUE(reader.read_until("held")) << reader.output();
  const JobResult result = run({"--wait=0"});
  EXPECT_EQ(result.code, 5);
  EXPECT_EQ(result.errors, "tarv: lib.P22: in use by a read lock of process " +
                               std::to_string(reader.pid()) + " of user " +
                               std::to_string(kFirstUser) + ": not waited for\n");
  reader.kill();
}

}  // namespace
}  // namespace tarv::testkit
