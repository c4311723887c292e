// The standard switches: which leading arguments are switches, and what each does to a job
// of the real program (help and version exit 0; quiet leaves standard output empty but says
// the error; a dry run lists what the job would do and leaves the directory as it was;
// --no-wait never waits on a terminal).
#include "main/switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>

#include "job_fixture.h"
#include "support/version.h"
#include "testkit/child_process.h"
#include "testkit/pseudo_terminal.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

TEST(TakeSwitches, LeadingSwitchesAreTakenAndTheRestStays) {
  struct Case {
    std::vector<std::string> args;
    SwitchRequest request;
    bool quiet, dry_run, no_wait;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{}, SwitchRequest::job, false, false, false, {}},
      {{"/DELETE", "-q"}, SwitchRequest::job, false, false, false, {"/DELETE", "-q"}},
      {{"-q", "-n", "--no-wait", "/DELETE"}, SwitchRequest::job, true, true, true, {"/DELETE"}},
      {{"--quiet", "--dry-run", "x"}, SwitchRequest::job, true, true, false, {"x"}},
      {{"-q", "--", "-n", "--help"}, SwitchRequest::job, true, false, false, {"-n", "--help"}},
      {{"--", "--"}, SwitchRequest::job, false, false, false, {"--"}},
      {{"-x", "-q"}, SwitchRequest::job, false, false, false, {"-x", "-q"}},
      {{"HELP", "--help"}, SwitchRequest::job, false, false, false, {"HELP", "--help"}},
      {{"-q", "--help", "--bogus"}, SwitchRequest::help, true, false, false, {}},
      {{"-h"}, SwitchRequest::help, false, false, false, {}},
      {{"-V"}, SwitchRequest::version, false, false, false, {}},
      {{"--version", "-h"}, SwitchRequest::version, false, false, false, {}},
      {{"--bogus", "--help"}, SwitchRequest::unknown, false, false, false, {}},
      {{"--Quiet"}, SwitchRequest::unknown, false, false, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const CommandSwitches taken = take_switches(args);
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(taken.request, c.request);
    EXPECT_EQ(taken.job.quiet, c.quiet);
    EXPECT_EQ(taken.job.dry_run, c.dry_run);
    EXPECT_EQ(taken.job.no_wait, c.no_wait);
    if (c.request == SwitchRequest::job) {
      EXPECT_EQ(args, c.left);
    }
  }
}

// --wait=SECONDS takes a whole number of seconds (0: no wait); without it the job waits for
// ever. A value that is no such number is refused as a switch is that the command lacks.
TEST(TakeSwitches, WaitTakesWholeSeconds) {
  struct Case {
    std::vector<std::string> args;
    SwitchRequest request;
    std::optional<unsigned> seconds;
  };
  const std::vector<Case> cases = {
      {{"/DELETE"}, SwitchRequest::job, std::nullopt},
      {{"--wait=0", "/DELETE"}, SwitchRequest::job, 0u},
      {{"--wait=30", "-q", "/DELETE"}, SwitchRequest::job, 30u},
      {{"--wait=5", "--wait=007"}, SwitchRequest::job, 7u},
      {{"--wait=4294967295"}, SwitchRequest::job, 4294967295u},
      {{"--wait=4294967296"}, SwitchRequest::bad_value, std::nullopt},
      {{"--wait="}, SwitchRequest::bad_value, std::nullopt},
      {{"--wait=-1"}, SwitchRequest::bad_value, std::nullopt},
      {{"--wait=1s"}, SwitchRequest::bad_value, std::nullopt},
      {{"--wait", "1"}, SwitchRequest::unknown, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(c.args.front());
    const CommandSwitches taken = take_switches(args);
    EXPECT_EQ(taken.request, c.request);
    if (c.request == SwitchRequest::job) {
      EXPECT_EQ(taken.job.wait_seconds, c.seconds);
    } else {
      EXPECT_EQ(taken.unknown, c.args.front());
    }
  }
}

// Every file of a directory with its bytes and mode.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const TempDir& dir) {
  std::map<std::string, std::pair<std::string, unsigned>> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    files[entry.path().filename().string()] = {read_file(entry.path().string()), st.st_mode};
  }
  return files;
}

using Switches = JobTest;

const std::string kEndWord(2, '\0');

TEST_F(Switches, HelpAndVersionRunNoJobAndExitZero) {
  const std::string version = "tarv " + std::string(support::kVersion) + "\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, usage_text()},
      {{"-h"}, usage_text()},
      {{"-q", "-h", "/DELETE", "=new", "lib-old", "a"}, usage_text()},
      {{"--version"}, version},
      {{"-V"}, version},
  };
  for (const auto& [args, output] : cases) {
    SCOPED_TRACE(args.front());
    const JobResult result = tarv(args);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, output);
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_TRUE(snapshot(dir).empty());
  EXPECT_EQ(usage_text().rfind("Usage: tarv ", 0), 0u);
}

