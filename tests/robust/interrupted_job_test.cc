// Jobs ended by a signal (Ctrl-C, a kill, a lost terminal) and jobs whose standard output
// fails: while the request is built, in the middle of the update pass and at the key wait.
// Each leaves the old library and whatever had the new library's name as they were and no
// temporary file; a signal ends the process by that signal, and the terminal keeps its mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "robust_fixture.h"
#include "support/runtime.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"
#include "testkit/pseudo_terminal.h"

namespace tarv::testkit {
namespace {

using platform::FaultKind;

constexpr int kGuardMillis = 20000;  // against a hang only; no speed is asserted

constexpr unsigned kGuardSeconds = 60;  // a job that hangs is ended by SIGALRM

// The tarv program as a child in `dir`, its work directory; standard input and output are
// the runner's pipes unless `options` hands in descriptors or a terminal.
ChildProcess start_job(const std::string& dir, const std::vector<std::string>& args,
                       ChildOptions options = {}) {
  options.env = {"TARVWORK=" + dir};
  options.cwd = dir;
  return ChildProcess(program_path("tarv"), args, std::move(options));
}

// True once the job's handlers are in place (so a signal is not met by the default action).
bool await_handlers(pid_t pid) {
  for (int i = 0; i < kGuardMillis / 10; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("SigCgt:") && (std::stoull(line.substr(7), nullptr, 16) & 2) != 0) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_write();
    if (read >= 0) ::close(read);
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  int read = -1;
  int write = -1;
};

class InterruptedJob : public testing::Test {
 protected:
  // A library of `count` modules m0, m1, ... and an earlier new library.
  void setup(int count, int long_at = -1) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      ModulePlan plan = small("m" + std::to_string(i));
      if (i == long_at) plan.desclength = 32001;
      bytes += bytes_of(plan);
    }
    write_file(dir / "old.p22", bytes + kEndWord);
    write_file(dir / "new.P22", "previous");
    before = snapshot(dir.path());
  }
  // Names of modules to delete, as a PARAMIN file.
  void deletions(int count) {
    std::string names;
    for (int i = 0; i < count; ++i) names += "m" + std::to_string(i) + "\n";
    write_file(dir / "names.txt", names);
    before = snapshot(dir.path());
  }
  void expect_ended(int status, int signal) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << "status " << std::hex << status;
    expect_untouched(before, snapshot(dir.path()));
  }
  std::string path() const { return dir.path().string(); }

  TempDir dir;
  std::map<std::string, std::string> before;
};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Request building waits for the rest of a PARAMIN file on standard input.
TEST_F(InterruptedJob, WhileTheRequestIsBuilt) {
  setup(3);
  for (int sig : kSignals) {
    SCOPED_TRACE(strsignal(sig));
    Pipe in;
    ASSERT_EQ(::write(in.write, "m1\n", 3), 3);
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "paramin-"},
                                 {.stdin_fd = in.read, .timeout = kGuardSeconds});
    ASSERT_TRUE(await_handlers(job.pid()));
    job.signal(sig);
    job.wait();
    expect_ended(job.status(), sig);
  }
}

// A PARAMIN file that is a regular file but would take very long to read (a terabyte of
// zeros, all separators, none of them on the disk), or standard input that never ends
// (/dev/zero): a signal ends the reading and the job. The file lies outside the job's
// directory, whose files the test reads.
TEST_F(InterruptedJob, WhileAParaminFileIsRead) {
  setup(3);
  TempDir elsewhere;
  const std::string zeros = elsewhere / "zeros";
  {
    const int fd = ::open(zeros.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int error = ::ftruncate(fd, off_t{1} << 40) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) GTEST_SKIP() << "no sparse file of 1 TiB here: " << std::strerror(error);
  }
  const int endless = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(endless, 0);
  struct Reading {
    std::string paramin;
    int stdin_fd;
  };
  for (const Reading& reading : {Reading{"paramin-" + zeros, -1}, Reading{"paramin-", endless}}) {
    for (int sig : kSignals) {
      SCOPED_TRACE(reading.paramin + ", " + strsignal(sig));
      ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", reading.paramin},
                                   {.stdin_fd = reading.stdin_fd, .timeout = kGuardSeconds});
      ASSERT_TRUE(await_handlers(job.pid()));
      job.signal(sig);
      job.wait();
      expect_ended(job.status(), sig);
    }
  }
  ::close(endless);
}

