// Index files: creation with an empty tree, closing (the index's own dirty pages and then
// its root page reach the disk), forgetting the pages of a destroyed index, and the step
// helpers of the search path.
#include "store/store.h"

namespace tarv::store {

IndexFile::~IndexFile() {
  if (Store* store = table()) store->forgetpages(*this);
}

void Store::createindex(IndexFile& x, std::string_view name, std::uint16_t keylen, bool allowdups) {
  // A key longer than 30 characters does not fit an in-memory item.
  if (keylen > kMaxKeyLen) rt_.runerror(support::kOutOfRange);
  createrecfile(x, name, pagerecordlength(keylen, config_.pagesize));
  // Set also when the creation was refused; such an index must not be used.
  x.allowdups = allowdups;
  x.keylen = keylen;
  x.rootpage = 0;
  x.pathdepth = 0;
}

void Store::closeindex(IndexFile& x) {
  // Slots of other indexes stay; released slots keep their places in the recency list.
  for (int k = 1; k <= config_.pagestacksize; ++k) {
    PageSlot& s = slot(k);
    if (s.owner != &x) continue;
    writeback(s);
    s.owner = nullptr;
  }
  x.headerroot = x.rootpage;
  closerecfile(x);
}

void Store::forgetpages(const IndexFile& x) {
  for (PageSlot& s : pagestack_) {
    if (s.owner != &x) continue;
    s.owner = nullptr;
    s.dirty = false;
  }
}

// A step beyond the tenth is out of the search path's range: run-time error 201.
void Store::pushstep(IndexFile& x, std::uint16_t page, std::uint16_t item) {
  support::checkindex(rt_, x.pathdepth + 1, 1, kMaxPathDepth);
  ++x.pathdepth;
  x.path[x.pathdepth - 1] = PathStep{page, item};
}

PathStep& Store::topstep(IndexFile& x) { return x.path[x.pathdepth - 1]; }

}  // namespace tarv::store
