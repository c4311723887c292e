// Job-ending signals at the commit of the real tarv program: from just before the new library
// takes the target's name to the job's end they are held, so the exit code always says what
// the files on disk hold. A job ended by a signal leaves the old library and no file of its
// own; a job that ends with 0 has its new library in place and nothing else; a failing
// directory sync after the move keeps its own code. Signals come at chosen points of the
// commit (a preloaded library sends them) and at random moments of a real job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "robust_fixture.h"
#include "testkit/child_process.h"

namespace tarv::testkit {
namespace {

constexpr unsigned kGuardSeconds = 60;  // a job that hangs is ended by SIGALRM

// A library of `count` modules m0, m1, ... and the one an in-place /DELETE of the modules
// named in `deleted` leaves.
struct Libraries {
  std::string old;
  std::string updated;
};

Libraries libraries(int count, int deleted) {
  Libraries made;
  for (int i = 0; i < count; ++i) {
    const std::string module = bytes_of(small("m" + std::to_string(i)));
    made.old += module;
    if (i >= deleted) made.updated += module;
  }
  made.old += kEndWord;
  made.updated += kEndWord;
  return made;
}

// Options for an in-place job in `dir` with the preloaded libraries `preload` and more of the
// environment.
ChildOptions commit_job(const std::string& dir, const std::string& preload,
                        const std::vector<std::string>& env) {
  ChildOptions options = in_job(dir);
  options.collect_errors = true;
  options.timeout = kGuardSeconds;
  if (!preload.empty()) {
    options.env.push_back("LD_PRELOAD=" + preload);
    // A program built with AddressSanitizer wants its runtime first among the libraries.
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  options.env.insert(options.env.end(), env.begin(), env.end());
  return options;
}

// A signal sent at each point of the commit, with the exchange of names and with the rename
// that a file system without it gets: before the commit the job ends by the signal and nothing
// has changed; from just before the move on the job ends with 0, the new library in place.
TEST(CommitSignals, ASignalAtTheCommitEndsTheJobAsTheFilesOnDiskSay) {
  const Libraries libs = libraries(3, 1);
  struct Point {
    const char* name;
    bool committed;  // the job is to end with its own code, the new library in place
  };
  const Point points[] = {{"fdatasync", false}, {"move", true}, {"moved", true}, {"fsync", true}};
  for (const bool exchange : {true, false}) {
    for (const Point& point : points) {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(std::string(point.name) + ", " + strsignal(sig) +
                     (exchange ? "" : ", names not exchanged"));
        TempDir dir;
        write_file(dir / "lib.p22", libs.old);
        std::vector<std::string> env = {"COMMIT_SIGNAL=" + std::string(point.name) + ":" +
                                        std::to_string(sig)};
        if (!exchange) env.emplace_back("NO_EXCHANGE=1");
        ChildProcess job(program_path("tarv"), {"-q", "/DELETE", "=lib", "lib-lib", "m0"},
                         commit_job(dir.path().string(), TARV_COMMIT_CALLS, env));
        const int code = job.wait();
        EXPECT_EQ(job.errors(), "");
        const std::map<std::string, std::string> want = {
            {"lib.p22", point.committed ? libs.updated : libs.old}};
        if (point.committed) {
          EXPECT_EQ(code, 0);
        } else {
          EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == sig)
              << "status " << std::hex << job.status();
        }
        expect_untouched(want, snapshot(dir.path()));
      }
    }
  }
}

// A directory sync that fails after the move, with a signal held meanwhile: the job ends with
// the documented code of the failing sync (162), the new library in place.
TEST(CommitSignals, AFailingDirectorySyncKeepsItsCodeWhenASignalComesThere) {
  const Libraries libs = libraries(3, 1);
  TempDir dir;
  write_file(dir / "lib.p22", libs.old);
  ChildProcess job(
      program_path("tarv"), {"/DELETE", "=lib", "lib-lib", "m0"},
      commit_job(dir.path().string(), std::string(TARV_COMMIT_CALLS) + ":" + TARV_FAILING_SYNC,
                 {"COMMIT_SIGNAL=fsync:" + std::to_string(SIGTERM), "FAILING_SYNC=fsync"}));
  EXPECT_EQ(job.wait(), 162) << job.output();
  EXPECT_EQ(from_message(job.output()),
            "**  File I/O Error 162    File lib.P22\n Program terminated.\n");
  expect_untouched({{"lib.p22", libs.updated}}, snapshot(dir.path()));
}

// Many kills of a real in-place job at random moments, the later ones around its commit: every
// job that ended with 0 has its new library in place and nothing else beside it, every job
// that a signal ended has left the old library whole, nothing beside it and nothing said on
// standard error (no failure that the signal's end made up). No other end is allowed.
TEST(CommitSignals, RandomKillsNeverLeaveAnExitCodeThatTheFilesContradict) {
  constexpr int kModules = 20000;  // about 2 MB
  constexpr int kRounds = 300;
  const Libraries libs = libraries(kModules, 2);
  TempDir dir;
  const std::vector<std::string> args = {"-q", "/DELETE", "=lib", "lib-lib", "m0", "m1"};
  // Runs unkilled: how long a job takes here (the shortest of three), over which the kills
  // are spread (a little beyond, so that some come at the end).
  auto took = std::chrono::microseconds::max();
  for (int run = 0; run < 3; ++run) {
    write_file(dir / "lib.p22", libs.old);
    const auto start = std::chrono::steady_clock::now();
    ChildProcess job(program_path("tarv"), args, commit_job(dir.path().string(), "", {}));
    ASSERT_EQ(job.wait(), 0) << job.errors();
    took = std::min(took, std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start));
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> moment(0, took.count() * 5 / 4);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int committed = 0;
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int sig = signals[round % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + strsignal(sig));
    write_file(dir / "lib.p22", libs.old);
    ChildProcess job(program_path("tarv"), args, commit_job(dir.path().string(), "", {}));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    job.signal(sig);
    const int code = job.wait();
    const auto after = snapshot(dir.path());
    if (code == 0) {
      ++committed;
      expect_untouched({{"lib.p22", libs.updated}}, after);
    } else {
      ++ended;
      EXPECT_TRUE(WIFSIGNALED(job.status()) && WTERMSIG(job.status()) == sig)
          << "status " << std::hex << job.status() << ": " << job.errors();
      EXPECT_EQ(job.errors(), "");
      expect_untouched({{"lib.p22", libs.old}}, after);
    }
    if (HasFailure()) break;
  }
  std::printf("%d jobs ended by their signal, %d ended with 0 (a job took %lld us)\n", ended,
              committed, static_cast<long long>(took.count()));
  RecordProperty("ended_by_signal", ended);
  RecordProperty("committed", committed);
}

}  // namespace
}  // namespace tarv::testkit
