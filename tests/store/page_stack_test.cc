// Index files on disk and the page stack: the page record bytes of the work index, packing
// to each index's own key length when a page of one index is evicted by another, the
// recency list and its victim, freed pages handed out again, what closeindex writes, a
// refused index, and the checkers' views of pages that are not in the file.
#include <gtest/gtest.h>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_checker.h"
#include "testkit/store_peer.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

class PageStackTest : public testing::Test {
 protected:
  void configure(std::uint16_t pagesize, std::uint16_t slots) {
    store.storeconfig(86, pagesize, slots);
    ASSERT_TRUE(store.storeok());
  }
  void add(IndexFile& x, const std::string& key, std::uint16_t recno) {
    ASSERT_TRUE(store.addkey(x, recno, key)) << key;
    ASSERT_TRUE(store.storeok()) << key;
  }
  // The record as the open file holds it.
  std::string disk(const RecordFile& f, std::uint16_t n) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(StoreTestPeer::peek_record(store, f, n, bytes)) << n;
    return std::string(bytes.begin(), bytes.end());
  }
  std::uint32_t disk_size(const RecordFile& f) {
    std::uint32_t size = 0;
    f.file->size(size);
    return size;
  }
  bool cached(const IndexFile& x, std::uint16_t page) {
    for (int k = 1; k <= stack.size(); ++k) {
      if (stack.slot(k).owner == &x && stack.slot(k).page_number == page) return true;
    }
    return false;
  }

  testkit::TempDir dir;
  testkit::Harness h;
  Store store{h.rt};
  StoreTestPeer peer{store};
  PageStack& stack = peer.page_stack();
};

// An item on disk: record number and child page low byte first, the key length, the key.
std::string disk_item(std::uint16_t recno, std::uint16_t child, const std::string& key) {
  std::string item;
  support::append_low16(item, recno);
  support::append_low16(item, child);
  item += static_cast<char>(key.size());
  return item + key;
}

TEST_F(PageStackTest, WorkIndexPageRecordIs445BytesWithItemsEvery17) {
  configure(26, 28);
  EXPECT_EQ(page_record_length(12, 26), 445);
  EXPECT_EQ(disk_item_offset(12, 26), 428u);
  IndexFile x;
  ASSERT_TRUE(store.createindex(x, dir / "TARVWRK.INX", 12, false));
  add(x, "B", 2);
  add(x, "A", 1);
  add(x, "CCCCCCCCCCCCZZ", 0x0103);  // stored cut to 12
  store.closeindex(x);

  const std::string file = testkit::read_file(dir / "TARVWRK.INX");
  ASSERT_EQ(file.size(), 2u * 445u);
  EXPECT_EQ(file.substr(0, 8), std::string("\xFF\xFF\x00\x00\x01\x00\x00\x00", 8));
  const std::string page = file.substr(445);
  EXPECT_EQ(page.substr(0, 3), std::string("\x03\x00\x00", 3));
  EXPECT_EQ(page.substr(3 + 17 * 0, 6), disk_item(1, 0, "A"));
  EXPECT_EQ(page.substr(3 + 17 * 1, 6), disk_item(2, 0, "B"));
  EXPECT_EQ(page.substr(3 + 17 * 2, 17), disk_item(0x0103, 0, "CCCCCCCCCCCC"));
}

// A refused index says so by its outcome alone, and its fields are set all the same.
TEST_F(PageStackTest, RefusedIndexIsToldByItsOutcomeWithItsFieldsSet) {
  configure(26, 28);
  IndexFile x;
  x.rootpage = 7;
  x.pathdepth = 3;
  EXPECT_FALSE(store.createindex(x, dir.path().string(), 12, true));  // a directory: access denied
  EXPECT_FALSE(store.storeok());
  EXPECT_FALSE(store.is_open(x));
  EXPECT_EQ(x.keylen, 12);
  EXPECT_TRUE(x.allowdups);
  EXPECT_EQ(x.rootpage, 0);
  EXPECT_EQ(x.pathdepth, 0);
  EXPECT_EQ(h.output(), "");
}

