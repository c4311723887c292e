// Index files: creation with an empty tree, closing (the index's own dirty pages and then
// its root page reach the disk), forgetting the pages of a destroyed index, the pages as the
// page stack reads, writes, takes and frees them, the checkers' view of a page, and the step
// helpers of the search path.
#include <algorithm>
#include <cstring>

#include "store/store.h"

namespace tarv::store {

IndexFile::~IndexFile() {
  if (Store* store = table()) store->forget_pages(*this);
}

bool Store::createindex(IndexFile& x, std::string_view name, std::uint16_t keylen, bool allowdups,
                        FileNaming naming) {
  // A key longer than 30 characters does not fit an in-memory item.
  if (keylen > kMaxKeyLen) rt_.run_error(support::kOutOfRange);
  const bool created = createrecfile(x, name, page_record_length(keylen, config_.pagesize), naming);
  // Set also when the creation was refused; such an index must not be used.
  x.allowdups = allowdups;
  x.keylen = keylen;
  x.rootpage = 0;
  x.pathdepth = 0;
  return created;
}

void Store::closeindex(IndexFile& x) {
  page_stack_.write_out(x);
  x.headerroot = x.rootpage;
  closerecfile(x);
}

void Store::forget_pages(const IndexFile& x) { page_stack_.forget(x); }

void Store::read_page(IndexFile& x, std::uint16_t n, MemPage& page) {
  readrec(x, n, page.data());
  ++page_reads_;
  unpackpage(page.data(), x.keylen, config_.pagesize);
}

void Store::write_page(IndexFile& x, std::uint16_t n, MemPage& page) {
  packpage(page.data(), x.keylen, config_.pagesize);
  writerec(x, n, page.data());
  ++page_writes_;
}

std::uint16_t Store::take_page(IndexFile& x) {
  if (x.firstfree != kNoRecord) ++page_reads_;  // the free record's link is read
  std::uint16_t n = 0;
  takerec(x, n);
  return n;
}

void Store::free_page(IndexFile& x, std::uint16_t n) {
  freerec(x, n);
  ++page_writes_;
}

bool Store::peek_page(const IndexFile& x, std::uint16_t n, std::vector<std::uint8_t>& page) const {
  page.assign(kMemPageSize, 0);
  if (const PageSlot* s = page_stack_.find(x, n)) {
    std::memcpy(page.data(), s->page.data(), kMemPageSize);
    return true;
  }
  std::vector<std::uint8_t> record;
  if (!peek_record(x, n, record)) return false;
  std::memcpy(page.data(), record.data(), std::min<std::size_t>(record.size(), kMemPageSize));
  unpackpage(page.data(), x.keylen, config_.pagesize);
  return true;
}

// A step beyond the tenth is out of the search path's range: run-time error 201.
void Store::push_step(IndexFile& x, std::uint16_t page, std::uint16_t item) {
  support::check_index(rt_, x.pathdepth + 1, 1, kMaxPathDepth);
  ++x.pathdepth;
  x.path[x.pathdepth - 1] = PathStep{page, item};
}

PathStep& Store::top_step(IndexFile& x) { return x.path[x.pathdepth - 1]; }

}  // namespace tarv::store
