// Key operations on small, readable trees: the key ordering, the three split cases, each
// repair after a deletion shown as the tree's shape before and after, root growth and
// collapse, positions after a miss, the ends of a walk, duplicates, and the depth limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "store/store.h"
#include "testkit/job_harness.h"
#include "testkit/store_checker.h"
#include "testkit/store_peer.h"
#include "testkit/testkit.h"

namespace tarv::store {
namespace {

// The record numbers count only when dups is set and the keys are equal: "ABC" with 5 against 3
// gives 0 without duplicates and 1 with them. "\xff" sorts above "a" although as a signed char it
// would be negative, and a key that is a prefix of another comes first.
TEST(KeyOrder, CompkeysComparesUnsignedBytesThenRecordNumbers) {
  struct Case {
    std::string k1, k2;
    std::uint16_t r1, r2;
    bool dups;
    int result;
  };
  for (const Case& c : {
           Case{"AB", "ABC", 0, 0, false, -1},
           Case{"B", "ABC", 0, 0, false, 1},
           Case{"ABC", "ABC", 5, 3, false, 0},
           Case{"ABC", "ABC", 5, 3, true, 1},
           Case{"ABC", "ABC", 3, 5, true, -1},
           Case{"ABC", "ABC", 4, 4, true, 0},
           Case{"Z", "a", 0, 0, false, -1},
           Case{"\xff", "a", 0, 0, false, 1},
           Case{"", "", 1, 0xFFFF, true, -1},
           Case{"", std::string(1, '\0'), 0, 0, false, -1},
       }) {
    EXPECT_EQ(compkeys(c.k1, c.k2, c.r1, c.r2, c.dups), c.result) << c.k1 << " " << c.k2;
  }
  // A key longer than the limit loses its tail, here the last two of 14 bytes; one of exactly 12
  // bytes or fewer stays whole.
  EXPECT_EQ(cutkey("ABCDEFGHIJKLMN", 12), "ABCDEFGHIJKL");
  EXPECT_EQ(cutkey("ABCDEFGHIJKL", 12), "ABCDEFGHIJKL");
  EXPECT_EQ(cutkey("ABC", 12), "ABC");
}

class KeyTest : public testing::Test {
 protected:
  // With the default of three slots, a tree of four or more pages does not fit in the page stack,
  // so the tests on such trees also write pages out and read them back.
  void open(std::uint16_t pagesize, std::uint16_t keylen, bool dups, std::uint16_t slots = 3) {
    store.storeconfig(86, pagesize, slots);
    ASSERT_TRUE(store.createindex(x, dir / "keys.inx", keylen, dups));
  }
  // An ASSERT returns from this helper alone: a failed add is reported with its key and the
  // calling test goes on.
  void add(const std::string& key, std::uint16_t recno = 1) {
    ASSERT_TRUE(store.addkey(x, recno, key)) << key;
    ASSERT_TRUE(store.storeok()) << key;
  }
  // The tree as text: a page is its keys in parentheses, an inner page followed by its
  // children after a bar, e.g. "(3 | (1 2) (4 5))".
  std::string shape() { return x.rootpage ? shape(x.rootpage) : "()"; }
  // Builds the text by recursion from page p. A page that cannot be read becomes "?", so that the
  // comparison fails with the rest of the tree still legible.
  std::string shape(std::uint16_t p) {
    std::vector<std::uint8_t> bytes;
    if (!StoreTestPeer::peek_page(store, x, p, bytes)) return "?";
    IndexPage page(bytes.data());
    std::string out = "(";
    for (int i = 1; i <= page.count(); ++i) out += (i > 1 ? " " : "") + std::string(page.key(i));
    // A left child of 0 marks a leaf. Page 0 cannot be a child, as the file's header has that
    // place.
    if (page.left_child() != 0) {
      out += " |";
      // A page of n keys has n + 1 children: child 0 is the left child, and child i holds the keys
      // between key i and key i + 1.
      for (int i = 0; i <= page.count(); ++i) out += " " + shape(page.child(i));
    }
    return out + ")";
  }
  int count(std::uint16_t p) {
    std::vector<std::uint8_t> bytes;
    StoreTestPeer::peek_page(store, x, p, bytes);
    return IndexPage(bytes.data()).count();
  }
  std::uint16_t child(std::uint16_t p, int i) {
    std::vector<std::uint8_t> bytes;
    StoreTestPeer::peek_page(store, x, p, bytes);
    return IndexPage(bytes.data()).child(i);
  }
  // An empty string means that the checker found no problem; otherwise the text shows up in the
  // failed EXPECT_EQ.
  std::string sound() { return testkit::check_tree(store, x).problem; }
  // One step of a walk in either direction, which also checks that storeok agrees with the
  // returned outcome.
  bool step(bool forward, std::uint16_t& recno, std::string& key) {
    const bool found = forward ? store.nextkey(x, recno, key) : store.prevkey(x, recno, key);
    EXPECT_EQ(store.storeok(), found);
    return found;
  }

