// The index tree checker.
#include "testkit/store_checker.h"

#include <set>

#include "testkit/store_peer.h"

namespace tarv::testkit {

namespace {

using store::IndexPage;

// One object serves one check. visit() fills seen_ with the pages of the tree, and free_list()
// then relies on that set being complete, so it may run only after a walk without a fault.
class Walk {
 public:
  Walk(const store::Store& store, const store::IndexFile& x, TreeCheck& out)
      : store_(store), x_(x), out_(out) {}

  // Visits page p at depth d (the root at 1); false once a fault is recorded.
  bool visit(std::uint16_t p, int d) {
    if (p < 1 || p >= x_.nrecs) return fail("page " + std::to_string(p) + " is no page record");
    // Marking the page before going down stops a child link that leads back to an ancestor, as
    // well as a page with two parents.
    if (!seen_.insert(p).second) return fail("page " + std::to_string(p) + " is reached twice");
    if (d > store::kMaxPathDepth) return fail("more than 10 levels");
    std::vector<std::uint8_t> bytes;
    if (!store::StoreTestPeer::peek_page(store_, x_, p, bytes))
      return fail("page " + std::to_string(p) + " unreadable");
    IndexPage page(bytes.data());
    ++out_.pages;
    const auto& c = store_.config();
    const int low = d == 1 ? 1 : c.order;
    if (page.count() < low || page.count() > c.pagesize) {
      return fail("page " + std::to_string(p) + " holds " + std::to_string(page.count()) +
                  " items");
    }
    const bool leaf = page.left_child() == 0;
    if (leaf) {
      // Depths start at 1, so height 0 means that no leaf has been reached yet. The first leaf
      // sets the height and the later ones are held to it.
      if (out_.height == 0) out_.height = d;
      if (out_.height != d)
        return fail("leaves at depths " + std::to_string(out_.height) + " and " +
                    std::to_string(d));
    }
    // An in-order walk: with two items the order is child 0, item 1, child 1, item 2, child 2.
    // This is what brings the entries out in key order.
    for (int i = 0; i <= page.count(); ++i) {
      if ((page.child(i) == 0) != leaf) {
        return fail("page " + std::to_string(p) + " mixes leaf and inner children");
      }
      if (i > 0 && !entry(page, i, p)) return false;
      // The page view stays valid: it points into this call's own copy of the page.
      if (!leaf && !visit(page.child(i), d + 1)) return false;
    }
    return true;
  }

  bool entry(const IndexPage& page, int i, std::uint16_t p) {
    TreeEntry e{std::string(page.key(i)), page.recno(i)};
    if (e.key.size() > x_.keylen)
      return fail("key longer than keylen in page " + std::to_string(p));
    // The last entry may come from another page, so this one comparison covers the order within
    // pages and across them.
    if (!out_.entries.empty()) {
      const TreeEntry& last = out_.entries.back();
      if (store::compkeys(last.key, e.key, last.recno, e.recno, x_.allowdups) >= 0) {
        return fail("keys out of order at item " + std::to_string(i) + " of page " +
                    std::to_string(p));
      }
    }
    out_.entries.push_back(std::move(e));
    return true;
  }

  bool free_list() {
    std::set<std::uint16_t> free;
    std::uint16_t n = x_.firstfree;
    std::vector<std::uint8_t> record;
    while (n != store::kNoRecord) {
      if (n < 1 || n >= x_.nrecs) return fail("free list names record " + std::to_string(n));
      if (seen_.count(n)) return fail("page " + std::to_string(n) + " in the tree and free");
      // A record met for the second time ends the walk, so a looping list cannot hang the check.
      if (!free.insert(n).second) return fail("free list loops at " + std::to_string(n));
      if (!store::StoreTestPeer::peek_record(store_, x_, n, record))
        return fail("free record unreadable");
      n = support::get_low16(record.data() + store::kFreeLinkOffset);
    }
    if (free.size() != x_.freecount) return fail("free list length differs from freecount");
    // The two sets have no record in common, as checked above, so comparing the sum is enough.
    // With nrecs 8 there are 7 page records, say 5 in the tree and 2 free.
    if (seen_.size() + free.size() != static_cast<std::size_t>(x_.nrecs - 1)) {
      return fail("page records neither in the tree nor free");
    }
    return true;
  }

 private:
  bool fail(std::string why) {
    // Only the first fault is kept. The constant false lets a check record its fault and return in
    // one statement.
    if (out_.problem.empty()) out_.problem = std::move(why);
    return false;
  }

  const store::Store& store_;
  const store::IndexFile& x_;
  TreeCheck& out_;
  std::set<std::uint16_t> seen_;
};

}  // namespace

TreeCheck check_tree(const store::Store& store, const store::IndexFile& x) {
  TreeCheck out;
  Walk walk(store, x, out);
  // An empty tree skips the walk but not the free list: seen_ is then empty, so every page record
  // has to be free. After a fault the entries gathered so far stay in the result.
  if (x.rootpage != 0 && !walk.visit(x.rootpage, 1)) return out;
  walk.free_list();
  return out;
}

}  // namespace tarv::testkit
