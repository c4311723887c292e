// A record file of the keyed store as the store keeps it in memory: the open file with its
// name and record length, the header words and the number of record places. The object
// belongs to its caller; the store's table of open files only refers to it, and a file takes
// itself out of that table when it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "store/record_format.h"

namespace tarv::store {

class Store;

// How a store file stands in its directory: under its name, created over whatever stood
// there, or without a name (the job's work files), gone once it is closed or the process
// ends however it ends; the name of an unnamed file says which directory holds it and is
// what reports call it.
enum class FileNaming : std::uint8_t { named, unnamed };

class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  std::string name;                          // as given to createrecfile, at most 79
  std::unique_ptr<platform::ByteFile> file;  // empty while the file is closed
  std::uint16_t reclen = 0;                  // L, fixed at creation
  std::uint16_t firstfree = kNoRecord;       // head of the free list
  std::uint16_t freecount = 0;               // records on the free list
  std::uint16_t headerroot = 0;              // root page saved by closeindex; 0 in data files
  std::uint16_t reserved = 0;                // always 0
  std::uint16_t nrecs = 0;                   // record places in use or free, record 0 included

 protected:
  // The store whose table of open files holds this file; none while it is in no table.
  Store* table() const { return table_; }

 private:
  friend class Store;
  Store* table_ = nullptr;
};

}  // namespace tarv::store
