// Every file operation of a whole job made to fail in turn, the first call of a kind,
// then the second, and so on until a run meets no fault; and a disk that fills after 0, 97,
// 194, ... bytes. A run that the fault struck ends with that fault's report and code (or the
// few ends that stand for it, below); it leaves the old library, the object files and the
// earlier new library byte-identical, with no temporary file behind. A run that ends
// normally has written the complete new library. Some modules have descriptors longer than
// 44 bytes, so that the rest of a descriptor is skipped by a seek that moves.
#include <gtest/gtest.h>

#include "robust_fixture.h"
#include "testkit/fault_host.h"
#include "testkit/fault_job.h"

namespace tarv::testkit {
namespace {

using platform::FaultHost;
using platform::FaultKind;

// A code outside the message table, so that the report's form without a text is taken too.
constexpr platform::ResultCode kDeviceFault = platform::kDeviceFailure;

// Ends of a struck run that stand for the fault: the existence test takes a file that it
// can't open for a missing one, and the store reports any failed read of a work file as a
// read past its end and any failed write as a full disk.
struct StandIn {
  FaultKind kind;
  int code;
  const char* message;  // how the output goes on from its first message line
};
const StandIn kStandIns[] = {
    {FaultKind::open, 2, "*** File does not exists: "},
    {FaultKind::open, 2, "**  File I/O Error 2   File not found\n"},
    {FaultKind::read, 100, "** Vellum I/O Error 100   Read past end of file\n"},
    {FaultKind::write, 101, "** Vellum I/O Error 101   Disk full\n"},
};

// The calls whose failure the job may pass over and end normally: closing a file it only
// probed for.
bool passed_over(FaultKind kind) { return kind == FaultKind::close; }

// A small module whose descriptor is 60 bytes long: 16 bytes after the fields the job reads.
ModulePlan long_descriptor(const std::string& name) {
  ModulePlan plan = small(name);
  plan.desclength = 60;
  return plan;
}

// The operation, its items, and the code of its normal end.
struct Operation {
  const char* name;
  std::vector<std::string> items;
  int code;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class FaultLoop : public testing::TestWithParam<Operation> {
 protected:
  FaultLoop() {
    write_file(dir / "old.p22", build_library({small("a"), long_descriptor("b"), small("c")}));
    write_file(dir / "obj.p22", bytes_of({long_descriptor("b"), small("d")}, 7));
    write_file(dir / "new.P22", "previous");
    before = snapshot(dir.path());
    args = {"/" + std::string(GetParam().name), "=" + dos_name("new"), "lib-" + dos_name("old")};
    for (const std::string& item : GetParam().items) {
      args.push_back(item == "obj" ? dos_name(item) : item);
    }
    JobResult clean =
        run_on_host([](platform::Host& h) -> platform::Host& { return h; }, args, env());
    normal_code = clean.code;
    EXPECT_EQ(clean.code, GetParam().code) << clean.output;
    complete = read_file(dir / "new.P22");
    restore();
  }

  // A file of the scratch directory named as a DOS user writes it: a name that begins with
  // "/" would be taken for the operation.
  std::string dos_name(const std::string& name) const {
    std::string path = dir / name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  std::vector<std::string> env() const { return {"TARVWORK=" + dir.path().string()}; }

  void restore() { write_file(dir / "new.P22", "previous"); }

  // The job on a fault host that `arm` sets up to fail calls of `kind` with `code`; false
  // when no fault struck.
  bool run_with(const std::function<void(FaultHost&)>& arm, FaultKind kind, int code,
                const std::string& trace) {
    SCOPED_TRACE(trace);
    JobResult result = run_on_host(
        [&](platform::Host& inner) -> platform::Host& {
          fault.emplace(inner);
          arm(*fault);
          return *fault;
        },
        args, env());
    const bool struck = fault->hits() > 0;
    if (!struck) {
      EXPECT_EQ(result.code, normal_code) << "a run that met no fault\n" << result.output;
    } else if (result.code != normal_code || !passed_over(kind)) {
      expect_report_of(kind, code, result);
    }
    auto after = snapshot(dir.path());
    if (result.code == normal_code) {
      EXPECT_TRUE(after["new.P22"] == complete) << result.output;
      EXPECT_NE(result.output.find("\n--   end of job."), std::string::npos);
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(before.count(name)) << name << " was left";
      }
    } else {
      // The sync of the directory comes after the move: when it fails, the complete new
      // library stands in place already, and the report says that it may not last.
      auto kept = before;
      if (kind == FaultKind::sync && after["new.P22"] == complete) kept["new.P22"] = complete;
      expect_untouched(kept, after);
      std::size_t reports = 0;
      for (std::size_t at = 0;
           (at = result.output.find("Program terminated.", at)) != std::string::npos; ++at) {
        ++reports;
      }
      // One report, or one message that ends the job.
      EXPECT_LE(reports, 1u) << result.output;
      EXPECT_NE(from_message(result.output), "") << result.output;
    }
    restore();
    return struck;
  }

  // The run ended with the report and code of a fault of `kind` with `code`, or with what
  // stands for it.
  static void expect_report_of(FaultKind kind, int code, const JobResult& result) {
    const std::string message = from_message(result.output);
    for (const StandIn& stand_in : kStandIns) {
      if (stand_in.kind == kind && stand_in.code == result.code &&
          message.starts_with(stand_in.message)) {
        return;
      }
    }
    EXPECT_EQ(result.code, code) << "the fault struck, but the job did not end with its code\n"
                                 << result.output;
    EXPECT_NE(message.find("I/O Error " + std::to_string(code)), std::string::npos)
        << "the fault struck, but its report is missing\n"
        << result.output;
  }

  TempDir dir;
  std::map<std::string, std::string> before;
  std::vector<std::string> args;
  std::string complete;
  int normal_code = 0;
  std::optional<FaultHost> fault;
};

// Where the file system makes unnamed files a job removes nothing: its work files have no
// names, nor has its new library until it is complete.
TEST_P(FaultLoop, EveryCallOfEveryKindFailsInTurn) {
  const std::vector<std::pair<FaultKind, const char*>> kinds = {
      {FaultKind::create, "create"}, {FaultKind::open, "open"}, {FaultKind::read, "read"},
      {FaultKind::write, "write"},   {FaultKind::seek, "seek"}, {FaultKind::close, "close"},
      {FaultKind::rename, "rename"}, {FaultKind::sync, "sync"}, {FaultKind::complete, "complete"}};
  for (const auto& [kind, name] : kinds) {
    int n = 1;
    while (run_with([kind = kind, n](FaultHost& h) { h.fail_call(kind, n, kDeviceFault); }, kind,
                    kDeviceFault, std::string(name) + " call " + std::to_string(n))) {
      ++n;
    }
    EXPECT_GT(n, 1) << "the job makes no " << name << " call";
  }
}

TEST_P(FaultLoop, TheDiskFillsUpAfterAnyNumberOfBytes) {
  std::uint64_t bytes = 0;
  while (run_with([bytes](FaultHost& h) { h.cap_writes(bytes); }, FaultKind::write,
                  platform::kDiskFull, "disk full after " + std::to_string(bytes) + " bytes")) {
    bytes += 97;
  }
  EXPECT_GT(bytes, complete.size());
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultLoop,
                         testing::Values(Operation{"INSERT", {"obj"}, 0},
                                         Operation{"DELETE", {"entry-2", "c"}, 0},
                                         Operation{"EXTRACT", {"c", "entry-1", "nosuch"}, 1}),
                         [](const testing::TestParamInfo<Operation>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tarv::testkit
