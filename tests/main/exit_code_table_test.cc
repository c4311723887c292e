// The README's table of exit codes read row by row: for every code it lists, a small job
// that ends with that code, and for every such job a row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/exit_codes.h"
#include "testkit/child_process.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"
#include "testkit/module_fixtures.h"
#include "testkit/testkit.h"

namespace tarv::testkit {
namespace {

// The codes in the first column of the README's exit code table (the one whose header row
// starts with "| code |"), in the order of the rows.
std::vector<int> table_codes() {
  // An unreadable README isn't reported here: the first getline fails and the list comes back
  // empty, which the tests have to catch.
  std::ifstream readme(std::string(TARV_SOURCE_DIR) + "/README.md");
  std::vector<int> codes;
  std::string line;
  bool in_table = false;
  while (std::getline(readme, line)) {
    if (line.rfind("| code |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table) continue;
    // The first line that doesn't start with a bar ends the table, so a later table in the README
    // adds no codes.
    if (line.empty() || line[0] != '|') break;
    // The rule under the header has to be skipped, since stoi throws on a cell of dashes.
    if (line.rfind("|---", 0) == 0) continue;
    // Dropping the leading bar makes the first cell the text up to the next one: "| 121 | ..."
    // gives " 121 ", and stoi skips the blank in front and stops at the one behind.
    std::istringstream cells(line.substr(1));
    std::string first;
    std::getline(cells, first, '|');
    codes.push_back(std::stoi(first));
  }
  return codes;
}

// Writes modules a and b followed by two zero bytes, the end marker of a library.
std::string old_library(const TempDir& dir) {
  const std::string bytes = bytes_of({module(1, "a"), module(2, "b")}) + std::string(2, '\0');
  write_file(dir / "old.p22", bytes);
  return bytes;
}

// The job's current directory and TARVWORK are both the scratch directory, so bare names such as
// "=new" and "lib-old" resolve inside it.
JobResult tarv_in(const TempDir& dir, const std::vector<std::string>& args) {
  return run_program(args, {"TARVWORK=" + dir.path().string()}, {}, dir.path().string());
}

// A job ended by `signal` while it waits for the library it updates in place, which this
// process holds: the code a shell shows for it.
int signalled(const TempDir& dir, int signal) {
  old_library(dir);
  const std::string library = dir / "old.p22";
  // The lock must be taken before the job starts and stays held until this function returns;
  // otherwise the job could finish its update before the signal arrives.
  const HeldLock held(library, LockKind::job);
  // -1 matches no key of jobs(), so a failed setup shows up as a wrong exit code.
  if (!held.held()) return -1;
  ChildOptions options;
  options.env = {"TARVWORK=" + dir.path().string()};
  options.cwd = dir.path().string();
  options.timeout = 60;
  ChildProcess job(program_path("tarv"), {"/DELETE", "=old", "lib-old", "a"}, options);
  int code = -1;
  // Waiting for this message ensures that the signal meets a job already blocked on the lock. The
  // code is then 128 plus the signal number, for example 130 for SIGINT (2).
  if (job.read_until("in use by another job: waiting")) {
    job.signal(signal);
    code = job.wait();
  }
  return code;
}

// One job per code of the table, each in a fresh directory.
const std::map<int, std::function<int(const TempDir&)>>& jobs() {
  // Built on the first call and shared by both tests. A map keeps one entry per key, so two
  // constants with the same value would silently lose a job.
  static const std::map<int, std::function<int(const TempDir&)>> table = {
      {support::kExitDone,
       [](const TempDir& dir) {
         // A library started from nothing: an empty file is an empty library.
         write_file(dir / "lib.p22", "");
         write_file(dir / "obj.p22", bytes_of({module(1, "a")}));
         return tarv_in(dir, {"/INSERT", "=lib", "obj", "lib-lib"}).code;
       }},
      {support::kExitNotFound,
       [](const TempDir& dir) {
         old_library(dir);
         return tarv_in(dir, {"/EXTRACT", "=new", "lib-old", "nosuch"}).code;
       }},
      {support::kExitMissingFile,
       [](const TempDir& dir) {
         return tarv_in(dir, {"/DELETE", "=new", "lib-missing"}).code;
       }},
      {support::kExitUsage,
       [](const TempDir& dir) {
         old_library(dir);
         return tarv_in(dir, {"/DELETE", "=new", "lib-old", "a", "--bogus"}).code;
       }},
      {platform::kPathNotFound,
       [](const TempDir& dir) {
         old_library(dir);
         // The part after the dash names the work directory, here one that doesn't exist. TARVWORK
         // is left out, which is why this job doesn't go through tarv_in.
         return run_program({"/DELETE", "=new-nosuch", "lib-old", "a"}, {}, {}, dir.path().string())
             .code;
       }},
      {support::kExitTargetNotFile,
       [](const TempDir& dir) {
         old_library(dir);
         // The FIFO takes the very name the new library would get, including the default extension
         // in capitals.
         if (::mkfifo((dir / "new.P22").c_str(), 0600) != 0) return -1;
         return tarv_in(dir, {"/DELETE", "=new", "lib-old", "a"}).code;
       }},
      {support::kExitBadSizes,
       [](const TempDir& dir) {
         old_library(dir);
         ModulePlan big = module(2, "big");
         big.cut = 60;
         write_file(dir / "obj.p22", bytes_of({big}));
         return tarv_in(dir, {"/INSERT", "=new", "lib-old", "obj"}).code;
       }},
      {platform::kDiskFull,
       [](const TempDir& dir) {
         old_library(dir);
         ChildOptions options;
         options.env = {"TARVWORK=" + dir.path().string()};
         options.cwd = dir.path().string();
         // The limit applies to the child alone, so its writes fail as on a full disk without
         // filling the real one.
         options.file_size = 64;
         options.timeout = 60;
         ChildProcess job(program_path("tarv"), {"/DELETE", "=new", "lib-old", "a"}, options);
         return job.wait();
       }},
      {support::kShortWordRead,
       [](const TempDir& dir) {
         // Only the first 30 bytes are kept and no end marker follows, so the library breaks off
         // while the job is still reading it.
         write_file(dir / "old.p22", bytes_of({module(1, "a"), module(2, "b")}).substr(0, 30));
         return tarv_in(dir, {"/DELETE", "=new", "lib-old", "b"}).code;
       }},
      {platform::kDeviceFailure,
       [](const TempDir& dir) {
         old_library(dir);
         std::string base = dir.path().string();
         std::replace(base.begin(), base.end(), '/', '\\');
         // Declared outside the lambda because the job uses the returned reference after the
         // lambda has ended.
         std::optional<platform::FaultHost> fault;
         return run_on_host(
                    [&](platform::Host& inner) -> platform::Host& {
                      fault.emplace(inner);
                      fault->fail_call(platform::FaultKind::sync, 1, platform::kDeviceFailure);
                      return *fault;
                    },
                    {"/DELETE", "=" + base + "\\new", "lib-" + base + "\\old", "a"},
                    {"TARVWORK=" + dir.path().string()})
             .code;
       }},
      {support::kExitHeap,
       [](const TempDir& dir) {
         old_library(dir);
         return run_in_process({"/DELETE", "=new", "lib-old", "a"}, {}, {}, dir.path().string(),
                               62000)
             .code;
       }},
      {128 + SIGHUP, [](const TempDir& dir) { return signalled(dir, SIGHUP); }},
      {128 + SIGINT, [](const TempDir& dir) { return signalled(dir, SIGINT); }},
      {128 + SIGQUIT, [](const TempDir& dir) { return signalled(dir, SIGQUIT); }},
      {128 + SIGTERM, [](const TempDir& dir) { return signalled(dir, SIGTERM); }},
  };
  return table;
}

TEST(ExitCodeTable, EveryRowHasAJobThatEndsWithItsCode) {
  const std::vector<int> codes = table_codes();
  ASSERT_FALSE(codes.empty()) << "no exit code table in README.md";
  for (int code : codes) {
    SCOPED_TRACE("exit code " + std::to_string(code));
    auto job = jobs().find(code);
    // Must be an ASSERT: the iterator is dereferenced below, and end() may not be.
    ASSERT_NE(job, jobs().end()) << "a row without a job";
    TempDir dir;
    EXPECT_EQ(job->second(dir), code);
  }
}

TEST(ExitCodeTable, EveryJobsCodeIsARow) {
  const std::vector<int> codes = table_codes();
  const std::set<int> rows(codes.begin(), codes.end());
  // The set drops repeats, so rows 0, 1, 1 would give 2 against 3.
  EXPECT_EQ(rows.size(), codes.size()) << "a code listed twice";
  for (const auto& [code, job] : jobs()) {
    EXPECT_TRUE(rows.contains(code)) << "exit code " << code << " has no row in README.md";
  }
}

}  // namespace
}  // namespace tarv::testkit