// A read that waits for ever (a file of a hung network mount, a tracing pipe that looks like
// a file: the preloaded library makes the reads of one file wait until a signal comes): the
// signal ends the read and the job, whichever file it reads, where a read tried again would
// wait again.
TEST_F(InterruptedJob, WhileAReadWaitsForever) {
  setup(3);
  deletions(2);
  write_file(dir / "obj.p22", bytes_of(small("m9")) + kEndWord);
  before = snapshot(dir.path());
  struct Reading {
    const char* what;
    std::vector<std::string> args;
    const char* stalled;
  };
  const Reading readings[] = {
      {"a PARAMIN file", {"/DELETE", "=new", "lib-old", "paramin-names.txt"}, "names.txt"},
      {"the old library", {"/DELETE", "=new", "lib-old", "m1"}, "old.p22"},
      {"an object file", {"/INSERT", "=new", "obj", "lib-old"}, "obj.p22"},
  };
  for (const Reading& reading : readings) {
    for (int sig : kSignals) {
      SCOPED_TRACE(std::string(reading.what) + ", " + strsignal(sig));
      ChildOptions options{.timeout = kGuardSeconds};
      options.env = {"TARVWORK=" + path(), std::string("LD_PRELOAD=") + TARV_STALLING_READS,
                     std::string("STALLING_READS=") + reading.stalled,
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
      options.cwd = path();
      ChildProcess job(program_path("tarv"), reading.args, std::move(options));
      ASSERT_TRUE(job.read_until("STALLED")) << job.output();
      ASSERT_TRUE(await_handlers(job.pid()));
      job.signal(sig);
      job.wait();
      expect_ended(job.status(), sig);
    }
  }
}

// Another job updates the library in place (its lock is held here): the job says it waits,
// and a signal ends that wait and the job at once.
TEST_F(InterruptedJob, WhileWaitingForTheLibrary) {
  setup(3);
  const std::string library = dir / "old.p22";
  HeldLock held(library, LockKind::job);
  ASSERT_TRUE(held.held());
  // For ever, and for a time far longer than the test's guard.
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{}, std::vector<std::string>{"--wait=3600"}}) {
    for (int sig : kSignals) {
      SCOPED_TRACE(strsignal(sig) + std::string(switches.empty() ? "" : ", --wait=3600"));
      std::vector<std::string> args = switches;
      for (const char* arg : {"/DELETE", "=old", "lib-old", "m1"}) args.emplace_back(arg);
      ChildProcess job = start_job(path(), args, {.timeout = kGuardSeconds});
      ASSERT_TRUE(job.read_until("in use by another job: waiting")) << job.output();
      job.signal(sig);
      job.wait();
      expect_ended(job.status(), sig);
    }
  }
}

// The listing fills the pipe, which nobody reads yet, in the middle of the update pass.
TEST_F(InterruptedJob, InTheMiddleOfTheUpdatePass) {
  setup(8000);
  deletions(4000);
  for (int sig : kSignals) {
    SCOPED_TRACE(strsignal(sig));
    Pipe out;
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "paramin-names.txt"},
                                 {.stdout_fd = out.write, .timeout = kGuardSeconds});
    out.close_write();
    ASSERT_TRUE(await_handlers(job.pid()));
    // Half the pipe's capacity queued: the job is writing its listing, or blocked on it.
    const int capacity = ::fcntl(out.read, F_GETPIPE_SZ);
    int queued = 0;
    for (int i = 0; i < kGuardMillis / 10 && queued < capacity / 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::ioctl(out.read, FIONREAD, &queued);
    }
    job.signal(sig);
    job.wait();
    expect_ended(job.status(), sig);
  }
}