TEST_F(PageStackTest, PageEvictedByAnotherIndexIsWrittenInItsOwnKeyLength) {
  configure(4, 3);
  IndexFile a, b;
  ASSERT_TRUE(store.createindex(a, dir / "a.inx", 5, false));
  ASSERT_TRUE(store.createindex(b, dir / "b.inx", 12, false));
  add(a, "abc", 7);
  ASSERT_TRUE(cached(a, 1));
  ASSERT_EQ(disk_size(a), 43u);  // (5 + 5) * 4 + 3: the header only
  for (const char* key : {"k1", "k2", "k3", "k4", "k5"}) add(b, key, 1);  // three pages
  ASSERT_FALSE(cached(a, 1));
  const std::string page = disk(a, 1);
  ASSERT_EQ(page.size(), 43u);
  EXPECT_EQ(page.substr(0, 3), std::string("\x01\x00\x00", 3));
  EXPECT_EQ(page.substr(3, 8), disk_item(7, 0, "abc"));
  // And it comes back unpacked.
  EXPECT_EQ(store.findkey(a, "abc"), 7);
  EXPECT_TRUE(store.storeok());
  EXPECT_EQ(testkit::check_tree(store, b).problem, "");
}

TEST_F(PageStackTest, TouchedSlotMovesToTheEndOfTheRecencyList) {
  configure(26, 3);
  struct Case {
    int touched;
    std::array<int, 3> lru;
  };
  for (const Case& c :
       {Case{2, {1, 3, 2}}, Case{1, {3, 2, 1}}, Case{1, {3, 2, 1}}, Case{3, {2, 1, 3}}}) {
    stack.touchslot(c.touched);
    EXPECT_EQ((std::array<int, 3>{stack.lru(1), stack.lru(2), stack.lru(3)}), c.lru) << c.touched;
  }
}

class FourPageIndex : public PageStackTest {
 protected:
  void SetUp() override {
    configure(4, 3);
    ASSERT_TRUE(store.createindex(x, dir / "four.inx", 30, false));
    // Eight keys in a page size of 4: a root and three leaves, pages 1 to 4.
    for (const char* key : {"1", "2", "3", "4", "5", "6", "7", "8"}) add(x, key, 1);
    ASSERT_EQ(store.reccount(x), 5);
  }
  IndexFile x;
};

TEST_F(FourPageIndex, OneMorePageThanSlotsEvictsTheLeastRecentlyUsed) {
  for (int p : {1, 2, 3}) stack.getpage(x, static_cast<std::uint16_t>(p));
  const std::uint8_t* bytes = stack.getpage(x, 1).view().bytes();
  const std::vector<std::uint8_t> first(bytes, bytes + 3 + 35 * 4);
  for (int p : {2, 3}) stack.getpage(x, static_cast<std::uint16_t>(p));  // now page 1 is the oldest
  const auto reads = store.page_reads();
  stack.getpage(x, 2);
  EXPECT_EQ(store.page_reads(), reads);  // a hit
  stack.getpage(x, 4);
  EXPECT_EQ(store.page_reads(), reads + 1);
  EXPECT_FALSE(cached(x, 1));
  const std::uint8_t* again = stack.getpage(x, 1).view().bytes();
  EXPECT_EQ(store.page_reads(), reads + 2);  // read from disk
  EXPECT_EQ(std::vector<std::uint8_t>(again, again + 3 + 35 * 4), first);
}

TEST_F(FourPageIndex, FreedPageIsHandedOutAgainAndItsSlotIsNoBetterVictim) {
  const SlotRef s = stack.getpage(x, 2);
  const int slot = stack.slot_number(s.slot());
  stack.freepage(s);
  EXPECT_FALSE(s.held());
  EXPECT_EQ(stack.slot(slot).owner, nullptr);
  EXPECT_EQ(stack.lru(3), slot);  // keeps its place: the most recently used
  EXPECT_EQ(x.firstfree, 2);
  const SlotRef fresh = stack.newpage(x);
  EXPECT_EQ(fresh.page_number(), 2);
  EXPECT_NE(stack.slot_number(fresh.slot()), slot);  // the victim was lru[1], not the free slot
  EXPECT_EQ(x.freecount, 0);
}

