// Key insertion: addkey descends from the root to a leaf by binary search, inserts the new
// entry there and splits full pages on the way back up; the tree grows only at the root.
//
// Invariants of every index tree (kept by insertion and deletion alike):
//  1. Within a page the items ascend strictly in the key ordering (compkeys).
//  2. The subtree of the leftmost child holds keys below item 1, the subtree of item i's
//     child keys between items i and i + 1, that of the last item's child keys above it.
//  3. All leaves lie at one depth; in a leaf every child page is 0.
//  4. The root holds 1 to pagesize items, every other page order to pagesize; rootpage 0
//     is the empty tree.
//  5. The tree has at most 10 levels, the room of the search path.
#include <cassert>

#include "store/store.h"

namespace tarv::store {

// State of one addkey, shared by every level of the descent.
struct Store::Insertion {
  IndexFile& x;
  std::uint16_t recno;
  std::string_view key;
  PageItem rising;     // the entry the level below passes up
  bool grown = false;  // the rising entry still has to be inserted one level higher
  int height = 0;      // pages on the descent, known once it passed below a leaf
};

bool Store::addkey(IndexFile& x, std::uint16_t recno, std::string_view key) {
  storeok_ = true;
  Insertion ins{.x = x, .recno = recno, .key = cutkey(key, x.keylen), .rising = {}};
  searchinsert(ins, x.rootpage, 1);
  if (ins.grown) {
    // Invariant 5: a tree of 10 levels that would grow ends the job, before a tree exists
    // that no search could walk.
    if (ins.height >= kMaxPathDepth) rt_.run_error(support::kOutOfRange);
    const std::uint16_t old_root = x.rootpage;
    const SlotRef s = newpage(x);
    IndexPage root = s.view();
    root.set_count(1);
    root.set_left_child(old_root);
    root.set_item(1, ins.rising);
    markdirty(s);
    x.rootpage = s.page_number();
  }
  x.pathdepth = 0;
  return storeok_;
}

void Store::searchinsert(Insertion& ins, std::uint16_t p, int level) {
  if (p == 0) {
    ins.rising = PageItem{ins.recno, 0, std::string(ins.key)};
    ins.grown = true;
    ins.height = level - 1;
    return;
  }
  IndexPage page = getpage(ins.x, p).view();
  const PageSearch at = search_page(page, ins.key, ins.recno, ins.x.allowdups);
  if (at.found) {
    storeok_ = false;
    ins.grown = false;
    return;
  }
  searchinsert(ins, page.child(at.r), level + 1);
  // The descent may have evicted page p: insertitem fetches it again.
  if (ins.grown) insertitem(ins, p, at.r);
}

void Store::insertitem(Insertion& ins, std::uint16_t p, int r) {
  const SlotRef as = getpage(ins.x, p);
  IndexPage a = as.view();
  assert(r >= 0 && r <= a.count() && a.count() <= config_.pagesize);  // invariant 4
  if (a.count() < config_.pagesize) {
    a.move_items(r + 2, r + 1, a.count() - r);
    a.set_item(r + 1, ins.rising);
    a.set_count(a.count() + 1);
    ins.grown = false;
    markdirty(as);
    return;
  }
  split_page(ins, as, r);
}

// Page A is full: its pagesize items and the rising entry, which stands at position r + 1
// among them, form a run of 2n + 1 entries; the lower n stay in A, the upper n go to a new
// page B, and the median rises with B as its child.
void Store::split_page(Insertion& ins, const SlotRef& as, int r) {
  const int n = config_.order;
  const SlotRef bs = newpage(ins.x);  // A was fetched last, so it keeps its slot (rule 4)
  const std::uint16_t b = bs.page_number();
  assert(as.slot().owner == &ins.x && &as.slot() != &bs.slot());
  IndexPage a = as.view();
  IndexPage bp = bs.view();
  PageItem median;
  if (r < n) {
    median = a.get_item(n);
    a.move_items(r + 2, r + 1, n - 1 - r);
    a.set_item(r + 1, ins.rising);
    bp.copy_items(1, a, n + 1, n);
  } else if (r == n) {
    median = ins.rising;
    bp.copy_items(1, a, n + 1, n);
  } else {
    const int rb = r - n;  // the rising entry's place in B
    median = a.get_item(n + 1);
    bp.copy_items(1, a, n + 2, rb - 1);
    bp.set_item(rb, ins.rising);
    bp.copy_items(rb + 1, a, r + 1, 2 * n - r);
  }
  a.set_count(n);
  bp.set_count(n);
  bp.set_left_child(median.child);
  median.child = b;
  ins.rising = std::move(median);
  markdirty(bs);
  markdirty(as);
}

}  // namespace tarv::store
