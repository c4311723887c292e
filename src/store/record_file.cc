// Record files: creation with a fresh header, closing with the header written back, record
// transfers, and the free list through which records are handed out and given back.
#include "store/store.h"

namespace tarv::store {

namespace {

void put_header(const RecordFile& f, std::uint8_t* bytes) {
  support::put_low16(bytes + kFirstFreeOffset, f.firstfree);
  support::put_low16(bytes + kFreeCountOffset, f.freecount);
  support::put_low16(bytes + kHeaderRootOffset, f.headerroot);
  support::put_low16(bytes + kReservedOffset, f.reserved);
}

// Result of moving record n of f: a positioning failure gives its own code and moves
// nothing; a transfer that moves less than one whole record gives `short_code` (100 for a
// read, 101 for a write) whatever the cause, a closed file included.
platform::ResultCode transfer_record(RecordFile& f, std::uint16_t n, std::uint8_t* in,
                                     const std::uint8_t* out, platform::ResultCode short_code) {
  if (!f.file) return short_code;
  platform::ResultCode code = f.file->seek(static_cast<std::uint32_t>(n) * f.reclen);
  if (code != platform::kOk) return code;
  std::uint32_t moved = 0;
  code = in ? f.file->read(in, f.reclen, moved) : f.file->write(out, f.reclen, moved);
  return moved < f.reclen ? short_code : code;
}

}  // namespace

RecordFile::~RecordFile() {
  if (table_) table_->forget_file(*this);
}

bool Store::createrecfile(RecordFile& f, std::string_view name, std::uint16_t reclen,
                          FileNaming naming) {
  // Every record passes through the record buffer and must hold the header; a length out
  // of that range (also any length before storeconfig) is a run-time error.
  if (reclen < kMinRecordLength || reclen > recbuffer_.size()) {
    rt_.run_error(support::kOutOfRange);
  }
  const int entry = free_file_slot(f);
  f.name = std::string(name);
  f.reclen = reclen;
  f.file.reset();
  // A named file replaces the name itself, never writing through it: a file in a shared
  // directory may stand there as another user's symbolic link. An unnamed one has no name
  // to meet.
  platform::Host& host = rt_.host();
  iostatus_ = naming == FileNaming::unnamed ? host.create_unnamed(f.name, f.file)
                                            : host.create_fresh(f.name, f.file);
  if (iostatus_ == platform::kAccessDenied) {
    f.file.reset();
    forget_file(f);
    storeok_ = false;
    return false;
  }
  enter_file(f, entry);
  storeiocheck(f, 0);
  f.file->set_random_access();
  f.firstfree = kNoRecord;
  f.freecount = 0;
  f.headerroot = 0;
  f.reserved = 0;
  put_header(f, recbuffer_.data());
  writerec(f, 0, recbuffer_.data());
  f.nrecs = 1;
  storeok_ = true;
  return true;
}

void Store::closerecfile(RecordFile& f) {
  put_header(f, recbuffer_.data());
  writerec(f, 0, recbuffer_.data());
  iostatus_ = f.file ? f.file->close() : platform::kFileNotOpen;
  f.file.reset();
  // The handle is gone whatever the close reports: the file leaves the table first.
  forget_file(f);
  storeiocheck(f, 0);
}

void Store::readrec(RecordFile& f, std::uint16_t n, std::uint8_t* buffer) {
  iostatus_ = transfer_record(f, n, buffer, nullptr, platform::kReadPastEnd);
  storeiocheck(f, n);
}

void Store::writerec(RecordFile& f, std::uint16_t n, const std::uint8_t* buffer) {
  iostatus_ = transfer_record(f, n, nullptr, buffer, platform::kDiskFull);
  storeiocheck(f, n);
}

void Store::takerec(RecordFile& f, std::uint16_t& n) {
  if (f.firstfree == kNoRecord) {
    // Record numbers end at 65534: handing out 0xFFFF, which names no record, would
    // break the free list.
    if (f.nrecs > kLastRecord) rt_.run_error(support::kOutOfRange);
    n = f.nrecs;
    ++f.nrecs;
    return;
  }
  n = f.firstfree;
  readrec(f, n, recbuffer_.data());
  f.firstfree = support::get_low16(recbuffer_.data() + kFreeLinkOffset);
  --f.freecount;
}

void Store::storerec(RecordFile& f, std::uint16_t& n, const std::uint8_t* buffer) {
  takerec(f, n);
  writerec(f, n, buffer);
}

void Store::freerec(RecordFile& f, std::uint16_t n) {
  // Record 0 is the header and 0xFFFF ends the chain: neither can be on the free list.
  support::check_index(rt_, n, 1, kLastRecord);
  support::put_low16(recbuffer_.data() + kFreeLinkOffset, f.firstfree);
  writerec(f, n, recbuffer_.data());
  f.firstfree = n;
  ++f.freecount;
}

bool Store::peek_record(const RecordFile& f, std::uint16_t n,
                        std::vector<std::uint8_t>& bytes) const {
  bytes.assign(f.reclen, 0);
  if (!f.file) return false;
  if (f.file->seek(static_cast<std::uint32_t>(n) * f.reclen) != platform::kOk) return false;
  std::uint32_t moved = 0;
  return f.file->read(bytes.data(), f.reclen, moved) == platform::kOk && moved == f.reclen;
}

}  // namespace tarv::store
