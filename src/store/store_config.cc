// Configuration of the store: the clamps of storeconfig, the two memory blocks it reserves,
// the table of open store files, and the store's start-up and exit routines.
#include <algorithm>

#include "store/store.h"

namespace tarv::store {

Store::Store(support::Runtime& rt) : rt_(rt) {}

Store::~Store() {
  // Files that outlive the store no longer refer to it.
  for (RecordFile* f : files_) {
    if (f) f->table_ = nullptr;
  }
}

void Store::storeinit() {
  rt_.link_exit([this] { storeexit(); });
}

void Store::storeexit() {
  // Files the job did not close keep what was written before: no header, no page.
  close_store_files();
}

void Store::close_store_files() {
  for (RecordFile* f : files_) {
    if (f && f->file) {
      f->file->close();
      f->file.reset();
    }
  }
}

void Store::storeconfig(std::uint16_t maxdatarecsize, std::uint16_t pagesize,
                        std::uint16_t pagestacksize) {
  storeok_ = false;
  config_.maxdatarecsize = std::max(maxdatarecsize, kMinDataRecSize);
  // The in-memory page has room for keys of 30 characters; each index gets its own key
  // length at createindex. The tree's height is bounded by the search path alone.
  config_.maxkeylen = kMaxKeyLen;
  // Only the low eight bits count, rounded down to an even number. A result of 0 is kept;
  // no index can then be created (its page record would be shorter than a header).
  config_.pagesize = std::min<std::uint16_t>(pagesize & 0xFE, kMaxPageItems);
  config_.order = static_cast<std::uint16_t>(config_.pagesize / 2);
  config_.pagestacksize = std::clamp(pagestacksize, kMinPageStack, kMaxPageStack);

  // One largest-free-block check per block; a failed second check keeps the first block.
  const std::uint32_t stack_bytes = page_stack_bytes(config_);
  if (stack_bytes > rt_.heap().largest_free()) return;
  rt_.heap().take(stack_bytes);
  page_stack_.initpagestack(config_.pagestacksize);

  const std::uint32_t buffer_bytes = rec_buffer_bytes(config_);
  if (buffer_bytes > rt_.heap().largest_free()) return;
  rt_.heap().take(buffer_bytes);
  recbuffer_.assign(buffer_bytes, 0);
  storeok_ = true;
}

int Store::findfileslot(const RecordFile* f) const { return files_.find(f); }

int Store::free_file_slot(const RecordFile& f) {
  const int entry = files_.place(f);
  support::check_index(rt_, entry, 1, kStoreFileSlots);
  return entry;
}

void Store::enter_file(RecordFile& f, int entry) {
  files_.enter(entry, f);
  f.table_ = this;
}

void Store::forget_file(RecordFile& f) {
  files_.forget(f);
  f.table_ = nullptr;
}

}  // namespace tarv::store
