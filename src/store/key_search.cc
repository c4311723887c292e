// Key search and traversal: findkey looks a key up and makes the entry found current;
// nextkey and prevkey step from the current entry along the search path, failing once at
// either end of the index and then starting again from the other end.
#include <cassert>

#include "store/store.h"

namespace tarv::store {

void Store::seekkey(IndexFile& x, std::uint16_t& recno, std::string& key) {
  cutkey(key, x.keylen);
  storeok_ = false;
  x.pathdepth = 0;
  std::uint16_t q = x.rootpage;
  while (q != 0 && !storeok_) {
    pushstep(x, q, 0);
    IndexPage page = getpage(x, q).view();
    // Record number 0 lies below every other: with duplicates the search ends just before
    // the first entry of the key.
    const PageSearch at = searchpage(page, key, 0, x.allowdups);
    int r = at.r;
    if (at.found) {
      recno = page.recno(at.k);
      r = at.k;
      storeok_ = true;
    }
    q = page.child(r);
    topstep(x).item = static_cast<std::uint16_t>(r);
  }
  if (storeok_ || x.pathdepth == 0) return;
  // A miss: the current entry becomes the greatest entry below the key, or none.
  while (x.pathdepth > 1 && topstep(x).item == 0) --x.pathdepth;
  if (topstep(x).item == 0) x.pathdepth = 0;
}

void Store::findkey(IndexFile& x, std::uint16_t& recno, std::string_view key) {
  std::string working(key.substr(0, kMaxKeyLen));
  seekkey(x, recno, working);
  if (storeok_ || !x.allowdups) return;
  const std::string kept = working;
  nextkey(x, recno, working);
  storeok_ = storeok_ && working == kept;
}

// Hands out the entry that the top step names and makes the call a success.
void Store::giveentry(IndexFile& x, std::uint16_t& recno, std::string& key) {
  const PathStep& top = topstep(x);
  IndexPage page = getpage(x, top.page).view();
  assert(top.item >= 1 && top.item <= page.count());
  recno = page.recno(top.item);
  key = std::string(page.key(top.item));
  storeok_ = true;
}

void Store::nextkey(IndexFile& x, std::uint16_t& recno, std::string& key) {
  std::uint16_t q = x.rootpage;
  if (x.pathdepth > 0) {
    const PathStep& top = topstep(x);
    q = getpage(x, top.page).view().child(top.item);
  }
  while (q != 0) {  // down to the leftmost leaf below
    pushstep(x, q, 0);
    q = getpage(x, q).view().leftchild();
  }
  if (x.pathdepth > 0) {
    IndexPage page = getpage(x, topstep(x).page).view();
    while (x.pathdepth > 1 && topstep(x).item == page.count()) {
      --x.pathdepth;
      page = getpage(x, topstep(x).page).view();
    }
    if (topstep(x).item < page.count()) {
      ++topstep(x).item;
      giveentry(x, recno, key);
      return;
    }
    x.pathdepth = 0;
  }
  // End of the index: hand back the greatest entry, or 1 for an empty index.
  storeok_ = false;
  if (x.rootpage == 0 || wrap_) {
    recno = 1;
  } else {
    prevkey(x, recno, key);
  }
  x.pathdepth = 0;
  storeok_ = false;
}

void Store::prevkey(IndexFile& x, std::uint16_t& recno, std::string& key) {
  std::uint16_t q = x.rootpage;
  if (x.pathdepth > 0) {
    PathStep& top = topstep(x);
    IndexPage page = getpage(x, top.page).view();
    assert(top.item >= 1);
    --top.item;
    q = page.child(top.item);
  }
  while (q != 0) {  // down to the rightmost leaf below
    IndexPage page = getpage(x, q).view();
    pushstep(x, q, static_cast<std::uint16_t>(page.count()));
    q = page.child(page.count());
  }
  if (x.pathdepth > 0) {
    while (x.pathdepth > 1 && topstep(x).item == 0) --x.pathdepth;
    if (topstep(x).item > 0) {
      giveentry(x, recno, key);
      return;
    }
    x.pathdepth = 0;
  }
  // Start of the index: hand back the smallest entry, or 1 for an empty index.
  wrap_ = true;
  nextkey(x, recno, key);
  wrap_ = false;
  x.pathdepth = 0;
  storeok_ = false;
}

}  // namespace tarv::store