// A signal that arrives while a quiet job copies a large library (no listing is written,
// whose lines would each notice it) ends the job within a few calls that move bytes: every
// chunk of the copy is a check point. The job runs in this process over a host that counts
// its calls; the signal arrives with the kArrival-th read, and the calls after it in the log
// are counted. Nothing of the new library is left.
TEST_F(InterruptedJob, AQuietJobEndsWithinAFewCallsOfTheSignalDuringALongCopy) {
  constexpr int kArrival = 20;
  constexpr int kFewCalls = 2;
  // A small module first, which the job deletes, then 32 MB in four modules that it copies.
  std::vector<ModulePlan> plans = {small("a")};
  for (const char* name : {"b", "c", "d", "e"}) {
    plans.push_back({.kind = 2, .name = name, .pagecount = 128, .pagelength = 65535});
  }
  write_file(dir / "old.p22", build_library(plans));
  before = snapshot(dir.path());
  // The signal, once the host has counted `arrival` reads (none when 0).
  struct Arrival : platform::Interrupts {
    const platform::FaultHost* host = nullptr;
    int arrival = 0;
    int caught() const override {
      return arrival != 0 && host->calls(FaultKind::read) >= arrival ? SIGTERM : 0;
    }
  };
  auto moves = [](const std::vector<FaultKind>& log, std::size_t from) {
    return std::count_if(
        log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), [](FaultKind kind) {
          return kind == FaultKind::read || kind == FaultKind::write || kind == FaultKind::clone;
        });
  };
  std::string base = path();
  std::replace(base.begin(), base.end(), '/', '\\');
  const std::vector<std::string> args = {"-q", "/DELETE", "=" + base + "\\new",
                                         "lib-" + base + "\\old", "a"};
  for (int arrival : {0, kArrival}) {
    SCOPED_TRACE(arrival == 0 ? "no signal" : "a signal");
    std::optional<platform::FaultHost> fault;
    std::vector<FaultKind> log;
    Arrival signal;
    signal.arrival = arrival;
    const JobResult result = run_on_host(
        [&](platform::Host& inner) -> platform::Host& {
          fault.emplace(inner);
          fault->log_calls(&log);
          signal.host = &*fault;
          return *fault;
        },
        args, {"TARVWORK=" + path()}, {}, &signal);
    EXPECT_EQ(result.output, "");
    std::size_t at = 0;  // just after the kArrival-th read, which the signal comes with
    for (int reads = 0; at < log.size() && reads < kArrival; ++at) {
      if (log[at] == FaultKind::read) ++reads;
    }
    if (arrival == 0) {
      EXPECT_EQ(result.code, 0);
      ASSERT_GT(moves(log, at), 50 * kFewCalls) << "the copy goes on long after that read";
      std::filesystem::remove(dir / "new.P22");
      continue;
    }
    EXPECT_EQ(result.code, 128 + SIGTERM);
    EXPECT_LE(moves(log, at), kFewCalls) << log.size() << " calls in all";
    expect_untouched(before, snapshot(dir.path()));
  }
}

// A job killed outright at the key wait changes no library either; only its temporary file
// may be left.
TEST_F(InterruptedJob, AtTheKeyWaitOnATerminal) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  setup(3, 1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "m2"},
                                 {.terminal = terminal.slave_name(), .timeout = kGuardSeconds});
    ASSERT_TRUE(job.read_until("press any to continue ")) << job.output();
    ASSERT_TRUE(terminal.await_raw()) << "the job waits for its key in raw mode";
    if (sig == SIGINT) {
      ASSERT_TRUE(terminal.type("\x03"));  // Ctrl-C typed
    } else {
      job.signal(sig);
    }
    job.wait();
    const int status = job.status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << std::hex << status;
    auto after = snapshot(dir.path());
    if (sig == SIGKILL) {
      for (auto it = after.begin(); it != after.end();) {
        it = it->first.starts_with(".new.P22.") ? after.erase(it) : std::next(it);
      }
    } else {
      EXPECT_TRUE(terminal.cooked()) << "the terminal's modes come back";
    }
    expect_untouched(before, after);
  }
}

