// The standard switches: which leading arguments are switches, and what each does to a job
// of the real program (help and version exit 0; quiet leaves standard output empty but says
// the error; a dry run lists what the job would do and leaves the directory as it was;
// --no-wait never waits on a terminal).
#include "main/switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "job_fixture.h"
#include "support/version.h"
#include "testkit/child_process.h"
#include "testkit/pseudo_terminal.h"

namespace tarv::testkit {
namespace {

namespace fs = std::filesystem;

// Each case: the arguments, what they ask for, the job's switches as a word ("q" quiet,
// "n" dry run, "w" no wait, "c" create, "j" json, "W<n>" a wait of n seconds), the
// parameters left in their order, and a misuse's diagnostic.
TEST(TakeSwitches, SwitchesAnywhereAreTakenAndTheParametersKeepTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    SwitchRequest request;
    std::string switches;
    std::vector<std::string> left;
    std::string misuse;
  };
  using R = SwitchRequest;
  const std::vector<Case> cases = {
      {{}, R::job, "", {}, ""},
      {{"/DELETE", "-q"}, R::job, "q", {"/DELETE"}, ""},
      {{"/DELETE", "=lib", "lib-lib", "sqrt", "--dry-run"},
       R::job,
       "n",
       {"/DELETE", "=lib", "lib-lib", "sqrt"},
       ""},
      {{"-qn", "/DELETE", "=x-wk", "ENTRY-5"}, R::job, "qn", {"/DELETE", "=x-wk", "ENTRY-5"}, ""},
      {{"a", "-q", "b", "--no-wait", "c", "-c", "d", "--json"},
       R::job,
       "qwcj",
       {"a", "b", "c", "d"},
       ""},
      {{"--create", "--quiet", "x"}, R::job, "qc", {"x"}, ""},
      {{"-q", "--", "-n", "--help"}, R::job, "q", {"-n", "--help"}, ""},
      {{"a", "--", "--"}, R::job, "", {"a", "--"}, ""},
      // Arguments that begin with "-" but not with a letter or "-" are parameters.
      {{"-", "-5", "-/x", "-q"}, R::job, "q", {"-", "-5", "-/x"}, ""},
      {{"--wait=30", "a"}, R::job, "W30", {"a"}, ""},
      {{"a", "--wait", "0", "b"}, R::job, "W0", {"a", "b"}, ""},
      {{"--wait", "7", "--wait=4294967295"}, R::job, "W4294967295", {}, ""},
      {{"--wait=5", "--wait=007"}, R::job, "W7", {}, ""},
      {{"--wait", "1"}, R::job, "W1", {}, ""},
      {{"--dry", "--cr", "x"}, R::job, "nc", {"x"}, ""},  // unambiguous beginnings
      {{"HELP", "--help"}, R::help, "", {}, ""},
      {{"-q", "--help", "--bogus"}, R::help, "q", {}, ""},
      {{"x", "-h"}, R::help, "", {}, ""},
      {{"-V"}, R::version, "", {}, ""},
      {{"--version", "-h"}, R::version, "", {}, ""},
      {{"--bogus", "--help"}, R::misuse, "", {}, "--bogus: unknown switch"},
      {{"--Quiet"}, R::misuse, "", {}, "--Quiet: unknown switch"},
      {{"a", "-x", "-q"}, R::misuse, "", {}, "-x: unknown switch"},
      {{"-qx"}, R::misuse, "q", {}, "-x: unknown switch"},
      {{"-v"}, R::misuse, "", {}, "-v: unknown switch"},
      {{"--quiet=yes"}, R::misuse, "", {}, "--quiet=yes: unknown switch"},
      {{"--bogus=1", "a"}, R::misuse, "", {}, "--bogus=1: unknown switch"},
      {{"a", "--wait"}, R::misuse, "", {}, "--wait: needs a value"},
      {{"--wait=abc"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): 'abc'"},
      {{"--wait", "-5"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): '-5'"},
      {{"--wait="},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): ''"},
      {{"--wait=+3"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): '+3'"},
      {{"--wait=-1"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): '-1'"},
      {{"--wait=1s"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): '1s'"},
      {{"--wait=4294967296"},
       R::misuse,
       "",
       {},
       "--wait: not a whole number of seconds (0 to 4294967295): '4294967296'"},
  };
  auto word = [](const support::JobSwitches& job) {
    std::string text;
    if (job.quiet) text += 'q';
    if (job.dry_run) text += 'n';
    if (job.no_wait) text += 'w';
    if (job.create) text += 'c';
    if (job.json) text += 'j';
    if (job.wait_seconds) text += "W" + std::to_string(*job.wait_seconds);
    return text;
  };
  // Twice over: the parse starts afresh each time in one process.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.args;
      const CommandSwitches taken = take_switches(args);
      std::string shown;
      for (const auto& arg : c.args) shown += arg + " ";
      SCOPED_TRACE(shown);
      EXPECT_EQ(taken.request, c.request);
      EXPECT_EQ(taken.misuse, c.misuse);
      if (c.request == SwitchRequest::job) {
        EXPECT_EQ(word(taken.job), c.switches);
        EXPECT_EQ(args, c.left);
      }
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

// A misused switch, wherever it stands, ends the job before anything is opened: its line,
// the short usage and the pointer to --help on standard error, exit 64. A library named
// among the parameters stays as it was, and no new one appears.
TEST_F(Switches, AMisusedSwitchGivesTheUsageOnStandardErrorAndExit64) {
  write_modules("old.p22", {module(1, "a")}, true);
  const auto before = snapshot(dir);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus", "/DELETE", "=new", "lib-old", "a"}, "tarv: --bogus: unknown switch"},
      {{"/DELETE", "=old", "lib-old", "a", "-v"}, "tarv: -v: unknown switch"},
      {{"-qz", "/DELETE", "=old", "lib-old", "a"}, "tarv: -z: unknown switch"},
      {{"/DELETE", "=old", "lib-old", "a", "--wait"}, "tarv: --wait: needs a value"},
      {{"/DELETE", "=old", "--wait=soon", "lib-old", "a"},
       "tarv: --wait: not a whole number of seconds (0 to 4294967295): 'soon'"},
      {{"PARAMIN-params", "--Dry-run"}, "tarv: --Dry-run: unknown switch"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(line);
    const JobResult result = tarv(args);
    EXPECT_EQ(result.code, 64);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, line + "\n" + std::string(kShortUsage) +
                                 "\nTry 'tarv --help' for more information.\n");
    EXPECT_EQ(snapshot(dir), before);
  }
}

// After "--", and in a PARAMIN file always, an argument that looks like a switch is a
// parameter; one that begins with "-" but not with a letter is one anywhere. HELP and an
// empty command line keep the help text of the listing and its exit code.
TEST_F(Switches, WhatIsNoSwitchIsAParameter) {
  EXPECT_EQ(tarv({"--", "--help"}).output,
            kBanner + std::string("*** File does not exists: OLDLIB\n"));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"HELP"}, {}, {"-q", "--no-wait"}}) {
    const JobResult help = tarv(args);
    EXPECT_EQ(help.code, 1);
    if (args.empty() || args[0] == "HELP") {
      EXPECT_EQ(help.output.rfind(std::string(kBanner) + "Help information for TARV :\n", 0), 0u);
    } else {
      EXPECT_EQ(help.output, "");
    }
  }
  write_modules("old.p22", {module(2, "-x"), module(2, "-5"), module(2, "b")}, true);
  write_file(path("params"), "/DELETE =new --quiet lib-old\n");
  const JobResult paramin = tarv({"PARAMIN-params"});
  EXPECT_EQ(paramin.code, 0);
  EXPECT_EQ(paramin.output.rfind(kBanner, 0), 0u) << paramin.output;
  const JobResult dashes = tarv({"/DELETE", "=new", "lib-old", "-5", "-qn", "--", "-x"});
  EXPECT_EQ(dashes.code, 0);
  EXPECT_EQ(dashes.output, "");  // a dry run
  EXPECT_EQ(dashes.errors, "tarv: new.P22: dry run: not written\n");
  const JobResult real = tarv({"/DELETE", "=new", "lib-old", "-5", "--", "-x"});
  EXPECT_EQ(real.code, 0);
  EXPECT_NE(real.output.find(line(1, "PROCEDURE ", "-x", "deleted")), std::string::npos)
      << real.output;
  EXPECT_NE(real.output.find(line(2, "PROCEDURE ", "-5", "deleted")), std::string::npos)
      << real.output;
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

// A dry run lists and ends as the real job does, says on standard error that it kept
// nothing, and leaves every file as it was; the real job after it then changes what it
// changes.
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
    // At the end of the command line as well as at its start.
    dry.erase(dry.begin());
    dry.push_back("-n");
    EXPECT_EQ(tarv(dry).output, dry_run.output);
    EXPECT_EQ(snapshot(dir), before);
    const JobResult real = tarv(job);
    EXPECT_EQ(dry_run.code, real.code);
    EXPECT_EQ(dry_run.output, real.output);
    // After the listing, and after what the real job says, the one line that tells them
    // apart.
    EXPECT_EQ(dry_run.errors,
              real.errors + "tarv: " + job[1].substr(1) + ".P22: dry run: not written\n");
    EXPECT_NE(snapshot(dir), before);
  }
}

// A warned descriptor length waits for a key on a terminal; with --no-wait (or --quiet or
// --json, which show no prompt) the job goes on without one. The timeout guards against a
// hang only.
TEST_F(Switches, NoWaitNeverWaitsForAKeyOnATerminal) {
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << terminal.why();
  ModulePlan long_desc = small("a");
  long_desc.desclength = 32001;
  write_file(path("old.p22"), bytes_of(long_desc) + kEndWord);
  for (const std::string sw : {"--no-wait", "-q", "--json"}) {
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
