// Key deletion: removekey takes one entry out of an index and keeps the tree balanced. An
// entry of an inner page is replaced by its in-order predecessor; a page left with order - 1
// entries borrows from a neighbour or merges with it (the right neighbour whenever there is
// one), and the tree loses a level when its root becomes empty. Invariants: key_insertion.cc.
//
// The short names follow the textbook form of the algorithm:
//   p, q        a page on the search path and its child below it (page numbers)
//   c, a, b     the parent, its child a that fell short of order entries, and a's neighbour
//               b under the same parent (page numbers)
//   cs, as, bs  their page-stack slots; cp, ap, bp their page views (ps, pp: those of p)
//   s           the item of c whose child is a (0: the leftmost child)
//   n           the order; g how many entries b lends to a; m an item count
#include <cassert>

#include "store/store.h"

namespace tarv::store {

// State of one removekey, shared by every level of the recursion.
struct Store::Deletion {
  IndexFile& x;
  std::uint16_t given;  // the record number searched for (with duplicates)
  std::string_view key;
  std::optional<std::uint16_t> removed{};  // the record number of the entry removed
  bool undersize = false;                  // the page handled below holds fewer than order entries
  std::uint16_t found_page = 0;            // page and item of the entry being deleted
  int found_pos = 0;
};

std::optional<std::uint16_t> Store::removekey(IndexFile& x, std::uint16_t recno,
                                              std::string_view key) {
  Deletion del{x, recno, cutkey(key, x.keylen)};
  searchdelete(del, x.rootpage);
  storeok_ = del.removed.has_value();
  if (del.undersize) {
    const SlotRef rs = getpage(x, x.rootpage);
    IndexPage root = rs.view();
    // Invariant 4: a root may hold a single entry; only an empty one goes, and its only
    // child (0 for a leaf: the tree is empty) becomes the root.
    if (root.count() == 0) {
      x.rootpage = root.left_child();
      freepage(rs);
    }
  }
  x.pathdepth = 0;
  return del.removed;
}

void Store::searchdelete(Deletion& del, std::uint16_t p) {
  if (p == 0) {
    del.undersize = false;
    return;
  }
  const SlotRef ps = getpage(del.x, p);
  IndexPage pp = ps.view();
  const PageSearch at = search_page(pp, del.key, del.given, del.x.allowdups);
  const std::uint16_t q = pp.child(at.r);
  if (at.found) {
    del.removed = pp.recno(at.k);
    if (q == 0) {  // a leaf: the entry simply goes
      pp.move_items(at.k, at.k + 1, pp.count() - at.k);
      pp.set_count(pp.count() - 1);
      del.undersize = pp.count() < config_.order;
      markdirty(ps);
      return;
    }
    // An inner page: q is the subtree just left of item k (r = k - 1).
    del.found_page = p;
    del.found_pos = at.k;
    takepredecessor(del, q);
  } else {
    searchdelete(del, q);
  }
  if (del.undersize) fixunderflow(del, p, q, at.r);
}

void Store::takepredecessor(Deletion& del, std::uint16_t p) {
  const SlotRef ps = getpage(del.x, p);
  IndexPage pp = ps.view();
  const int m = pp.count();
  const std::uint16_t q = pp.child(m);
  if (q != 0) {
    takepredecessor(del, q);
    if (del.undersize) fixunderflow(del, p, q, m);
    return;
  }
  // P is a leaf; its last item replaces the deleted entry and keeps that entry's child.
  const SlotRef found_slot = getpage(del.x, del.found_page);  // P keeps its slot (rule 4)
  IndexPage found = found_slot.view();
  pp.set_child(m, found.child(del.found_pos));
  found.copy_items(del.found_pos, pp, m, 1);
  pp.set_count(m - 1);
  del.undersize = pp.count() < config_.order;
  markdirty(found_slot);
  markdirty(ps);
}

// Page a, child s of page c (0: the leftmost), holds order - 1 entries.
void Store::fixunderflow(Deletion& del, std::uint16_t c, std::uint16_t a, int s) {
  const SlotRef cs = getpage(del.x, c);
  const SlotRef as = getpage(del.x, a);
  assert(as.view().count() == config_.order - 1);
  if (s < cs.view().count()) {
    fix_from_right(del, cs, as, s);
  } else {
    fix_from_left(del, cs, as, a, s);
  }
}

// The right neighbour B lends g entries through the separator, or, holding only order
// entries, is merged into A.
void Store::fix_from_right(Deletion& del, const SlotRef& cs, const SlotRef& as, int s) {
  const int n = config_.order;
  IndexPage cp = cs.view();
  IndexPage ap = as.view();
  ++s;  // from here s is the separator: the item of c whose child is b
  const std::uint16_t b = cp.child(s);
  const SlotRef bs = getpage(del.x, b);  // parent and both siblings held at once (rule 4)
  IndexPage bp = bs.view();
  assert(bp.count() >= n);
  const int g = (bp.count() - n + 1) / 2;
  PageItem separator = cp.get_item(s);
  separator.child = bp.left_child();
  ap.set_item(n, separator);
  if (g > 0) {
    ap.copy_items(n + 1, bp, 1, g - 1);
    PageItem up = bp.get_item(g);
    bp.set_left_child(up.child);
    up.child = b;
    cp.set_item(s, up);
    bp.move_items(1, g + 1, bp.count() - g);
    bp.set_count(bp.count() - g);
    ap.set_count(n - 1 + g);
    del.undersize = false;
    markdirty(bs);
    markdirty(as);
    markdirty(cs);
    return;
  }
  assert(bp.count() == n);  // a neighbour of order entries merges
  ap.copy_items(n + 1, bp, 1, n);
  cp.move_items(s, s + 1, cp.count() - s);
  ap.set_count(2 * n);
  cp.set_count(cp.count() - 1);
  freepage(bs);
  del.undersize = cp.count() < n;
  markdirty(as);
  markdirty(cs);
}

// A is the last child: its left neighbour B lends g entries, or A is merged into B.
void Store::fix_from_left(Deletion& del, const SlotRef& cs, const SlotRef& as, std::uint16_t a,
                          int s) {
  const int n = config_.order;
  IndexPage cp = cs.view();
  IndexPage ap = as.view();
  assert(s >= 1);
  const SlotRef bs = getpage(del.x, cp.child(s - 1));  // rule 4, as on the right
  IndexPage bp = bs.view();
  assert(bp.count() >= n);
  int m = bp.count() + 1;
  const int g = (m - n) / 2;
  if (g > 0) {
    ap.move_items(1 + g, 1, n - 1);
    PageItem separator = cp.get_item(s);
    separator.child = ap.left_child();
    ap.set_item(g, separator);
    m -= g;
    ap.copy_items(1, bp, m + 1, g - 1);
    ap.set_left_child(bp.child(m));
    PageItem up = bp.get_item(m);
    up.child = a;
    cp.set_item(s, up);
    bp.set_count(m - 1);
    ap.set_count(n - 1 + g);
    del.undersize = false;
    markdirty(as);
    markdirty(bs);
    markdirty(cs);
    return;
  }
  assert(m == n + 1);  // a neighbour of order entries takes A in
  PageItem separator = cp.get_item(s);
  separator.child = ap.left_child();
  bp.set_item(m, separator);
  bp.copy_items(m + 1, ap, 1, n - 1);
  bp.set_count(2 * n);
  cp.set_count(cp.count() - 1);
  freepage(as);
  del.undersize = cp.count() < n;
  markdirty(bs);
  markdirty(cs);
}

}  // namespace tarv::store