  // The order of these members matters: store is built on h.rt and peer on store. They are
  // destroyed in reverse, so dir outlives the store that has files open in it.
  testkit::TempDir dir;
  testkit::Harness h;
  Store store{h.rt};
  StoreTestPeer peer{store};
  IndexFile x;
};

// The leading zero makes byte order the same as numeric order: "02" sorts before "10", while "2"
// would sort after it.
std::string two_digits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

TEST_F(KeyTest, FullPageOf26SplitsInto13And1And13) {
  // The 27th key before all others, at the median position and after all others.
  struct Case {
    std::string added;
    std::string risen;
  };
  // The 14th of the 27 keys rises. With "00" in front that is "26"; the keys 02 to 26 are 13, so
  // "27" is itself the 14th; with "99" at the end it is "28".
  for (const Case& c : {Case{"00", "26"}, Case{"27", "27"}, Case{"99", "28"}}) {
    store.storeconfig(86, 26, 28);
    ASSERT_TRUE(store.createindex(x, dir / ("split" + c.added), 12, false));
    for (int n = 2; n <= 52; n += 2) add(two_digits(n));
    // All 26 keys still fit in one leaf, so the next add is the one that splits.
    ASSERT_EQ(x.rootpage, 1);
    add(c.added);
    EXPECT_EQ(sound(), "");
    ASSERT_EQ(count(x.rootpage), 1) << c.added;
    std::vector<std::uint8_t> bytes;
    StoreTestPeer::peek_page(store, x, x.rootpage, bytes);
    EXPECT_EQ(IndexPage(bytes.data()).key(1), c.risen);
    EXPECT_EQ(count(child(x.rootpage, 0)), 13);
    EXPECT_EQ(count(child(x.rootpage, 1)), 13);
    EXPECT_EQ(child(x.rootpage, 0), 1);  // the old leaf keeps the lower half
    store.closeindex(x);
  }
}

TEST_F(KeyTest, SplitsInPagesOfFour) {
  open(4, 30, false);
  for (const char* key : {"1", "2", "3", "4"}) add(key);
  EXPECT_EQ(shape(), "(1 2 3 4)");
  // Five keys in a page of four split into two, one and two: 3 rises into a new root. In the same
  // way 8 later splits (4 5 6 7) and sends up 6.
  add("5");
  EXPECT_EQ(shape(), "(3 | (1 2) (4 5))");
  for (const char* key : {"6", "7", "8"}) add(key);
  EXPECT_EQ(shape(), "(3 6 | (1 2) (4 5) (7 8))");
  add("0");
  add("00");
  EXPECT_EQ(shape(), "(3 6 | (0 00 1 2) (4 5) (7 8))");
  add("01");  // r = 2 = order: the new key itself rises
  EXPECT_EQ(shape(), "(01 3 6 | (0 00) (1 2) (4 5) (7 8))");
  EXPECT_EQ(sound(), "");
}

TEST_F(KeyTest, RepairsAfterDeletion) {
  // Each case builds a tree by adding keys in order, removes one key and compares the shapes;
  // freed is the number of pages then in the index's free list.
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string removed;
    std::string before, after;
    int freed;
  };
  const std::vector<std::string> base = {"1", "2", "3", "4", "5", "6", "7", "8"};
  // The extra keys are added after the base, so they go into leaves that the eight have already
  // formed: "45" turns (4 5) into (4 45 5).
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A page other than the root needs two keys. One left with a single key borrows through the
  // parent if the neighbour has more than two: removing 4 beside (7 8 9) brings 6 down and sends 7
  // up. Otherwise the two pages merge around the parent's key: 5, 6 and (7 8) become (5 6 7 8).
  for (const Case& c : {
           Case{"leaf keeps enough", with({"9"}), "9", "(3 6 | (1 2) (4 5) (7 8 9))",
                "(3 6 | (1 2) (4 5) (7 8))", 0},
           Case{"middle child merges with its right neighbour although the left could lend",
                with({"0"}), "4", "(3 6 | (0 1 2) (4 5) (7 8))", "(3 | (0 1 2) (5 6 7 8))", 1},
           Case{"middle child borrows from its right neighbour", with({"9"}), "4",
                "(3 6 | (1 2) (4 5) (7 8 9))", "(3 7 | (1 2) (5 6) (8 9))", 0},
           Case{"first child merges with its right neighbour", base, "1",
                "(3 6 | (1 2) (4 5) (7 8))", "(6 | (2 3 4 5) (7 8))", 1},
           Case{"last child merges into its left neighbour", base, "8", "(3 6 | (1 2) (4 5) (7 8))",
                "(3 | (1 2) (4 5 6 7))", 1},
           Case{"last child borrows from its left neighbour", with({"45"}), "8",
                "(3 6 | (1 2) (4 45 5) (7 8))", "(3 5 | (1 2) (4 45) (6 7))", 0},
           Case{"inner entry replaced by its predecessor", with({"0"}), "3",
                "(3 6 | (0 1 2) (4 5) (7 8))", "(2 6 | (0 1) (4 5) (7 8))", 0},
           Case{"inner entry replaced, then its leaf merges", base, "3",
                "(3 6 | (1 2) (4 5) (7 8))", "(6 | (1 2 4 5) (7 8))", 1},
           Case{"root collapses when its two children merge",
                {"1", "2", "3", "4", "5"},
                "1",
                "(3 | (1 2) (4 5))",
                "(2 3 4 5)",
                2},
           Case{"only entry", {"1"}, "1", "(1)", "()", 1},
       }) {
    store.storeconfig(86, 4, 3);
    ASSERT_TRUE(store.createindex(x, dir / "repair.inx", 30, false));
    for (const auto& key : c.keys) add(key);
    EXPECT_EQ(shape(), c.before) << c.what;
    // The record number 99 belongs to no entry. Without duplicates the key alone selects the
    // entry, and the call returns the number stored with it, which is 1.
    EXPECT_EQ(store.removekey(x, 99, c.removed), 1) << c.what;
    EXPECT_TRUE(store.storeok()) << c.what;
    EXPECT_EQ(shape(), c.after) << c.what;
    // A merge frees one page. When it takes the root's last key, the old root goes too, which
    // makes two; removing the only entry frees the single leaf.
    EXPECT_EQ(x.freecount, c.freed) << c.what;
    EXPECT_EQ(sound(), "") << c.what;
    store.closeindex(x);
  }
}

TEST_F(KeyTest, FreedPagesAreReusedBySplits) {
  open(4, 30, false);
  for (const char* key : {"1", "2", "3", "4", "5"}) add(key);
  ASSERT_EQ(store.removekey(x, 0, "1"), 1);
  ASSERT_EQ(shape(), "(2 3 4 5)");
  ASSERT_EQ(x.freecount, 2);
  const std::uint16_t records = store.reccount(x);
  // Splitting the full root takes two pages, one for the upper half and one for the new root. Both
  // come from the free list, so the file's record count stays the same.
  add("6");
  EXPECT_EQ(shape(), "(4 | (2 3) (5 6))");
  EXPECT_EQ(x.freecount, 0);
  EXPECT_EQ(store.reccount(x), records);
  EXPECT_EQ(sound(), "");
}

TEST_F(KeyTest, AbsentKeyRemovesNothing) {
  open(4, 30, false);
  for (const char* key : {"1", "2", "3", "4", "5"}) add(key);
  const std::string before = shape();
  // The tree's three pages fill the three slots. With their marks cleared, a dirty slot after the
  // call could only come from the failed removal.
  for (int k = 1; k <= 3; ++k) peer.mark_clean(k);
  EXPECT_EQ(store.removekey(x, 77, "35"), std::nullopt);
  EXPECT_FALSE(store.storeok());
  EXPECT_EQ(shape(), before);
  for (int k = 1; k <= 3; ++k) EXPECT_FALSE(peer.page_stack().slot(k).dirty);
}

TEST_F(KeyTest, EqualKeyWithoutDuplicatesIsRefusedAndChangesNoPage) {
  open(26, 12, false, 28);
  add("ABC", 1);
  store.closeindex(x);
  ASSERT_TRUE(store.createindex(x, dir / "again.inx", 12, false));
  add("ABC", 1);
  const auto writes = store.page_writes();
  // Clears the marks that the first add left, so that the check below sees only what the refused
  // add did.
  for (int k = 1; k <= 28; ++k) peer.mark_clean(k);
  EXPECT_FALSE(store.addkey(x, 9, "ABC"));
  EXPECT_FALSE(store.storeok());
  for (int k = 1; k <= 28; ++k) EXPECT_FALSE(peer.page_stack().slot(k).dirty);
  // The key differs only beyond the key length: it is cut and then equal.
  EXPECT_TRUE(store.addkey(x, 2, "ABCDEFGHIJKLMN"));
  EXPECT_TRUE(store.storeok());
  EXPECT_FALSE(store.addkey(x, 3, "ABCDEFGHIJKLXY"));
  EXPECT_FALSE(store.storeok());
  // The accepted add wrote nothing either: the single page changed in its slot, and 28 slots leave
  // no reason to evict it.
  EXPECT_EQ(store.page_writes(), writes);
  // Found under its first 12 characters, the entry stored for the cut key.
  EXPECT_EQ(store.findkey(x, "ABCDEFGHIJKLMNOP"), 2);
  EXPECT_TRUE(store.storeok());
  std::vector<std::uint8_t> bytes;
  StoreTestPeer::peek_page(store, x, x.rootpage, bytes);
  EXPECT_EQ(IndexPage(bytes.data()).key(2), "ABCDEFGHIJKL");
}

TEST_F(KeyTest, PositionAfterAMiss) {
  // A, C and E: looking up D makes C current; a key below A leaves no current entry; a
  // key above E makes E current, so that nextkey fails (handing back E).
  struct Case {
    std::string sought;
    std::string next, prev;
    bool next_ok;
  };
  for (const Case& c : {Case{"D", "E", "A", true}, Case{"0", "A", "E", true},
                        Case{"F", "E", "C", false}, Case{"C", "E", "A", true}}) {
    // Each direction gets a freshly built index, because a step moves the position that the lookup
    // left.
    for (bool forward : {true, false}) {
      store.storeconfig(86, 4, 3);
      ASSERT_TRUE(store.createindex(x, dir / "ace.inx", 30, false));
      add("A", 1);
      add("C", 3);
      add("E", 5);
      // Without duplicates a miss leaves the nearest smaller entry current. For "0" there is none,
      // so nextkey starts at A and prevkey at E, the two ends of the order.
      EXPECT_EQ(store.findkey(x, c.sought),
                c.sought == "C" ? std::optional<std::uint16_t>(3) : std::nullopt);
      EXPECT_EQ(store.storeok(), c.sought == "C");
      std::uint16_t recno = 42;
      std::string key;
      if (forward) {
        EXPECT_EQ(store.nextkey(x, recno, key), c.next_ok) << c.sought;
        EXPECT_EQ(key, c.next) << c.sought;
        EXPECT_EQ(store.storeok(), c.next_ok) << c.sought;
      } else {
        EXPECT_TRUE(store.prevkey(x, recno, key)) << c.sought;
        EXPECT_EQ(key, c.prev) << c.sought;
        EXPECT_TRUE(store.storeok()) << c.sought;
      }
      store.closeindex(x);
    }
  }
}

TEST_F(KeyTest, WalksFailOnceAtEitherEndThenStartAgain) {
  open(4, 30, false);
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  for (std::size_t i = 0; i < keys.size(); ++i) add(keys[i], static_cast<std::uint16_t>(i));
  ASSERT_NE(shape().find('|'), std::string::npos);  // entries in inner pages too
  for (bool forward : {true, false}) {
    // Without a position the walk starts at the end it comes from: the first entry going forward,
    // the last going backward.
    store.resetkeypos(x);
    std::vector<std::string> walked;
    std::uint16_t recno = 0;
    std::string key;
    while (step(forward, recno, key)) walked.push_back(key);
    std::vector<std::string> expected = keys;
    if (!forward) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected);
    // The failing call hands back the last entry again; the next starts from the first.
    EXPECT_EQ(key, expected.back());
    // The keys a to j carry the numbers 0 to 9, so the last entry reached is j with 9 going
    // forward and a with 0 going backward.
    EXPECT_EQ(recno, forward ? 9 : 0);
    EXPECT_TRUE(step(forward, recno, key));
    EXPECT_EQ(key, expected.front());
  }
}

