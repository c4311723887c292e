// Record files: the header and free-list bytes on disk, the order in which records are
// handed out, the refused creation, and the limits of record numbers and lengths.
#include <gtest/gtest.h>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_peer.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

class RecordFileTest : public testing::Test {
 protected:
  void SetUp() override { store.storeconfig(86, 26, 28); }

  // The first bytes of record n of an open file as the file holds them.
  std::string disk(const RecordFile& file, std::uint16_t n, std::size_t count = 8) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(StoreTestPeer::peek_record(store, file, n, bytes));
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
  }
  std::uint32_t disk_size(const RecordFile& file) {
    std::uint32_t size = 0;
    file.file->size(size);
    return size;
  }

  std::vector<std::uint8_t> record(char fill) { return std::vector<std::uint8_t>(86, fill); }

  testkit::TempDir dir;
  testkit::Harness h;
  Store store{h.rt};
  StoreTestPeer peer{store};
  RecordFile f;
};

TEST_F(RecordFileTest, FreshFileHandsOutRecordsFromOne) {
  ASSERT_TRUE(store.createrecfile(f, dir / "TARVWRK.DAT", 86));
  EXPECT_EQ(store.reccount(f), 1);
  EXPECT_EQ(store.usedrecs(f), 0);
  EXPECT_EQ(disk(f, 0), std::string("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8));
  std::uint16_t a = 0, b = 0;
  store.takerec(f, a);
  store.takerec(f, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Handing out a record writes nothing.
  EXPECT_EQ(disk_size(f), 86u);
}

TEST_F(RecordFileTest, FreedRecordsAreReusedLastFreedFirst) {
  ASSERT_TRUE(store.createrecfile(f, dir / "w.dat", 86));
  std::uint16_t n = 0;
  for (char c : {'a', 'b', 'c', 'd', 'e'}) store.storerec(f, n, record(c).data());
  store.freerec(f, 5);
  EXPECT_EQ(store.usedrecs(f), 4);
  store.freerec(f, 2);
  store.takerec(f, n);
  EXPECT_EQ(n, 2);
  store.takerec(f, n);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(store.usedrecs(f), 5);
  store.takerec(f, n);
  EXPECT_EQ(n, 6);
  // A record keeps what the caller wrote.
  std::vector<std::uint8_t> back(86);
  store.readrec(f, 3, back.data());
  EXPECT_EQ(back, record('c'));
}

TEST_F(RecordFileTest, FreeListAndHeaderBytes) {
  struct Case {
    std::vector<std::uint16_t> freed;
    std::uint16_t firstfree, freecount, usedrecs;
    std::vector<std::pair<std::uint16_t, std::string>> links;  // record, its link on disk
    std::string header;
  };
  for (const Case& c : {
           Case{
               {2}, 2, 1, 2, {{2, "\xFF\xFF"}}, std::string("\x02\x00\x01\x00\x00\x00\x00\x00", 8)},
           Case{{2, 3},
                3,
                2,
                1,
                {{3, std::string("\x02\x00", 2)}, {2, "\xFF\xFF"}},
                std::string("\x03\x00\x02\x00\x00\x00\x00\x00", 8)},
       }) {
    RecordFile file;
    ASSERT_TRUE(store.createrecfile(file, dir / "free.dat", 86));
    std::uint16_t n = 0;
    for (char fill : {'1', '2', '3'}) store.storerec(file, n, record(fill).data());
    for (std::uint16_t r : c.freed) store.freerec(file, r);
    EXPECT_EQ(store.reccount(file), 4);
    EXPECT_EQ(store.usedrecs(file), c.usedrecs);
    EXPECT_EQ(file.firstfree, c.firstfree);
    EXPECT_EQ(file.freecount, c.freecount);
    for (const auto& [r, link] : c.links) EXPECT_EQ(disk(file, r, 2), link) << r;
    // The header on disk changes only at the close.
    EXPECT_EQ(disk(file, 0), std::string("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8));
    store.closerecfile(file);
    EXPECT_FALSE(store.is_open(file));
    EXPECT_EQ(testkit::read_file(dir / "free.dat").substr(0, 8), c.header);
    EXPECT_EQ(peer.findfileslot(nullptr), 1);
  }
}

TEST_F(RecordFileTest, RefusedCreationIsSilentAndLeavesNothingOpen) {
  // The host refuses a directory with access denied (5).
  EXPECT_FALSE(store.createrecfile(f, dir.path().string(), 86));
  EXPECT_FALSE(store.storeok());
  EXPECT_EQ(store.iostatus(), 5);
  EXPECT_FALSE(store.is_open(f));
  EXPECT_EQ(peer.findfileslot(nullptr), 1);
  EXPECT_EQ(h.output(), "");
  // The I/O operations leave storeok alone; a later creation sets it again.
  EXPECT_TRUE(store.createrecfile(f, dir / "ok.dat", 86));
  EXPECT_TRUE(store.storeok());
}

TEST_F(RecordFileTest, RecordNumbersEndAt65534) {
  ASSERT_TRUE(store.createrecfile(f, dir / "many.dat", 8));
  std::uint16_t n = 0;
  for (int i = 0; i < 65534; ++i) store.takerec(f, n);
  EXPECT_EQ(n, 65534);
  EXPECT_EQ(store.reccount(f), 65535);
  EXPECT_EQ(store.usedrecs(f), 65534);
  EXPECT_EQ(h.run([&] { store.takerec(f, n); }), 201);
  ASSERT_TRUE(h.rt.pending());
  EXPECT_EQ(h.rt.pending()->code, 201);
  EXPECT_EQ(n, 65534);
}

TEST_F(RecordFileTest, LengthsThatTheRecordBufferCannotCarryAreOutOfRange) {
  // The job's record buffer holds 920 bytes; a record must hold the 8 header bytes.
  for (std::uint16_t length : {std::uint16_t{0}, std::uint16_t{7}, std::uint16_t{921}}) {
    RecordFile file;
    EXPECT_EQ(h.run([&] { (void)store.createrecfile(file, dir / "bad.dat", length); }), 201)
        << length;
    EXPECT_FALSE(store.is_open(file));
    EXPECT_FALSE(testkit::exists(dir / "bad.dat"));
    h.rt.pending().reset();
  }
  EXPECT_TRUE(store.createrecfile(f, dir / "edge.dat", 920));
  EXPECT_TRUE(store.storeok());
}

TEST(RecordFileUnconfigured, NoFileBeforeStoreconfig) {
  testkit::TempDir dir;
  testkit::Harness h;
  Store store(h.rt);
  RecordFile f;
  EXPECT_EQ(h.run([&] { (void)store.createrecfile(f, dir / "early.dat", 86); }), 201);
}

TEST_F(RecordFileTest, FreeingRecordZeroOrNoneIsOutOfRange) {
  ASSERT_TRUE(store.createrecfile(f, dir / "w.dat", 86));
  for (std::uint16_t n : {std::uint16_t{0}, kNoRecord}) {
    EXPECT_EQ(h.run([&] { store.freerec(f, n); }), 201) << n;
    h.rt.pending().reset();
  }
  EXPECT_EQ(f.freecount, 0);
}

}  // namespace
}  // namespace tarv::store
