// Store configuration: the clamps of storeconfig, its two memory blocks with one
// largest-free-block check each, the table of open files, and the exit routine.
#include <gtest/gtest.h>

#include <optional>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_peer.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

TEST(StoreConfig, DefaultsHoldUntilConfigured) {
  testkit::Harness h;
  Store store(h.rt);
  const StoreConfig& c = store.config();
  EXPECT_EQ(c.maxdatarecsize, 400);
  EXPECT_EQ(c.maxkeylen, 30);
  EXPECT_EQ(c.pagesize, 64);
  EXPECT_EQ(c.order, 32);
  EXPECT_EQ(c.pagestacksize, 29);
  EXPECT_EQ(h.heap.largest_free(), platform::MemoryBudget::kUnlimited);
}

TEST(StoreConfig, ArgumentsAreClamped) {
  struct Case {
    std::uint16_t a1, a3, a4;
    std::uint16_t maxdatarecsize, pagesize, order, pagestacksize;
  };
  for (const Case& c : {
           Case{86, 26, 28, 86, 26, 13, 28},   // the job's configuration
           Case{5, 27, 2, 8, 26, 13, 3},       // raised and lowered
           Case{86, 100, 40, 86, 64, 32, 29},  // page size and stack at the top
           Case{86, 300, 28, 86, 44, 22, 28},  // low eight bits of 300
           Case{2000, 1, 3, 2000, 0, 0, 3},    // no upper bound on records
       }) {
    testkit::Harness h;
    Store store(h.rt);
    store.storeconfig(c.a1, c.a3, c.a4);
    EXPECT_TRUE(store.storeok());
    const StoreConfig& got = store.config();
    EXPECT_EQ(got.maxdatarecsize, c.maxdatarecsize) << c.a1;
    EXPECT_EQ(got.maxkeylen, 30);
    EXPECT_EQ(got.pagesize, c.pagesize) << c.a3;
    EXPECT_EQ(got.order, c.order) << c.a3;
    EXPECT_EQ(got.pagestacksize, c.pagestacksize) << c.a4;
    EXPECT_EQ(h.output(), "");
  }
}

TEST(StoreConfig, JobConfigurationReservesItsTwoBlocks) {
  testkit::Harness h;
  h.heap.set_limit(100000);
  Store store(h.rt);
  StoreTestPeer peer(store);
  store.storeconfig(86, 26, 28);
  EXPECT_TRUE(store.storeok());
  EXPECT_EQ(peer.rec_buffer_size(), 920u);
  EXPECT_EQ(h.heap.largest_free(), 100000u - 63000u - 920u);
  ASSERT_EQ(peer.page_stack().size(), 28);
  for (int i = 1; i <= 28; ++i) {
    EXPECT_EQ(peer.page_stack().lru(i), i);
    EXPECT_EQ(peer.page_stack().slot(i).owner, nullptr);
  }
}

TEST(StoreConfig, TooLittleMemoryLeavesStoreokFalse) {
  // Page stack of 28 slots: 63000 bytes; record buffer of the job: 920 bytes.
  struct Case {
    std::uint32_t limit;
    std::uint32_t left_after;  // what the heap still has
  };
  for (const Case& c : {Case{62999, 62999}, Case{63000 + 919, 919}}) {
    testkit::Harness h;
    h.heap.set_limit(c.limit);
    Store store(h.rt);
    store.storeconfig(86, 26, 28);
    EXPECT_FALSE(store.storeok()) << c.limit;
    EXPECT_EQ(h.heap.largest_free(), c.left_after) << c.limit;
    EXPECT_EQ(h.output(), "");
  }
}

