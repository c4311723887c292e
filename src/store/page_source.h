// What the page stack needs of the index files whose pages it caches: a page read or
// written by index and page number, in the in-memory shape, and a page number taken from or
// given back to an index's free list. The store gives it over its record files, so a
// failing transfer ends the job through the store's I/O report and never returns here; a
// test gives it over memory. The page stack knows nothing else of the store.
#pragma once

#include <cstdint>

#include "store/index_file.h"
#include "store/page_format.h"

namespace tarv::store {

class PageSource {
 public:
  PageSource() = default;
  PageSource(const PageSource&) = delete;
  PageSource& operator=(const PageSource&) = delete;

  // Page n of x into page, unpacked to the in-memory shape.
  virtual void read_page(IndexFile& x, std::uint16_t n, MemPage& page) = 0;
  // page out to disk as page n of x. It is packed to x's key length in place on the way,
  // so the buffer holds no usable page afterwards.
  virtual void write_page(IndexFile& x, std::uint16_t n, MemPage& page) = 0;
  // A page number for x: the head of its free list, else the next new record.
  virtual std::uint16_t take_page(IndexFile& x) = 0;
  // Puts page n of x at the head of its free list at once.
  virtual void free_page(IndexFile& x, std::uint16_t n) = 0;

 protected:
  ~PageSource() = default;
};

}  // namespace tarv::store