// Ctrl-Z at the key wait and `fg`, as a shell runs the job. A child stands for the shell:
// a session of its own on the pseudo-terminal; the job is its child, in a process group of
// its own in the foreground. On the stop the shell says "[stopped]" on the terminal, waits
// for a byte on `resume`, sets its own modes as a shell does, says "[fg]" and continues the
// job. Ends
// with the job's exit code.
[[noreturn]] void run_shell(const std::string& terminalname, int resume, const std::string& dir,
                            const std::vector<std::string>& args) {
  ::setsid();
  const int terminal = ::open(terminalname.c_str(), O_RDWR);  // the controlling terminal
  termios shell{};
  if (terminal < 0 || ::tcgetattr(terminal, &shell) != 0) ::_exit(120);
  const std::string program = program_path("tarv");
  const std::string work = "TARVWORK=" + dir;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* env[] = {const_cast<char*>(work.c_str()), nullptr};
  const pid_t job = ::fork();
  if (job < 0) ::_exit(121);
  if (job == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);  // the foreground is taken from the background
    ::tcsetpgrp(terminal, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(122);
    ::alarm(kGuardSeconds);  // a job that hangs is ended, and the shell with it
    ::execve(program.c_str(), argv.data(), env);
    ::_exit(123);
  }
  ::setpgid(job, job);
  ::signal(SIGTTOU, SIG_IGN);  // the shell sets modes from the background
  int status = 0;
  if (::waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) ::_exit(124);
  const char stopped[] = "[stopped]";
  char go = 0;
  if (::write(terminal, stopped, sizeof stopped - 1) < 0 || ::read(resume, &go, 1) != 1) {
    ::_exit(125);
  }
  ::tcsetattr(terminal, TCSANOW, &shell);
  const char resumed[] = "[fg]";
  if (::write(terminal, resumed, sizeof resumed - 1) < 0) ::_exit(125);
  ::kill(job, SIGCONT);  // `fg`: the job is still in the foreground
  if (::waitpid(job, &status, 0) != job) ::_exit(126);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// The stopped job leaves the terminal in line mode with echo; continued, it waits for its
// key without them again, and the job ends as it would have.
TEST_F(InterruptedJob, CtrlZAtTheKeyWaitGivesTheTerminalBackAndFgTakesItAgain) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  setup(3, 1);
  Pipe resume;
  ASSERT_GE(resume.read, 0);
  const pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::close(resume.write);
    run_shell(terminal.slave_name(), resume.read, path(), {"/DELETE", "=new", "lib-old", "m2"});
  }
  struct Reaped {
    ~Reaped() {
      if (pid > 0) ::kill(pid, SIGKILL);  // when it hangs; it takes its job with it
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    pid_t pid;
  } reaped{shell};
  terminal.close_slave();
  EXPECT_NE(terminal.read_until("press any to continue ").find("press any to continue "),
            std::string::npos);
  ASSERT_TRUE(terminal.await_raw());
  ASSERT_TRUE(terminal.type("\x1a"));  // Ctrl-Z
  EXPECT_EQ(terminal.read_until("[stopped]"), "[stopped]");
  EXPECT_TRUE(terminal.cooked()) << "a stopped job leaves the terminal in line mode with echo";
  ASSERT_EQ(::write(resume.write, "g", 1), 1);
  EXPECT_EQ(terminal.read_until("[fg]"), "[fg]");
  ASSERT_TRUE(terminal.await_raw()) << "the continued wait takes the terminal again";
  ASSERT_TRUE(terminal.type("x"));
  const std::string rest = terminal.read_until("--   end of job.");
  EXPECT_TRUE(rest.starts_with("\r\n")) << rest << " (the key is not echoed)";
  int status = 0;
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  reaped.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status << rest;
  EXPECT_TRUE(terminal.cooked());
}

// Standard output that cannot be written fails the job before the new library takes its
// place: a full device with its result code, a reader that has gone by SIGPIPE.
TEST_F(InterruptedJob, StandardOutputThatFailsFailsTheJob) {
  setup(3);
  {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full on this host";
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "m1"},
                                 {.stdout_fd = full, .timeout = kGuardSeconds});
    ::close(full);
    job.wait();
    const int status = job.status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << std::hex << status;
    expect_untouched(before, snapshot(dir.path()));
  }
  {
    Pipe out;
    ::close(out.read);  // the reader has gone before the job writes
    out.read = -1;
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "m1"},
                                 {.stdout_fd = out.write, .timeout = kGuardSeconds});
    out.close_write();
    job.wait();
    expect_ended(job.status(), SIGPIPE);
  }
  {
    // A long listing read only in part, as "| head -5" does.
    setup(3000);
    deletions(3000);
    Pipe out;
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "paramin-names.txt"},
                                 {.stdout_fd = out.write, .timeout = kGuardSeconds});
    out.close_write();
    char some[256];
    ASSERT_GT(::read(out.read, some, sizeof some), 0);
    ::close(out.read);
    out.read = -1;
    job.wait();
    expect_ended(job.status(), SIGPIPE);
  }
}

