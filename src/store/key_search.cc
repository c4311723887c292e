// Key search and traversal: findkey looks a key up and makes the entry found current;
// nextkey and prevkey step from the current entry along the search path, failing once at
// either end of the index and then starting again from the other end.
#include <cassert>

#include "store/store.h"

namespace tarv::store {

std::optional<std::uint16_t> Store::seekkey(IndexFile& x, std::string_view key) {
  std::optional<std::uint16_t> found;
  x.pathdepth = 0;
  std::uint16_t q = x.rootpage;
  while (q != 0 && !found) {
    push_step(x, q, 0);
    IndexPage page = getpage(x, q).view();
    // Record number 0 lies below every other: with duplicates the search ends just before
    // the first entry of the key.
    const PageSearch at = search_page(page, key, 0, x.allowdups);
    int r = at.r;
    if (at.found) {
      found = page.recno(at.k);
      r = at.k;
    }
    q = page.child(r);
    top_step(x).item = static_cast<std::uint16_t>(r);
  }
  if (found || x.pathdepth == 0) return found;
  // A miss: the current entry becomes the greatest entry below the key, or none.
  while (x.pathdepth > 1 && top_step(x).item == 0) --x.pathdepth;
  if (top_step(x).item == 0) x.pathdepth = 0;
  return found;
}

std::optional<std::uint16_t> Store::findkey(IndexFile& x, std::string_view key) {
  key = cutkey(key, x.keylen);
  std::optional<std::uint16_t> found = seekkey(x, key);
  if (!found && x.allowdups) {
    // The entry after the position of the miss is the first one of the key, if any.
    std::uint16_t recno = 0;
    std::string next;
    if (nextkey(x, recno, next) && next == key) found = recno;
  }
  storeok_ = found.has_value();
  return found;
}

void Store::give_entry(IndexFile& x, std::uint16_t& recno, std::string& key) {
  const PathStep& top = top_step(x);
  IndexPage page = getpage(x, top.page).view();
  assert(top.item >= 1 && top.item <= page.count());
  recno = page.recno(top.item);
  key = std::string(page.key(top.item));
}

bool Store::step_forward(IndexFile& x, std::uint16_t& recno, std::string& key) {
  std::uint16_t q = x.rootpage;
  if (x.pathdepth > 0) {
    const PathStep& top = top_step(x);
    q = getpage(x, top.page).view().child(top.item);
  }
  while (q != 0) {  // down to the leftmost leaf below
    push_step(x, q, 0);
    q = getpage(x, q).view().left_child();
  }
  if (x.pathdepth == 0) return false;
  IndexPage page = getpage(x, top_step(x).page).view();
  while (x.pathdepth > 1 && top_step(x).item == page.count()) {
    --x.pathdepth;
    page = getpage(x, top_step(x).page).view();
  }
  if (top_step(x).item < page.count()) {
    ++top_step(x).item;
    give_entry(x, recno, key);
    return true;
  }
  x.pathdepth = 0;
  return false;
}

bool Store::step_back(IndexFile& x, std::uint16_t& recno, std::string& key) {
  std::uint16_t q = x.rootpage;
  if (x.pathdepth > 0) {
    PathStep& top = top_step(x);
    IndexPage page = getpage(x, top.page).view();
    assert(top.item >= 1);
    --top.item;
    q = page.child(top.item);
  }
  while (q != 0) {  // down to the rightmost leaf below
    IndexPage page = getpage(x, q).view();
    push_step(x, q, static_cast<std::uint16_t>(page.count()));
    q = page.child(page.count());
  }
  if (x.pathdepth == 0) return false;
  while (x.pathdepth > 1 && top_step(x).item == 0) --x.pathdepth;
  if (top_step(x).item > 0) {
    give_entry(x, recno, key);
    return true;
  }
  x.pathdepth = 0;
  return false;
}

bool Store::nextkey(IndexFile& x, std::uint16_t& recno, std::string& key) {
  storeok_ = step_forward(x, recno, key);
  if (storeok_) return true;
  // End of the index: hand back the greatest entry, or 1 for an empty index.
  if (!step_back(x, recno, key)) recno = 1;
  x.pathdepth = 0;
  return false;
}

bool Store::prevkey(IndexFile& x, std::uint16_t& recno, std::string& key) {
  storeok_ = step_back(x, recno, key);
  if (storeok_) return true;
  // Start of the index: hand back the smallest entry, or 1 for an empty index.
  if (!step_forward(x, recno, key)) recno = 1;
  x.pathdepth = 0;
  return false;
}

}  // namespace tarv::store