// The checkers' views of the file: the last page is there, a page past the end of the file is
// not, whether its record would lie just past the end or far beyond it.
TEST_F(FourPageIndex, PeeksPastTheLastPageFail) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(StoreTestPeer::peek_page(store, x, 4, bytes));
  for (std::uint16_t n : {std::uint16_t{5}, std::uint16_t{6}, std::uint16_t{1000}}) {
    EXPECT_FALSE(StoreTestPeer::peek_page(store, x, n, bytes)) << n;
    EXPECT_FALSE(StoreTestPeer::peek_record(store, x, n, bytes)) << n;
  }
}

TEST_F(PageStackTest, CloseindexWritesOnlyItsOwnPagesThenTheRoot) {
  configure(4, 28);
  IndexFile a, b;
  ASSERT_TRUE(store.createindex(a, dir / "a.inx", 30, false));
  ASSERT_TRUE(store.createindex(b, dir / "b.inx", 30, false));
  const std::vector<std::string> keys = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"};
  for (const auto& key : keys) {
    add(a, key, 1);
    add(b, key, 2);
  }
  const std::uint16_t length = page_record_length(30, 4);
  EXPECT_EQ(disk_size(a), length);  // nothing evicted yet
  const auto writes = store.page_writes();
  const std::uint16_t pages = static_cast<std::uint16_t>(store.reccount(a) - 1);
  const std::uint16_t root = a.rootpage;
  store.closeindex(a);
  EXPECT_EQ(store.page_writes(), writes + pages);
  const std::string file = testkit::read_file(dir / "a.inx");
  EXPECT_EQ(file.size(), static_cast<std::size_t>(length) * (pages + 1u));
  EXPECT_EQ(
      support::get_low16(reinterpret_cast<const std::uint8_t*>(file.data()) + kHeaderRootOffset),
      root);
  // b keeps its dirty pages in the stack and goes on working.
  EXPECT_EQ(disk_size(b), length);
  for (const auto& key : keys) {
    EXPECT_EQ(store.findkey(b, key), 2) << key;
    EXPECT_TRUE(store.storeok()) << key;
  }
  EXPECT_EQ(testkit::check_tree(store, b).problem, "");
}

TEST(PageFormat, PackAndUnpackMoveItemsBetweenTheirTwoShapes) {
  std::vector<std::uint8_t> page(kMemPageSize, 0);
  IndexPage view(page.data());
  view.set_count(2);
  view.set_left_child(0x0201);
  view.set_item(1, PageItem{0x0A0B, 0x0C0D, "xy"});
  view.set_item(2, PageItem{5, 6, "abcd"});
  packpage(page.data(), 4, 2);
  const std::string packed(page.begin(), page.begin() + page_record_length(4, 2));
  EXPECT_EQ(packed.substr(0, 3), std::string("\x02\x01\x02", 3));
  EXPECT_EQ(packed.substr(3, 7), disk_item(0x0A0B, 0x0C0D, "xy"));
  EXPECT_EQ(packed.substr(3 + 9, 9), disk_item(5, 6, "abcd"));
  unpackpage(page.data(), 4, 2);
  IndexPage back(page.data());
  EXPECT_EQ(back.get_item(1).key, "xy");
  EXPECT_EQ(back.get_item(2).key, "abcd");
  EXPECT_EQ(back.recno(1), 0x0A0B);
  EXPECT_EQ(back.child(2), 6);
  // With the full key room nothing moves.
  const std::vector<std::uint8_t> before = page;
  packpage(page.data(), 30, 2);
  unpackpage(page.data(), 30, 2);
  EXPECT_EQ(page, before);
}

}  // namespace
}  // namespace tarv::store
