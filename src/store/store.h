// The keyed store: fixed-length record files with a free list, and B-tree index files whose
// pages are cached in one page stack shared by every open index. All state of the store
// lives in one Store object: its configuration, the status values storeok and iostatus, the
// table of open store files, the page stack (page_stack.h) and the record buffer. The store
// is the page stack's source of pages (page_source.h), over its index files. The member
// functions are defined in one file per concept (store_config, record_file, store_report,
// index_file, key_insertion, key_search, key_deletion). The creations and the key
// operations return their outcome, which the caller must take, and also leave it in
// storeok; storeconfig leaves its outcome in storeok alone. Single-threaded:
// no operation may start while another one runs. Tests reach the table of open files, the
// page stack and the read-only views of records and pages through StoreTestPeer
// (tests/testkit/store_peer.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/index_file.h"
#include "store/key_order.h"
#include "store/page_format.h"
#include "store/page_source.h"
#include "store/page_stack.h"
#include "store/record_file.h"
#include "store/store_config.h"
#include "support/runtime.h"
#include "support/slot_table.h"

namespace tarv::store {

inline constexpr int kStoreFileSlots = 8;

class Store final : private PageSource {
 public:
  explicit Store(support::Runtime& rt);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // ---- Configuration and status (store_config.cc) ----
  void storeinit();
  void storeexit();
  void storeconfig(std::uint16_t maxdatarecsize, std::uint16_t pagesize,
                   std::uint16_t pagestacksize);
  bool storeok() const { return storeok_; }
  std::uint16_t iostatus() const { return iostatus_; }
  const StoreConfig& config() const { return config_; }

  // ---- Record files (record_file.cc, store_report.cc) ----
  // True when f was created and is open; false when the host refused it (access denied):
  // nothing is printed and f is not open. Any other failure ends the job through the report.
  [[nodiscard]] bool createrecfile(RecordFile& f, std::string_view name, std::uint16_t reclen,
                                   FileNaming naming = FileNaming::named);
  void closerecfile(RecordFile& f);
  bool is_open(const RecordFile& f) const { return f.file != nullptr; }
  void readrec(RecordFile& f, std::uint16_t n, std::uint8_t* buffer);
  void writerec(RecordFile& f, std::uint16_t n, const std::uint8_t* buffer);
  void takerec(RecordFile& f, std::uint16_t& n);
  void storerec(RecordFile& f, std::uint16_t& n, const std::uint8_t* buffer);
  void freerec(RecordFile& f, std::uint16_t n);
  std::uint16_t reccount(const RecordFile& f) const { return f.nrecs; }
  std::uint16_t usedrecs(const RecordFile& f) const {
    return static_cast<std::uint16_t>(f.nrecs - f.freecount - 1);
  }
  // When iostatus is not 0: the store's I/O report, then the end of the job.
  void storeiocheck(RecordFile& f, std::uint16_t n);

  // ---- Index files (index_file.cc) ----
  // As createrecfile; a refused index has its fields set but must not be used.
  [[nodiscard]] bool createindex(IndexFile& x, std::string_view name, std::uint16_t keylen,
                                 bool allowdups, FileNaming naming = FileNaming::named);
  void closeindex(IndexFile& x);
  void resetkeypos(IndexFile& x) { x.pathdepth = 0; }

  // ---- Keys (key_insertion.cc, key_search.cc, key_deletion.cc) ----
  // Keys are used cut to the index's key length. Each of these operations sets storeok to
  // what it returns (true or a record number: found, inserted, removed) and, except findkey
  // and the two steps, leaves no current entry. The job's work index has no duplicates: the
  // duplicates path of each is never taken by the job.
  // Inserts (key, recno); false when the key is there already (with duplicates: the pair).
  [[nodiscard]] bool addkey(IndexFile& x, std::uint16_t recno, std::string_view key);
  // The record number of the key, which becomes the current entry. A miss makes the
  // greatest entry below the key current (with duplicates: the next one above it), or none.
  [[nodiscard]] std::optional<std::uint16_t> findkey(IndexFile& x, std::string_view key);
  // Takes the entry of the key out (with duplicates: the one with record number recno; else
  // recno is not used) and returns its record number.
  [[nodiscard]] std::optional<std::uint16_t> removekey(IndexFile& x, std::uint16_t recno,
                                                       std::string_view key);
  // Steps to the entry after (before) the current one, or to the first (last) entry when
  // there is none, and hands it out. At the end there is no next (previous) entry: false,
  // recno and key are those of the last (first) entry, or recno is 1 and key stays for an
  // empty index, and no entry is current, so the call after starts from the other end.
  // The job never calls them; they serve tests and the duplicates path of findkey.
  [[nodiscard]] bool nextkey(IndexFile& x, std::uint16_t& recno, std::string& key);
  [[nodiscard]] bool prevkey(IndexFile& x, std::uint16_t& recno, std::string& key);

