// A host for tests that forwards to another host and makes chosen calls fail: the Nth call
// of a kind, once or from then on, with a given result code; a write cut short; a disk that
// fills up after a number of bytes. Files opened through it are wrapped so that their reads,
// writes, seeks and closes are counted and can fail too.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tarv::platform {

// The calls that can be made to fail. create counts create, create_temp, create_fresh and
// create_unnamed; open counts open, open_read and open_text; read (with hold), write, seek,
// close, sync, complete and clone (clone_from) count the calls on files handed out by the
// FaultHost (tell, size, stamp and text characters are not counted); snapshot counts
// ByteFile::snapshot, extents ByteFile::unchanged_since_snapshot; sync counts sync_directory
// too. Locks are not counted.
enum class FaultKind : std::uint8_t {
  create,
  open,
  read,
  write,
  seek,
  close,
  rename,
  remove,
  sync,
  complete,
  clone,
  snapshot,
  extents
};
inline constexpr std::size_t kFaultKinds = 13;

class FaultHost : public Host {
 public:
  explicit FaultHost(Host& inner) : inner_(inner) {}

  // The nth call of `kind` from now on (1: the next one) fails with `code` and does nothing;
  // with `persist` every later call of the kind fails as well. A failing close still closes.
  void fail_call(FaultKind kind, int nth, ResultCode code, bool persist = false);
  // The nth write from now on moves at most `bytes` bytes and, when that is fewer than
  // asked, reports 101 "Disk full".
  void short_write(int nth, std::uint32_t bytes);
  // From now on writes to files may move `bytes` bytes in all; a write that goes beyond
  // moves what is left and reports 101 "Disk full", as on a full disk.
  void cap_writes(std::uint64_t bytes);
  // From now on the files it hands out share blocks as a file system that shares them does:
  // clone_from takes the whole blocks of `block` bytes of the range asked for, where the
  // range and the target's position start on a block boundary and the range lies within
  // the source, by copying them; from the `refused_from`th clone call on (1: the next one;
  // 0: never) it answers as a file system that does not share, taking nothing. snapshot
  // makes the private copy to share from as such a file system does, the source's bytes
  // held in memory by the target, which clone_from then takes from the source's copy;
  // unchanged_since_snapshot finds every range of the copy's source unchanged (nothing else
  // writes to the files). A block of 0 leaves clone_from, snapshot and
  // unchanged_since_snapshot to the inner host's files again.
  void share_blocks(std::uint32_t block, int refused_from = 0);
  // The bytes that clone_from took so far while it shared blocks.
  std::uint64_t shared() const { return shared_; }
  // Forgets every fault; the counts go on.
  void clear_faults();

  int calls(FaultKind kind) const { return counts_[index(kind)]; }
  // Calls that a fault struck (failed calls, cut writes).
  int hits() const { return hits_; }
  // From now on the kind of every counted call is appended to `log`, in the order of the
  // calls, failed ones included; nullptr stops it. The log must outlive the calls.
  void log_calls(std::vector<FaultKind>* log) { log_ = log; }
  // Runs `hook` at the nth call of `kind` from now on (1: the next one), before the call
  // itself and any fault of it, once; a test does there what another process would do at
  // that moment.
  void before_call(FaultKind kind, int nth, std::function<void()> hook);

  ResultCode create(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode open(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode open_read(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  FileKind file_kind(std::string_view name) override { return inner_.file_kind(name); }
  bool absent(std::string_view name) override { return inner_.absent(name); }
  ResultCode open_text(std::string_view name, std::unique_ptr<TextSource>& file) override;
  ResultCode remove(std::string_view name) override;
  ResultCode rename(std::string_view from, std::string_view to) override;
  std::string full_path(std::string_view name) override { return inner_.full_path(name); }
  Console& console() override { return inner_.console(); }
  FileIdentity identify(std::string_view name) override { return inner_.identify(name); }
  // The place it gives counts its move as a rename, its directory sync as a sync and its
  // removal as a remove.
  ResultCode create_temp(std::string_view beside, const HostLock* source, std::string& temp_name,
                         std::unique_ptr<ByteFile>& file,
                         std::unique_ptr<NewFilePlace>& place) override;
  ResultCode create_fresh(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  ResultCode create_unnamed(std::string_view name, std::unique_ptr<ByteFile>& file) override;
  DirectoryFailure directory_failure() const override { return inner_.directory_failure(); }
  // A code that the FaultHost gave itself, last, has no errno: the code's own words; any
  // other code is the inner host's.
  std::string failure_words(ResultCode code) const override;
  // Its file is counted as any file is; the lock is not.
  ResultCode lock_file(std::string_view name, std::optional<unsigned> wait_seconds,
                       std::unique_ptr<HostLock>& lock, std::unique_ptr<ByteFile>& file) override {
    return wrap(inner_.lock_file(name, wait_seconds, lock, file), file);
  }
  bool link_refused(std::string_view name) override { return inner_.link_refused(name); }
  LockHolder lock_holder() const override { return inner_.lock_holder(); }

 private:
  // A file handed out by the FaultHost: its counted calls go through strike first.
  class File;
  // A place of the inner host whose moves, syncs and removals go through strike first.
  class Place;

  struct Fault {
    int at = 0;  // the call number that fails; 0: none
    ResultCode code = kOk;
    bool persist = false;
  };
  static std::size_t index(FaultKind kind) { return static_cast<std::size_t>(kind); }
  ResultCode wrap(ResultCode code, std::unique_ptr<ByteFile>& file);
  // Counts a call of `kind` and gives the code of the fault that strikes it, kOk when none
  // does.
  ResultCode strike(FaultKind kind);
  // How many of `count` bytes the write just counted may move; `cut` tells whether a fault
  // holds it back.
  std::uint32_t allowance(std::uint32_t count, bool& cut);
  void wrote(std::uint32_t bytes);
  // clone_from as share_blocks says, the call counted already: `at` is the target's position.
  ResultCode share(ByteFile& source, std::uint32_t offset, std::uint32_t count, std::uint32_t at,
                   ByteFile& target, std::uint32_t& shared);
  // snapshot as share_blocks says, the call counted already.
  static ResultCode copy_of(ByteFile& source, std::span<const std::uint8_t> read,
                            std::unique_ptr<ByteFile>& copy);

  Host& inner_;
  std::array<int, kFaultKinds> counts_{};
  std::array<Fault, kFaultKinds> faults_{};
  int short_at_ = 0;
  std::uint32_t short_bytes_ = 0;
  std::uint64_t cap_left_ = std::numeric_limits<std::uint64_t>::max();
  int hits_ = 0;
  std::uint32_t block_ = 0;  // of share_blocks; 0: the inner host's files share
  int refused_at_ = 0;       // the clone call from which on they refuse; 0: none
  std::uint64_t shared_ = 0;
  ResultCode injected_ = kOk;  // the code of the last fault that struck (101 for a cut write)
  std::vector<FaultKind>* log_ = nullptr;
  FaultKind hook_kind_ = FaultKind::create;
  int hook_at_ = 0;  // the call number the hook runs at; 0: none
  std::function<void()> hook_;
};

}  // namespace tarv::platform