TEST_F(Switches, AnUnknownSwitchGivesTheUsageOnStandardErrorAndExitOne) {
  const JobResult result = tarv({"--bogus", "/DELETE", "=new", "lib-old", "a"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "tarv: --bogus: unknown switch\n" + std::string(kShortUsage) +
                               "\nTry 'tarv --help' for more information.\n");
  EXPECT_TRUE(snapshot(dir).empty());
}

TEST_F(Switches, AWaitThatIsNoNumberGivesTheUsageOnStandardErrorAndExitOne) {
  const JobResult result = tarv({"--wait=soon", "/DELETE", "=new", "lib-old", "a"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors, "tarv: --wait=soon: not a number of seconds\n" +
                               std::string(kShortUsage) +
                               "\nTry 'tarv --help' for more information.\n");
  EXPECT_TRUE(snapshot(dir).empty());
}

// After "--", or after the first parameter, or in a PARAMIN file, a switch is a parameter as
// before.
TEST_F(Switches, ASwitchAfterTheSwitchesIsAParameter) {
  EXPECT_EQ(tarv({"--", "--help"}).output,
            kBanner + std::string("*** File does not exists: OLDLIB\n"));
  const JobResult help = tarv({"HELP", "--help"});
  EXPECT_EQ(help.code, 1);
  EXPECT_EQ(help.output.rfind(std::string(kBanner) + "Help information for TARV :\n", 0), 0u);
  write_modules("old.p22", {module(1, "a")}, true);
  write_file(path("params"), "/DELETE =new --quiet lib-old\n");
  const JobResult paramin = tarv({"PARAMIN-params"});
  EXPECT_EQ(paramin.code, 0);
  EXPECT_EQ(paramin.output.rfind(kBanner, 0), 0u) << paramin.output;
}

TEST_F(Switches, QuietWritesNothingButTheErrorLine) {
  write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
  const JobResult good = tarv({"-q", "/DELETE", "=quiet", "lib-old", "a"});
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.output, "");
  EXPECT_EQ(good.errors, "");
  ASSERT_EQ(tarv({"/DELETE", "=listed", "lib-old", "a"}).code, 0);
  EXPECT_EQ(read_file(path("quiet.P22")), read_file(path("listed.P22")));

  const JobResult bad = tarv({"--quiet", "/EXTRACT", "=new", "lib-old", "nosuch"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.output, "");
  EXPECT_EQ(bad.errors, "tarv: old.P22: not found: nosuch\n");
  const JobResult missing = tarv({"-q", "/DELETE", "=new", "lib-missing", "a"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.output, "");
  EXPECT_EQ(missing.errors,
            "tarv: missing: cannot open the old library: No such file or directory\n");
}

// A dry run lists and ends as the real job does, and leaves every file as it was; the real
// job after it then changes what it changes.
TEST_F(Switches, ADryRunListsTheJobAndChangesNothing) {
  const std::vector<std::vector<std::string>> jobs = {
      {"/INSERT", "=new", "lib-old", "obj"},
      {"/INSERT", "=old", "lib-old", "obj"},  // in place
      {"/DELETE", "=new", "lib-old", "a"},
      {"/EXTRACT", "=new", "lib-old", "b", "nosuch"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0] + " " + job[1]);
    write_modules("old.p22", {module(1, "a"), module(2, "b")}, true);
    write_modules("obj.p22", {module(1, "a"), module(3, "c")}, false, 7);
    write_file(path("new.P22"), "what was there");
    const auto before = snapshot(dir);
    // Not even for a moment: a name given and taken away again would move the directory's
    // time.
    const auto dir_time = fs::last_write_time(dir.path());
    std::vector<std::string> dry = job;
    dry.insert(dry.begin(), "--dry-run");
    const JobResult dry_run = tarv(dry);
    EXPECT_EQ(snapshot(dir), before);
    EXPECT_EQ(fs::last_write_time(dir.path()), dir_time);
    dry[0] = "-n";
    EXPECT_EQ(tarv(dry).output, dry_run.output);
    EXPECT_EQ(snapshot(dir), before);
    const JobResult real = tarv(job);
    EXPECT_EQ(dry_run.code, real.code);
    EXPECT_EQ(dry_run.output, real.output);
    EXPECT_EQ(dry_run.errors, real.errors);
    EXPECT_NE(snapshot(dir), before);
  }
}

// A warned descriptor length waits for a key on a terminal; with --no-wait (or --quiet, which
// shows no prompt) the job goes on without one. The timeout guards against a hang only.
TEST_F(Switches, NoWaitNeverWaitsForAKeyOnATerminal) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  ModulePlan long_desc = small("a");
  long_desc.desclength = 32001;
  write_file(path("old.p22"), bytes_of(long_desc) + kEndWord);
  for (const std::string sw : {"--no-wait", "-q"}) {
    SCOPED_TRACE(sw);
    ChildOptions options;
    options.env = {"TARVWORK=" + dir.path().string()};
    options.cwd = dir.path().string();
    options.terminal = terminal.slave_name();
    options.hold_input = true;
    options.timeout = 60;
    options.collect_errors = true;
    ChildProcess job(program_path("tarv"), {sw, "/DELETE", "=new", "lib-old", "x"}, options);
    EXPECT_EQ(job.wait(), 0);
    EXPECT_EQ(job.errors(), "tarv: old.P22: warning: module a: descriptor length 32001\n");
  }
}

}  // namespace
}  // namespace tarv::testkit