TEST_F(KeyTest, HitInAnInnerPageThenNextGivesTheSmallestOfItsRightSubtree) {
  open(4, 30, false);
  for (const char* key : {"1", "2", "3", "4", "5", "6", "7", "8", "9"}) add(key);
  ASSERT_EQ(shape(), "(3 6 | (1 2) (4 5) (7 8 9))");
  ASSERT_EQ(store.findkey(x, "6"), 1);
  std::uint16_t recno = 0;
  std::string key;
  EXPECT_TRUE(store.nextkey(x, recno, key));
  EXPECT_EQ(key, "7");
  // The lookup is repeated because nextkey moved the position to 7, from where prevkey would give
  // 6 instead of 5.
  ASSERT_EQ(store.findkey(x, "6"), 1);
  EXPECT_TRUE(store.prevkey(x, recno, key));
  EXPECT_EQ(key, "5");
  // After a change the position is reset.
  add("91");
  EXPECT_TRUE(store.nextkey(x, recno, key));
  EXPECT_EQ(key, "1");
  // Any change to the tree drops the position, so the backward step that follows starts from the
  // greatest key.
  ASSERT_EQ(store.removekey(x, 0, "5"), 1);
  EXPECT_TRUE(store.prevkey(x, recno, key));
  EXPECT_EQ(key, "91");
}

