// The store's I/O report: its exact text for codes with and without a message, the record
// it names, the closing of every open store file, and the exit code. Failures come from the
// fault-injecting host wrapped around the real one.
#include <gtest/gtest.h>

#include <optional>

#include "platform/console.h"
#include "platform/posix_host.h"
#include "store/store.h"
#include "support/runtime.h"
#include "testkit/fault_host.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

using platform::FaultKind;

class StoreReportTest : public testing::Test {
 protected:
  void SetUp() override { store.storeconfig(86, 26, 28); }

  // Runs body; the exit code when it ended the job.
  template <typename Body>
  std::optional<int> run(Body body) {
    try {
      body();
    } catch (const support::JobEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }

  std::string report(const std::string& first, const std::string& name, int record) {
    return "\n** Vellum I/O Error " + first + "File " + name + "\n Record " +
           std::to_string(record) + "\n Program terminated.\n";
  }

  testkit::TempDir dir;
  platform::MemoryConsole console;
  platform::PosixHost posix{console};
  platform::FaultHost host{posix};
  platform::MemoryBudget heap;
  support::Runtime rt{host, heap, {}};
  Store store{rt};
  RecordFile data;
};

TEST_F(StoreReportTest, DiskFullWhileWritingRecord12) {
  const std::string name = dir / "TARVWRK.DAT";
  ASSERT_TRUE(store.createrecfile(data, name, 86));
  host.short_write(12, 43);  // records 1 to 11 go whole, record 12 half
  std::vector<std::uint8_t> record(86, 'r');
  std::uint16_t n = 0;
  auto code = run([&] {
    for (;;) store.storerec(data, n, record.data());
  });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(console.output(), report("101   Disk full\n", name, 12));
  EXPECT_FALSE(store.is_open(data));
  EXPECT_FALSE(rt.pending());
}

TEST_F(StoreReportTest, ReadPastTheEndOfTheFile) {
  const std::string name = dir / "w.dat";
  ASSERT_TRUE(store.createrecfile(data, name, 86));
  std::vector<std::uint8_t> buffer(86);
  EXPECT_EQ(run([&] { store.readrec(data, 5, buffer.data()); }), 100);
  EXPECT_EQ(console.output(), report("100   Read past end of file\n", name, 5));
}

TEST_F(StoreReportTest, CodesWithAndWithoutText) {
  // A code that the table does not list is followed by the three blanks and at once by
  // "File " on the same line.
  struct Case {
    FaultKind kind;
    platform::ResultCode code;
    int record;  // the record that the failing operation names
    std::string first;
  };
  for (const Case& c : {
           Case{FaultKind::create, 150, 0, "150   "},
           Case{FaultKind::create, 4, 0, "4   Too many open files\n"},
           Case{FaultKind::seek, 6, 3, "6   Invalid file handle\n"},
           Case{FaultKind::close, 150, 0, "150   "},
       }) {
    console = platform::MemoryConsole();
    host.clear_faults();
    RecordFile f;
    const std::string name = dir / "c.dat";
    auto code = run([&] {
      if (c.kind == FaultKind::create) host.fail_call(c.kind, 1, c.code);
      ASSERT_TRUE(store.createrecfile(f, name, 86));
      host.fail_call(c.kind, 1, c.code);
      std::vector<std::uint8_t> buffer(86);
      store.writerec(f, 3, buffer.data());
      store.closerecfile(f);
    });
    EXPECT_EQ(code, c.code) << c.first;
    EXPECT_EQ(console.output(), report(c.first, name, c.record));
    EXPECT_FALSE(store.is_open(f));
  }
}

TEST_F(StoreReportTest, ReportClosesEveryOpenStoreFile) {
  RecordFile other;
  IndexFile index;
  ASSERT_TRUE(store.createrecfile(other, dir / "other.dat", 86));
  ASSERT_TRUE(store.createindex(index, dir / "x.inx", 12, false));
  ASSERT_TRUE(store.createrecfile(data, dir / "w.dat", 86));
  std::vector<std::uint8_t> buffer(86);
  EXPECT_EQ(run([&] { store.readrec(data, 1, buffer.data()); }), 100);
  EXPECT_FALSE(store.is_open(other));
  EXPECT_FALSE(store.is_open(index));
  EXPECT_FALSE(store.is_open(data));
  // No header is written on the way out.
  EXPECT_EQ(testkit::read_file(dir / "other.dat").size(), 86u);
}

}  // namespace
}  // namespace tarv::store