// Memory that runs out anywhere (the address space limited from 4 MB to 40 MB) ends every
// run with an exit code, never a signal; a run that the limit stopped says so in a report.
TEST_F(InterruptedJob, MemoryThatRunsOutEndsWithAReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#else
  setup(3);
  deletions(30000);
  for (rlim_t mb = 4; mb <= 40; mb += 2) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    ChildProcess job = start_job(path(), {"/DELETE", "=new", "lib-old", "paramin-names.txt"},
                                 {.address_space = mb << 20, .timeout = kGuardSeconds});
    job.wait();
    const std::string& output = job.output();
    const int status = job.status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    int code = WEXITSTATUS(status);
    if (code == support::kHeapOverflow) {
      EXPECT_NE(output.find("*** Runtime error ( 203): "), std::string::npos) << output;
    } else {
      // Too little even to load the program (127), or enough for the whole job.
      EXPECT_TRUE(code == kNoProgram || code == 127 || code == 0) << code << output;
    }
    if (code != 0) expect_untouched(before, snapshot(dir.path()));
    write_file(dir / "new.P22", "previous");
  }
#endif
}

// The sample job at every limit of the address space from below the least the program
// starts with (the loader fails: 127) to where the job is done, in steps of 8 KiB: each run
// ends with an exit code, never by a signal (an abort, where an exception could not be
// thrown for want of memory, was 134): the job done, or the report of run-time error 203 and
// its one line on standard error, the library as it was.
TEST_F(InterruptedJob, TheSampleJobAtTheEdgeOfMemoryEndsWithItsReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#else
  for (const char* name : {"old.p22", "add.p22", "replace.p22"}) {
    write_file(dir / name, read_file(std::string(TARV_SOURCE_DIR) + "/examples/" + name));
  }
  before = snapshot(dir.path());
  constexpr rlim_t kStep = 8 << 10;
  constexpr rlim_t kCeiling = rlim_t{64} << 20;
  rlim_t least_started = 0;
  rlim_t least_done = 0;
  int reports = 0;
  for (rlim_t limit = rlim_t{4} << 20; limit <= kCeiling && least_done == 0; limit += kStep) {
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB");
    ChildOptions options{.address_space = limit, .timeout = kGuardSeconds, .collect_errors = true};
    options.env = {"TARVWORK=" + path()};
    options.cwd = path();
    ChildProcess job(program_path("tarv"), {"/INSERT", "=new", "replace", "add", "lib-old"},
                     std::move(options));
    job.wait();
    const int status = job.status();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n"
                                   << job.errors();
    const int code = WEXITSTATUS(status);
    if (code == kNoProgram || code == 127) {
      EXPECT_EQ(least_started, 0u) << "the program failed to start above a limit it started at";
      continue;
    }
    if (least_started == 0) least_started = limit;
    if (code == 0) {
      least_done = limit;
      break;
    }
    ASSERT_EQ(code, support::kHeapOverflow) << job.output() << job.errors();
    ++reports;
    EXPECT_NE(job.output().find("*** Runtime error ( 203): Heap overflow"), std::string::npos)
        << job.output();
    EXPECT_EQ(job.errors(), "tarv: out of memory (run-time error 203)\n");
    expect_untouched(before, snapshot(dir.path()));
  }
  EXPECT_NE(least_done, 0u) << "the job was not done with " << (kCeiling >> 10) << " KiB";
  std::cout << "sample job: starts at " << (least_started >> 10) << " KiB, done at "
            << (least_done >> 10) << " KiB; " << reports << " limits between ended with 203\n";
#endif
}

}  // namespace
}  // namespace tarv::testkit
