// The end of a job on a fault host that logs its calls: the new library is written, synced,
// completed and closed before it is moved over its target, and the directory is synced after
// the move; a failing sync or close of the new library or a failing move ends the job with its
// report and leaves the target as it was.
#include <gtest/gtest.h>

#include <algorithm>

#include "robust_fixture.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"

namespace tarv::testkit {
namespace {

using platform::FaultHost;
using platform::FaultKind;

class DurableEnd : public testing::Test {
 protected:
  DurableEnd() {
    write_file(dir / "old.p22", build_library({small("a"), small("b"), small("c")}));
    write_file(dir / "new.P22", "previous");
  }

  // The new library's name as the job is given it (a DOS user's path).
  std::string new_name() const { return dos_dir() + "\\new.P22"; }
  std::string dos_dir() const {
    std::string base = dir.path().string();
    std::replace(base.begin(), base.end(), '/', '\\');
    return base;
  }

  // /DELETE of "b" from old into new, on a fault host that `arm` sets up.
  JobResult job(const std::function<void(FaultHost&)>& arm) {
    const std::string base = dos_dir();
    return run_on_host(
        [&](platform::Host& inner) -> platform::Host& {
          fault.emplace(inner);
          arm(*fault);
          return *fault;
        },
        {"/DELETE", "=" + base + "\\new", "lib-" + base + "\\old", "b"},
        {"TARVWORK=" + dir.path().string()});
  }

  TempDir dir;
  std::optional<FaultHost> fault;
};

TEST_F(DurableEnd, TheNewLibraryIsOnTheDiskBeforeItReplacesTheTarget) {
  std::vector<FaultKind> log;
  JobResult result = job([&log](FaultHost& h) { h.log_calls(&log); });
  ASSERT_EQ(result.code, 0) << result.output;
  // Two syncs: the new library's, and its directory's after the move.
  ASSERT_EQ(std::count(log.begin(), log.end(), FaultKind::sync), 2);
  ASSERT_EQ(std::count(log.begin(), log.end(), FaultKind::rename), 1);
  const auto sync = std::find(log.begin(), log.end(), FaultKind::sync);
  const auto rename = std::find(log.begin(), log.end(), FaultKind::rename);
  // The library's last word goes out just before its sync; it is completed (final mode,
  // name) and closed after it, just before the move, with nothing written in between.
  ASSERT_GT(sync - log.begin(), 0);
  EXPECT_EQ(sync[-1], FaultKind::write);
  const auto completed = std::find(sync, log.end(), FaultKind::complete);
  ASSERT_NE(completed, log.end());
  ASSERT_GT(log.end() - completed, 2);
  EXPECT_EQ(completed[1], FaultKind::close);
  EXPECT_GT(rename, completed + 1);
  EXPECT_EQ(std::find(completed, log.end(), FaultKind::write), log.end())
      << "a write after the new library was completed";
  ASSERT_NE(rename + 1, log.end());
  EXPECT_EQ(rename[1], FaultKind::sync) << "the directory is not synced right after the move";
  EXPECT_TRUE(read_file(dir / "new.P22") ==
              bytes_of(small("a"), 1) + bytes_of(small("c"), 3) + kEndWord);
}

// The close of the new library is the last word its file system has on its bytes (a file
// system on the network writes them back then): a failing close is reported like a failing
// sync, before the new library takes the target's place.
TEST_F(DurableEnd, AFailingSyncCloseOrMoveLeavesTheTargetAsItWas) {
  // The calls of a job that meets no fault, to find the new library's close in.
  std::vector<FaultKind> log;
  ASSERT_EQ(job([&log](FaultHost& h) { h.log_calls(&log); }).code, 0);
  fault.reset();
  write_file(dir / "new.P22", "previous");
  const auto completed = std::find(log.begin(), log.end(), FaultKind::complete);
  ASSERT_NE(completed, log.end());
  const struct {
    const char* name;
    FaultKind kind;
    std::vector<FaultKind>::const_iterator from;  // the first call of the kind from here fails
    platform::ResultCode code;
    const char* text;  // what the report says between the code and the file's name
  } cases[] = {
      {"the sync of the new library", FaultKind::sync, log.begin(), platform::kDeviceFailure,
       "   "},
      {"the close of the new library", FaultKind::close, completed, platform::kDeviceFailure,
       "   "},
      {"the move over the target", FaultKind::rename, log.begin(), platform::kAccessDenied,
       "   File access denied\n"},
  };
  auto before = snapshot(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto struck = std::find(c.from, log.cend(), c.kind);
    ASSERT_NE(struck, log.cend());
    const auto nth = static_cast<int>(std::count(log.cbegin(), struck + 1, c.kind));
    JobResult result = job([&c, nth](FaultHost& h) { h.fail_call(c.kind, nth, c.code); });
    EXPECT_EQ(fault->hits(), 1);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(from_message(result.output), "**  File I/O Error " + std::to_string(c.code) + c.text +
                                               " File " + new_name() + "\n Program terminated.\n");
    expect_untouched(before, snapshot(dir.path()));
    write_file(dir / "new.P22", "previous");
  }
}

}  // namespace
}  // namespace tarv::testkit
