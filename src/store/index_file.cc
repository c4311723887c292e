// Index files: creation with an empty tree, closing (the index's own dirty pages and then
// its root page reach the disk), forgetting the pages of a destroyed index, the checkers'
// view of a page, and the step helpers of the search path.
#include <algorithm>
#include <cstring>

#include "store/store.h"

namespace tarv::store {

IndexFile::~IndexFile() {
  if (Store* store = table()) store->forgetpages(*this);
}

void Store::createindex(IndexFile& x, std::string_view name, std::uint16_t keylen, bool allowdups,
                        FileNaming naming) {
  // A key longer than 30 characters does not fit an in-memory item.
  if (keylen > kMaxKeyLen) rt_.runerror(support::kOutOfRange);
  createrecfile(x, name, pagerecordlength(keylen, config_.pagesize), naming);
  // Set also when the creation was refused; such an index must not be used.
  x.allowdups = allowdups;
  x.keylen = keylen;
  x.rootpage = 0;
  x.pathdepth = 0;
}

void Store::closeindex(IndexFile& x) {
  pagestack_.writeout(x);
  x.headerroot = x.rootpage;
  closerecfile(x);
}

void Store::forgetpages(const IndexFile& x) { pagestack_.forget(x); }

bool Store::peekpage(const IndexFile& x, std::uint16_t n, std::vector<std::uint8_t>& page) const {
  page.assign(kMemPageSize, 0);
  if (const PageSlot* s = pagestack_.find(x, n)) {
    std::memcpy(page.data(), s->page.data(), kMemPageSize);
    return true;
  }
  std::vector<std::uint8_t> record;
  if (!peekrecord(x, n, record)) return false;
  std::memcpy(page.data(), record.data(), std::min<std::size_t>(record.size(), kMemPageSize));
  unpackpage(page.data(), x.keylen, config_.pagesize);
  return true;
}

// A step beyond the tenth is out of the search path's range: run-time error 201.
void Store::pushstep(IndexFile& x, std::uint16_t page, std::uint16_t item) {
  support::checkindex(rt_, x.pathdepth + 1, 1, kMaxPathDepth);
  ++x.pathdepth;
  x.path[x.pathdepth - 1] = PathStep{page, item};
}

PathStep& Store::topstep(IndexFile& x) { return x.path[x.pathdepth - 1]; }

}  // namespace tarv::store
