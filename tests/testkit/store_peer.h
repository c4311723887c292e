// Test access to the inside of the keyed store: its table of open files, the record buffer,
// the page stack, and the read-only views of records and pages that checkers walk (no
// status, no recency, no report). Nothing of the program uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/store.h"

namespace tarv::store {

class StoreTestPeer {
 public:
  explicit StoreTestPeer(Store& store) : store_(store) {}

  // ---- Table of open files ----
  // 1 to 8: the entry holding f (nullptr: the first empty one); 0 when there is none.
  int findfileslot(const RecordFile* f) const { return store_.findfileslot(f); }
  RecordFile* file_slot(int number) const { return store_.files_.at(number); }
  std::size_t rec_buffer_size() const { return store_.recbuffer_.size(); }

  // ---- Page stack ----
  PageStack& page_stack() { return store_.page_stack_; }
  // Slot k as if it had just been written back.
  void mark_clean(int k) { store_.page_stack_.slots_[k - 1].dirty = false; }

  // ---- Read-only views: they need no more than a const store ----
  static bool peek_record(const Store& store, const RecordFile& f, std::uint16_t n,
                          std::vector<std::uint8_t>& bytes) {
    return store.peek_record(f, n, bytes);
  }
  static bool peek_page(const Store& store, const IndexFile& x, std::uint16_t n,
                        std::vector<std::uint8_t>& page) {
    return store.peek_page(x, n, page);
  }

 private:
  Store& store_;
};

}  // namespace tarv::store