  // Page records of index files read and written since configuration: fetches and
  // write-backs of pages, and the free-list link of a page freed or taken again.
  std::uint64_t page_reads() const { return page_reads_; }
  std::uint64_t page_writes() const { return page_writes_; }

 private:
  friend class RecordFile;
  friend class IndexFile;
  friend class StoreTestPeer;
  struct Insertion;
  struct Deletion;

  // ---- Table of open files (store_config.cc) ----
  // 1 to 8: the entry holding f (nullptr: the first empty one); 0 when there is none.
  int findfileslot(const RecordFile* f) const;
  // The entry that f is to be created in: its own when it has one, else the first empty
  // one. A full table is run-time error 201, raised before anything is created.
  int free_file_slot(const RecordFile& f);
  void enter_file(RecordFile& f, int entry);
  // Takes f out of the table (a closed or destroyed file).
  void forget_file(RecordFile& f);
  // Releases the slots holding pages of x, unwritten (a destroyed index, index_file.cc).
  void forget_pages(const IndexFile& x);

  // ---- Page stack: shorthands of the key operations ----
  SlotRef getpage(IndexFile& x, std::uint16_t n) { return page_stack_.getpage(x, n); }
  SlotRef newpage(IndexFile& x) { return page_stack_.newpage(x); }
  void markdirty(const SlotRef& s) { page_stack_.markdirty(s); }
  void freepage(const SlotRef& s) { page_stack_.freepage(s); }

  // ---- The page stack's source of pages (index_file.cc) ----
  void read_page(IndexFile& x, std::uint16_t n, MemPage& page) override;
  void write_page(IndexFile& x, std::uint16_t n, MemPage& page) override;
  std::uint16_t take_page(IndexFile& x) override;
  void free_page(IndexFile& x, std::uint16_t n) override;

  // ---- Read-only views for checkers: no status, no recency, no report ----
  // Record n as it is on disk; false when it cannot be read whole.
  [[nodiscard]] bool peek_record(const RecordFile& f, std::uint16_t n,
                                 std::vector<std::uint8_t>& bytes) const;
  // Page n of x in its in-memory shape: from its slot when cached, else from disk.
  [[nodiscard]] bool peek_page(const IndexFile& x, std::uint16_t n,
                               std::vector<std::uint8_t>& page) const;

  void close_store_files();
  void push_step(IndexFile& x, std::uint16_t page, std::uint16_t item);
  PathStep& top_step(IndexFile& x);

  void searchinsert(Insertion& ins, std::uint16_t p, int level);
  void insertitem(Insertion& ins, std::uint16_t p, int r);
  void split_page(Insertion& ins, const SlotRef& as, int r);

  // The descent of findkey; the record number when the key is found.
  std::optional<std::uint16_t> seekkey(IndexFile& x, std::string_view key);
  // One step from the current entry, or from the first (last) entry when there is none,
  // handing the entry out; false at the end of the index, with no entry current.
  bool step_forward(IndexFile& x, std::uint16_t& recno, std::string& key);
  bool step_back(IndexFile& x, std::uint16_t& recno, std::string& key);
  // Hands out the entry that the top step names. Reached only from nextkey and prevkey,
  // which the job never calls.
  void give_entry(IndexFile& x, std::uint16_t& recno, std::string& key);

  void searchdelete(Deletion& del, std::uint16_t p);
  void takepredecessor(Deletion& del, std::uint16_t p);
  void fixunderflow(Deletion& del, std::uint16_t c, std::uint16_t a, int s);
  void fix_from_right(Deletion& del, const SlotRef& cs, const SlotRef& as, int s);
  void fix_from_left(Deletion& del, const SlotRef& cs, const SlotRef& as, std::uint16_t a, int s);

  support::Runtime& rt_;
  StoreConfig config_;
  bool storeok_ = false;
  std::uint16_t iostatus_ = 0;
  support::SlotTable<RecordFile, kStoreFileSlots> files_;
  PageStack page_stack_{*this};
  std::vector<std::uint8_t> recbuffer_;
  // Page records of index files read and written: fetches and write-backs of pages, and
  // the free-list link of a page freed or taken again.
  std::uint64_t page_reads_ = 0;
  std::uint64_t page_writes_ = 0;
};

}  // namespace tarv::store