TEST_F(KeyTest, EmptyIndex) {
  for (bool dups : {false, true}) {
    store.storeconfig(86, 26, 28);
    ASSERT_TRUE(store.createindex(x, dir / "empty.inx", 12, dups));
    EXPECT_EQ(store.findkey(x, "ANY"), std::nullopt);
    EXPECT_FALSE(store.storeok());
    for (bool forward : {true, false}) {
      std::uint16_t recno = 42;
      std::string key = "keep";
      EXPECT_FALSE(step(forward, recno, key));
      // On an empty index a failed step still sets the record number to 1 but leaves the caller's
      // key as it was.
      EXPECT_EQ(recno, 1);
      EXPECT_EQ(key, "keep");
    }
    store.closeindex(x);
  }
}

TEST_F(KeyTest, DuplicatesAreOrderedByRecordNumber) {
  open(4, 30, true);
  for (int r : {7, 3, 5}) add("K", static_cast<std::uint16_t>(r));
  add("J", 9);
  // The fifth entry splits the page: K with 5 rises, between the leaves (J, K 3) and (K 7, L).
  // Equal keys now lie in three pages.
  add("L", 1);
  // With duplicates allowed, an entry is refused only if both its key and its record number are
  // present.
  EXPECT_FALSE(store.addkey(x, 5, "K"));
  EXPECT_FALSE(store.storeok());

  // The root holds K with 5, but the lookup goes on to the lowest record number among the equal
  // keys.
  EXPECT_EQ(store.findkey(x, "K"), 3);
  EXPECT_TRUE(store.storeok());
  std::uint16_t recno = 0;
  std::string key;
  std::vector<std::uint16_t> order;
  while (step(true, recno, key) && key == "K") order.push_back(recno);
  // The entry with 3 is missing because findkey made it current and nextkey starts after it. The
  // loop ends at L.
  EXPECT_EQ(order, (std::vector<std::uint16_t>{5, 7}));

  // Only the entry with the given record number goes.
  EXPECT_EQ(store.removekey(x, 3, "K"), 3);
  EXPECT_TRUE(store.storeok());
  EXPECT_EQ(store.removekey(x, 4, "K"), std::nullopt);
  EXPECT_FALSE(store.storeok());
  EXPECT_EQ(store.findkey(x, "K"), 5);
  // A miss makes the next greater entry current: the one before it is the last K.
  EXPECT_EQ(store.findkey(x, "KA"), std::nullopt);
  EXPECT_FALSE(store.storeok());
  EXPECT_TRUE(step(false, recno, key));
  EXPECT_EQ(key, "K");
  EXPECT_EQ(recno, 7);
  EXPECT_EQ(sound(), "");
}

