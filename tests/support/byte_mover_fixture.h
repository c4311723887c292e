// The frame of the byte mover's tests (copy_skip, module_cursor, run_writer): a job over a
// fault-injecting host with the console in memory, byte files that fill up without saying
// so or that share blocks, and a library of modules with every part.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>

#include "builder/library_builder.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "support/copy_skip.h"
#include "support/module_cursor.h"
#include "support/run_writer.h"
#include "testkit/fault_host.h"
#include "testkit/forwarding_file.h"
#include "testkit/testkit.h"

namespace tarv::support {

using platform::FaultKind;
using testkit::ModulePlan;

// A byte file that takes at most `room` written bytes in all and then cuts writes short
// without a result code, as a device that stores less than it is given without saying so.
class SilentFullFile : public testkit::ForwardingFile {
 public:
  SilentFullFile(std::unique_ptr<platform::ByteFile> inner, std::uint32_t room)
      : ForwardingFile(std::move(inner)), room_(room) {}
  platform::ResultCode write(const std::uint8_t* b, std::uint32_t n,
                             std::uint32_t& moved) override {
    std::uint32_t take = std::min(n, room_);
    room_ -= take;
    return inner().write(b, take, moved);
  }

 private:
  std::uint32_t room_;
};

// A target whose file system shares blocks: clone_from takes whole blocks of 4096 bytes of
// the source's bytes (given to it whole) where both places lie on block boundaries, by
// writing them, and counts the bytes so taken.
class SharingFile : public testkit::ForwardingFile {
 public:
  static constexpr std::uint32_t kBlock = 4096;
  // Nothing else writes to the source here: its copy is the source itself, and every range
  // of it is unchanged since the copy was made.
  SharingFile(std::unique_ptr<platform::ByteFile> inner, const std::string& source,
              std::uint64_t& shared)
      : ForwardingFile(std::move(inner)), source_(source), shared_(shared) {}
  int calls() const { return calls_; }
  platform::ResultCode snapshot(platform::ByteFile& /*source*/, std::span<const std::uint8_t> read,
                                bool& kept) override {
    EXPECT_TRUE(
        read.size() <= source_.size() &&
        std::equal(read.begin(), read.end(), reinterpret_cast<const std::uint8_t*>(source_.data())))
        << "the bytes read are not the source's";
    kept = true;
    return platform::kOk;
  }
  platform::ResultCode unchanged_since_snapshot(platform::ByteFile& /*source*/,
                                                std::uint32_t /*offset*/, std::uint32_t /*count*/,
                                                bool& same) override {
    same = true;
    return platform::kOk;
  }
  platform::ResultCode clone_from(platform::ByteFile&, std::uint32_t offset, std::uint32_t count,
                                  std::uint32_t& shared) override {
    shared = 0;
    std::uint32_t at = 0;
    if (platform::ResultCode code = inner().tell(at); code != platform::kOk) return code;
    const std::uint32_t length = count - count % kBlock;
    if (offset % kBlock != 0 || at % kBlock != 0 ||
        offset + std::uint64_t{length} > source_.size()) {
      return platform::kOk;
    }
    ++calls_;
    std::uint32_t moved = 0;
    platform::ResultCode code = inner().write(
        reinterpret_cast<const std::uint8_t*>(source_.data()) + offset, length, moved);
    shared = moved;
    shared_ += moved;
    return code;
  }

 private:
  const std::string& source_;
  std::uint64_t& shared_;
  int calls_ = 0;  // clone_from calls that shared bytes
};

// A job's frame over a fault-injecting host, with the console in memory.
class ByteMoverTest : public testing::Test {
 protected:
  std::optional<int> run(const std::function<void()>& body) {
    try {
      body();
    } catch (const JobEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = dir / name;
    testkit::write_file(path, bytes);
    return path;
  }
  // Opens `path` as the source; without `held` behind a file that holds nothing (its hold is
  // the host's default), so that every byte comes through reads.
  void open_source(ObjectFile& source, const std::string& path, bool held) {
    access.openobj(source, path, false);
    if (held) return;
    std::unique_ptr<platform::ByteFile> handle;
    ASSERT_EQ(fault.open(path, handle), platform::kOk);  // counted as every file is
    source.close_handle();
    source.attach(path, std::make_unique<SilentFullFile>(std::move(handle), 0));
  }
  std::uint32_t pos(ObjectFile& f) {
    std::uint32_t p = f.position();
    access.fileiocheck(f);
    return p;
  }
  // Where each module of the library `lib` starts, and its end marker, walked one module at
  // a time with inhead and scan.
  std::vector<std::uint32_t> module_starts(const std::string& lib) {
    std::vector<std::uint32_t> starts;
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    access.openobj(source, lib, false);
    ModuleDescriptor desc;
    for (;;) {
      starts.push_back(pos(source));
      inhead(source, desc);
      if (desc.desclength == kEndMarker) break;
      scan(buffer, source, target, desc, BodyMove::skip);
    }
    access.closeobj(source);
    return starts;
  }

  testkit::TempDir dir;
  platform::MemoryConsole console;
  platform::PosixHost posix{console};
  platform::FaultHost fault{posix};
  platform::MemoryBudget heap;
  Runtime rt{fault, heap, {}};
  ObjectAccess access{rt};
};

// A module with every part: pages, externals with both item lists, links.
inline const std::vector<ModulePlan>& full_modules() {
  static const std::vector<ModulePlan> plans = {
      {.kind = 2, .name = "small", .pagecount = 1, .lastpagelength = 10},
      {.kind = 1,
       .name = "main",
       .desclength = 60,
       .pagecount = 5,
       .pagelength = 5000,
       .lastpagelength = 123,
       .externals = {{"sortlist", 2, 3}, {"io", 0, 5000}, {"none", 0, 0}, {"first", 7, 0}},
       .linkcount = 40},
      {.kind = 0},  // a SUM entry: ten bytes alone
      {.kind = 6, .name = "links", .linkcount = 9000},
      {.kind = 3, .name = "nopages", .pagecount = 0, .pagelength = 7, .lastpagelength = 7},
  };
  return plans;
}

}  // namespace tarv::support
