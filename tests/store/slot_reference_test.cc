// The page stack on its own, over pages held in memory instead of a store: the calls it makes
// of its page source and in which order, and how long a slot reference it hands out stays
// good (rule 6 of page_stack.h), which debug builds assert on every use.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/page_stack.h"

namespace tarv::store {
namespace {

// Pages by number, shared by every index; each call is logged as "<index>:<call><page>".
class MemoryPages : public PageSource {
 public:
  void read_page(IndexFile& x, std::uint16_t n, MemPage& page) override {
    note(x, "r", n);
    page = pages[n];
  }
  void write_page(IndexFile& x, std::uint16_t n, MemPage& page) override {
    note(x, "w", n);
    pages[n] = page;
    page.fill(0xEE);  // what packing leaves may be anything
  }
  std::uint16_t take_page(IndexFile& x) override {
    note(x, "t", next);
    return next++;
  }
  void free_page(IndexFile& x, std::uint16_t n) override { note(x, "f", n); }

  std::map<std::uint16_t, MemPage> pages;
  std::uint16_t next = 100;
  std::string log;

 private:
  void note(const IndexFile& x, const char* call, std::uint16_t n) {
    log += (log.empty() ? "" : " ") + std::string(x.keylen == 1 ? "a:" : "b:") + call +
           std::to_string(n);
  }
};

class SlotReference : public testing::Test {
 protected:
  SlotReference() {
    a.keylen = 1;
    b.keylen = 2;
    stack.initpagestack(3);
    for (std::uint16_t n = 1; n <= 9; ++n) IndexPage(pages.pages[n].data()).set_count(n);
  }

  IndexFile a, b;  // outlive the stack's references to them
  MemoryPages pages;
  PageStack stack{pages};
};

TEST_F(SlotReference, MissWritesTheDirtyVictimBackBeforeReadingAndAHitCallsNothing) {
  stack.markdirty(stack.getpage(a, 1));
  stack.getpage(a, 2);
  stack.getpage(b, 3);
  EXPECT_EQ(stack.getpage(a, 2).view().count(), 2);  // a hit
  const SlotRef fourth = stack.getpage(b, 4);        // takes page 1's slot
  EXPECT_EQ(fourth.view().count(), 4);
  const SlotRef fresh = stack.newpage(a);  // takes page 3's slot, which is clean
  EXPECT_EQ(fresh.page_number(), 100);
  stack.freepage(fourth);
  EXPECT_EQ(pages.log, "a:r1 a:r2 b:r3 a:w1 b:r4 a:t100 b:f4");
  EXPECT_EQ(IndexPage(pages.pages[1].data()).count(), 1);  // written back unpacked here
}

// Each case obtains pages in turn, keeping a reference to each, on a stack of three slots;
// `held` is which of those references are still good at the end.
TEST_F(SlotReference, EveryCallEndsTheReferencesToTheLeastRecentlyUsedSlot) {
  struct Case {
    std::string calls;  // "a1": getpage of page 1 of index a; "new": newpage of index a
    std::vector<bool> held;
    std::string what;
  };
  for (const Case& c : {
           Case{"a1 a2 a3", {true, true, true}, "three slots, three pages"},
           Case{"a1 a2 a3 a4", {false, true, true, true}, "a miss takes lru(1)"},
           Case{"a1 a2 b3 b4", {false, true, true, true}, "another index's miss as well"},
           Case{"a1 a2 a3 new", {false, true, true, true}, "newpage takes lru(1)"},
           Case{"a1 a2 a3 a2",
                {false, true, true, true},
                "a hit ends lru(1)'s references though its page stays cached"},
           Case{"a1 a2 a3 a1", {true, true, true, true}, "a hit on lru(1) hands it out again"},
           Case{"a1 a2 a1 a3 a4",
                {true, false, true, true, true},
                "a page obtained again goes to the back: a2's slot is taken"},
       }) {
    PageStack fresh{pages};
    fresh.initpagestack(3);
    std::vector<SlotRef> refs;
    std::istringstream calls(c.calls);
    for (std::string call; calls >> call;) {
      IndexFile& x = call[0] == 'b' ? b : a;
      refs.push_back(call == "new" ? fresh.newpage(x)
                                   : fresh.getpage(x, static_cast<std::uint16_t>(call[1] - '0')));
    }
    std::vector<bool> held;
    for (const SlotRef& r : refs) held.push_back(r.held());
    EXPECT_EQ(held, c.held) << c.what;
  }
}

TEST_F(SlotReference, ReleasedSlotsEndTheirReferencesOnly) {
  const SlotRef freed = stack.getpage(a, 1);
  stack.freepage(freed);
  EXPECT_FALSE(freed.held());
  const SlotRef closed = stack.getpage(a, 2);
  const SlotRef other = stack.getpage(b, 3);
  const IndexPage closed_view = closed.view();
  stack.write_out(a);
  EXPECT_FALSE(closed.held());
  EXPECT_FALSE(closed_view.held());
  EXPECT_TRUE(other.held());
  stack.forget(b);
  EXPECT_FALSE(other.held());
}

TEST_F(SlotReference, UseAfterTheSlotWasTakenFailsInADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out in this build (the Debug build checks this)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SlotRef first = stack.getpage(a, 1);
  const IndexPage view = first.view();
  stack.getpage(a, 2);
  stack.getpage(a, 3);
  EXPECT_EQ(view.count(), 1);  // still one of the last three
  stack.getpage(a, 4);
  EXPECT_DEATH(static_cast<void>(view.count()), "rule 6");
  EXPECT_DEATH(static_cast<void>(first.page_number()), "rule 6");
  EXPECT_DEATH(stack.markdirty(first), "rule 6");
  EXPECT_DEATH(stack.freepage(first), "rule 6");
#endif
}

}  // namespace
}  // namespace tarv::store