TEST_F(KeyTest, WithoutDuplicatesRemovekeyReturnsTheStoredRecordNumber) {
  open(26, 12, false, 28);
  add("NAME", 17);
  EXPECT_EQ(store.removekey(x, 3, "NAME"), 17);
  EXPECT_TRUE(store.storeok());
  // A root page of 0 stands for an empty tree; the leaf that held the entry is now in the free
  // list.
  EXPECT_EQ(x.rootpage, 0);
  EXPECT_EQ(x.freecount, 1);
  std::uint16_t recno = 0;
  std::string key;
  EXPECT_FALSE(step(true, recno, key));
}

TEST_F(KeyTest, TreeOfTenLevelsThatWouldGrowIsOutOfRange) {
  // Pages of 2 entries filled in ascending order grow about one level per doubling.
  open(2, 8, false, 29);
  // Following the leftmost children is enough, as all leaves of the tree lie at the same depth.
  auto height = [&] {
    int levels = 0;
    for (std::uint16_t p = x.rootpage; p != 0; p = child(p, 0)) ++levels;
    return levels;
  };
  int before = 0;
  auto code = h.run([&] {
    // The count is only an upper bound. A page of two splits into one, one and one, so the tree
    // has 2 levels at 3 keys, 3 at 7 and 10 at 1023; the 2047th key would need an eleventh.
    for (int n = 0; n < 60000; ++n) {
      // Taken before each add, since the add that hits the limit ends the run and leaves here the
      // height it met.
      before = height();
      char text[8];
      std::snprintf(text, sizeof text, "%05d", n);
      static_cast<void>(store.addkey(x, 1, text));
    }
  });
  EXPECT_EQ(code, 201);
  ASSERT_TRUE(h.rt.pending());
  EXPECT_EQ(h.rt.pending()->code, 201);
  EXPECT_EQ(before, 10);
}

}  // namespace
}  // namespace tarv::store