TEST(StoreConfig, ExitRoutineClosesOnlyWhatIsStillOpen) {
  testkit::TempDir dir;
  testkit::Harness h;
  Store store(h.rt);
  StoreTestPeer peer(store);
  store.storeinit();
  store.storeconfig(86, 26, 28);
  RecordFile closed, open;
  IndexFile index;
  ASSERT_TRUE(store.createrecfile(closed, dir / "closed.dat", 86));
  ASSERT_TRUE(store.createrecfile(open, dir / "open.dat", 86));
  ASSERT_TRUE(store.createindex(index, dir / "open.inx", 12, false));
  ASSERT_TRUE(store.addkey(index, 1, "ABC"));
  std::uint16_t n = 0;
  store.takerec(open, n);
  store.takerec(open, n);
  store.freerec(open, 1);
  store.closerecfile(closed);
  EXPECT_EQ(peer.findfileslot(&closed), 0);  // in no entry
  EXPECT_EQ(peer.findfileslot(&open), 2);
  EXPECT_EQ(peer.findfileslot(nullptr), 1);

  EXPECT_EQ(h.run([] {}, true), 0);
  EXPECT_FALSE(store.is_open(open));
  EXPECT_FALSE(store.is_open(index));
  EXPECT_EQ(h.output(), "");
  // Nothing is written on the way out: the creation header stays, the page never came.
  const std::string data = testkit::read_file(dir / "open.dat");
  EXPECT_EQ(data.substr(0, 8), std::string("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(data.size(), 2u * 86u);  // the header and the freed record 1
  EXPECT_EQ(testkit::read_file(dir / "open.inx").size(), 445u);
}

TEST(StoreConfig, NinthOpenFileIsARunTimeErrorAndCreatesNothing) {
  testkit::TempDir dir;
  testkit::Harness h;
  Store store(h.rt);
  StoreTestPeer peer(store);
  store.storeconfig(86, 26, 28);
  std::vector<RecordFile> files(9);
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(store.createrecfile(files[i], dir / ("f" + std::to_string(i)), 8));
  }
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(peer.file_slot(i), &files[i - 1]);
  EXPECT_EQ(peer.findfileslot(nullptr), 0);
  EXPECT_EQ(h.run([&] { (void)store.createrecfile(files[8], dir / "f8", 8); }), 201);
  EXPECT_FALSE(store.is_open(files[8]));
  EXPECT_FALSE(testkit::exists(dir / "f8"));
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(peer.file_slot(i), &files[i - 1]);
  // A file open again in its own entry takes no other one.
  h.rt.pending().reset();
  ASSERT_TRUE(store.createrecfile(files[3], dir / "f3", 8));
  EXPECT_EQ(peer.findfileslot(&files[3]), 4);
  store.closerecfile(files[5]);
  ASSERT_TRUE(store.createrecfile(files[8], dir / "f8", 8));
  EXPECT_EQ(peer.file_slot(6), &files[8]);
}

// A file or a store that goes away first leaves nothing behind that refers to it: not the
// table of open files, not a page-stack slot, not the file's link to its store.
TEST(StoreConfig, DestroyedFilesLeaveTheTableAndThePageStack) {
  testkit::TempDir dir;
  testkit::Harness h;
  RecordFile outlives;
  std::optional<Store> store(std::in_place, h.rt);
  StoreTestPeer peer(*store);
  store->storeinit();
  store->storeconfig(86, 26, 28);
  {
    RecordFile data;
    IndexFile index;
    ASSERT_TRUE(store->createrecfile(data, dir / "gone.dat", 86));
    ASSERT_TRUE(store->createindex(index, dir / "gone.inx", 12, false));
    ASSERT_TRUE(store->addkey(index, 1, "ABC"));  // a dirty page of the index in a slot
    EXPECT_EQ(peer.findfileslot(nullptr), 3);
  }
  EXPECT_EQ(peer.findfileslot(nullptr), 1);
  for (int k = 1; k <= 28; ++k) EXPECT_EQ(peer.page_stack().slot(k).owner, nullptr) << k;
  ASSERT_TRUE(store->createrecfile(outlives, dir / "outlives.dat", 86));
  EXPECT_EQ(peer.file_slot(1), &outlives);
  // The exit routine closes what is still in the table, and the store goes first.
  EXPECT_EQ(h.run([] {}, true), 0);
  EXPECT_FALSE(store->is_open(outlives));
  store.reset();
}

}  // namespace
}  // namespace tarv::store
