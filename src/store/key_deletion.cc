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
  std::uint16_t foundpage = 0;             // page and item of the entry being deleted
  int foundpos = 0;
};

std::optional<std::uint16_t> Store::removekey(IndexFile& x, std::uint16_t recno,
                                              std::string_view key) {
  Deletion del{x, recno, cutkey(key, x.keylen)};
  searchdelete(del, x.rootpage);
  storeok_ = del.removed.has_value();
  if (del.undersize) {
    PageSlot& rs = getpage(x, x.rootpage);
    IndexPage root = rs.view();
    // Invariant 4: a root may hold a single entry; only an empty one goes, and its only
    // child (0 for a leaf: the tree is empty) becomes the root.
    if (root.count() == 0) {
      x.rootpage = root.leftchild();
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
  PageSlot& ps = getpage(del.x, p);
  IndexPage pp = ps.view();
  const PageSearch at = searchpage(pp, del.key, del.given, del.x.allowdups);
  const std::uint16_t q = pp.child(at.r);
  if (at.found) {
    del.removed = pp.recno(at.k);
    if (q == 0) {  // a leaf: the entry simply goes
      pp.moveitems(at.k, at.k + 1, pp.count() - at.k);
      pp.setcount(pp.count() - 1);
      del.undersize = pp.count() < config_.order;
      markdirty(ps);
      return;
    }
    // An inner page: q is the subtree just left of item k (r = k - 1).
    del.foundpage = p;
    del.foundpos = at.k;
    takepredecessor(del, q);
  } else {
    searchdelete(del, q);
  }
  if (del.undersize) fixunderflow(del, p, q, at.r);
}

void Store::takepredecessor(Deletion& del, std::uint16_t p) {
  PageSlot& ps = getpage(del.x, p);
  IndexPage pp = ps.view();
  const int m = pp.count();
  const std::uint16_t q = pp.child(m);
  if (q != 0) {
    takepredecessor(del, q);
    if (del.undersize) fixunderflow(del, p, q, m);
    return;
  }
  // P is a leaf; its last item replaces the deleted entry and keeps that entry's child.
  PageSlot& foundslot = getpage(del.x, del.foundpage);  // P keeps its slot (rule 4)
  IndexPage found = foundslot.view();
  pp.setchild(m, found.child(del.foundpos));
  found.copyitems(del.foundpos, pp, m, 1);
  pp.setcount(m - 1);
  del.undersize = pp.count() < config_.order;
  markdirty(foundslot);
  markdirty(ps);
}

// Page a, child s of page c (0: the leftmost), holds order - 1 entries.
void Store::fixunderflow(Deletion& del, std::uint16_t c, std::uint16_t a, int s) {
  PageSlot& cs = getpage(del.x, c);
  PageSlot& as = getpage(del.x, a);
  assert(as.view().count() == config_.order - 1);
  if (s < cs.view().count()) {
    fixfromright(del, cs, as, s);
  } else {
    fixfromleft(del, cs, as, a, s);
  }
}

// The right neighbour B lends g entries through the separator, or, holding only order
// entries, is merged into A.
void Store::fixfromright(Deletion& del, PageSlot& cs, PageSlot& as, int s) {
  const int n = config_.order;
  IndexPage cp = cs.view();
  IndexPage ap = as.view();
  ++s;  // from here s is the separator: the item of c whose child is b
  const std::uint16_t b = cp.child(s);
  PageSlot& bs = getpage(del.x, b);  // parent and both siblings held at once (rule 4)
  IndexPage bp = bs.view();
  assert(bp.count() >= n);
  const int g = (bp.count() - n + 1) / 2;
  PageItem separator = cp.getitem(s);
  separator.child = bp.leftchild();
  ap.setitem(n, separator);
  if (g > 0) {
    ap.copyitems(n + 1, bp, 1, g - 1);
    PageItem up = bp.getitem(g);
    bp.setleftchild(up.child);
    up.child = b;
    cp.setitem(s, up);
    bp.moveitems(1, g + 1, bp.count() - g);
    bp.setcount(bp.count() - g);
    ap.setcount(n - 1 + g);
    del.undersize = false;
    markdirty(bs);
    markdirty(as);
    markdirty(cs);
    return;
  }
  assert(bp.count() == n);  // a neighbour of order entries merges
  ap.copyitems(n + 1, bp, 1, n);
  cp.moveitems(s, s + 1, cp.count() - s);
  ap.setcount(2 * n);
  cp.setcount(cp.count() - 1);
  freepage(bs);
  del.undersize = cp.count() < n;
  markdirty(as);
  markdirty(cs);
}

// A is the last child: its left neighbour B lends g entries, or A is merged into B.
void Store::fixfromleft(Deletion& del, PageSlot& cs, PageSlot& as, std::uint16_t a, int s) {
  const int n = config_.order;
  IndexPage cp = cs.view();
  IndexPage ap = as.view();
  assert(s >= 1);
  PageSlot& bs = getpage(del.x, cp.child(s - 1));  // rule 4, as on the right
  IndexPage bp = bs.view();
  assert(bp.count() >= n);
  int m = bp.count() + 1;
  const int g = (m - n) / 2;
  if (g > 0) {
    ap.moveitems(1 + g, 1, n - 1);
    PageItem separator = cp.getitem(s);
    separator.child = ap.leftchild();
    ap.setitem(g, separator);
    m -= g;
    ap.copyitems(1, bp, m + 1, g - 1);
    ap.setleftchild(bp.child(m));
    PageItem up = bp.getitem(m);
    up.child = a;
    cp.setitem(s, up);
    bp.setcount(m - 1);
    ap.setcount(n - 1 + g);
    del.undersize = false;
    markdirty(as);
    markdirty(bs);
    markdirty(cs);
    return;
  }
  assert(m == n + 1);  // a neighbour of order entries takes A in
  PageItem separator = cp.getitem(s);
  separator.child = ap.leftchild();
  bp.setitem(m, separator);
  bp.copyitems(m + 1, ap, 1, n - 1);
  bp.setcount(2 * n);
  cp.setcount(cp.count() - 1);
  freepage(as);
  del.undersize = cp.count() < n;
  markdirty(bs);
  markdirty(cs);
}

}  // namespace tarv::store
