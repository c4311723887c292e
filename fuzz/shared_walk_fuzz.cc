// Fuzz target: the update pass's walk over a library that is built from the input, from the
// unchanged start on, over the fault host. The host pretends to share blocks (the private
// copy and the clones) as a file system with shared blocks does, where the scratch
// directory's refuses; it refuses to from a chosen call on, or fails a chosen call; the
// source may hold no bytes, so that every descriptor and count word is read by itself. The
// input:
//   byte 0   the modules copied: bit n mod 8 for module n (a SUM entry is passed over);
//   byte 1   bit 0: the source holds nothing; bit 1: blocks are shared; bits 2-3: the fault
//            (0 none, 1 the file system refuses to share, 2 a share fails: the private copy
//            to share from with bit 4, else a clone; 3 a read, write or seek fails, bits 4-5
//            choosing which);
//   byte 2   the call of that kind, from 1, at which the fault comes;
//   then     modules of 5 bytes each: kind (mod 7; 0 a SUM entry) and links (the high
//            nibble), page count (mod 17), page length (two bytes, high first), last page
//            length; up to 640 KiB of modules, so that runs pass the 256 KiB a file reads at
//            once and the 64 KiB worth sharing.
// The same walk over the scratch directory's files, plainly, is the reference. Whatever the
// input:
// - without a fault that struck, the walk ends as the reference does (at the walk's end or
//   with the same code) and at the walk's end the target holds the reference's bytes;
// - a failing call ends the walk with that call's code;
// - the reference that reaches the walk's end gives the modules copied, byte for byte.
#include <cstdint>

#include "builder/library_builder.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "testkit/fault_host.h"
#include "testkit/forwarding_file.h"
#include "testkit/library_walk.h"
#include "testkit/testkit.h"

namespace tarv {

namespace {

using platform::FaultKind;

constexpr std::size_t kPlanBytes = 5;
constexpr std::size_t kMostBytes = std::size_t{640} << 10;
constexpr std::uint32_t kBlock = 4096;
constexpr platform::ResultCode kFailure = platform::kDeviceFailure;

struct Setup {
  bool reads_only = false;
  bool shares = false;
  int fault = 0;  // 0 none, 1 refused shares, 2 a failing share, 3 a failing read, write or seek
  FaultKind kind = FaultKind::clone;
  int at = 1;
};

Setup setup_of(std::uint8_t flags, std::uint8_t at) {
  static constexpr FaultKind kMoves[] = {FaultKind::read, FaultKind::write, FaultKind::seek,
                                         FaultKind::read};
  Setup setup;
  setup.reads_only = (flags & 1) != 0;
  setup.shares = (flags & 2) != 0;
  setup.fault = (flags >> 2) & 3;
  const bool copy = ((flags >> 4) & 1) != 0;
  setup.kind =
      setup.fault == 3 ? kMoves[(flags >> 4) & 3] : (copy ? FaultKind::snapshot : FaultKind::clone);
  setup.at = at + 1;
  return setup;
}

// The library of the plans in `bytes`, where each module starts (its end last) and which
// modules are SUM entries.
std::string library_of(const std::uint8_t* bytes, std::size_t size,
                       std::vector<std::size_t>& starts, std::vector<bool>& sums) {
  std::string library;
  for (std::size_t at = 0; at + kPlanBytes <= size && library.size() < kMostBytes;
       at += kPlanBytes) {
    const std::uint8_t* plan = bytes + at;
    testkit::ModulePlan module;
    module.kind = static_cast<std::uint16_t>((plan[0] & 0x0F) % 7);
    module.name = "m" + std::to_string(starts.size());
    module.linkcount = static_cast<std::uint16_t>(plan[0] >> 4);
    module.pagecount = static_cast<std::uint16_t>(plan[1] % 17);
    module.pagelength = static_cast<std::uint16_t>((plan[2] << 8) | plan[3]);
    module.lastpagelength = plan[4];
    starts.push_back(library.size());
    sums.push_back(module.kind == support::kSumKind);
    library += testkit::build_module(module, static_cast<std::uint32_t>(starts.size()));
  }
  starts.push_back(library.size());
  return library + std::string(support::kWordSize, '\0');
}

struct Walked {
  testkit::WalkResult result;
  int hits = 0;  // calls that a fault struck
};

// The update pass's walk from `in` to `out` as `setup` says; `plain` walks over the
// scratch directory's files alone.
Walked walk(const std::string& in, const std::string& out, std::uint8_t pattern, const Setup& setup,
            bool plain) {
  platform::MemoryConsole console;
  platform::PosixHost posix(console);
  platform::FaultHost fault(posix);
  Walked walked;
  walked.result = testkit::walk_library(
      plain ? static_cast<platform::Host&>(posix) : fault, in, out,
      [&](support::CopyBuffer& buffer, support::ObjectFile& source, support::ObjectFile& target) {
        if (!plain) {
          if (setup.reads_only) {
            // A source that holds nothing: the cursor reads every descriptor and count word
            // by itself, and the copy moves every byte through the copy buffer.
            std::unique_ptr<platform::ByteFile> handle;
            if (fault.open(in, handle) != platform::kOk) __builtin_trap();
            source.close_handle();
            source.attach(in, std::make_unique<testkit::ForwardingFile>(std::move(handle)));
          }
          if (setup.shares) fault.share_blocks(kBlock, setup.fault == 1 ? setup.at : 0);
          if (setup.fault >= 2) fault.fail_call(setup.kind, setup.at, kFailure);
        }
        support::RunWriter run(buffer, source, target);
        support::ModuleCursor cursor(run);
        testkit::pass_modules(cursor,
                              [pattern](unsigned n) { return ((pattern >> (n % 8)) & 1) != 0; });
      });
  walked.hits = fault.hits();
  return walked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testkit::TempDir scratch;
  if (size < 3) return 0;
  std::vector<std::size_t> starts;
  std::vector<bool> sums;
  const std::string library = library_of(data + 3, size - 3, starts, sums);
  const std::string in = scratch / "old.p22";
  testkit::write_file(in, library);
  const Setup setup = setup_of(data[1], data[2]);
  const Walked reference = walk(in, scratch / "plain.p22", data[0], setup, true);
  const Walked walked = walk(in, scratch / "new.p22", data[0], setup, false);
  if (walked.hits > 0) {
    if (walked.result.code != static_cast<int>(kFailure)) __builtin_trap();
    return 0;
  }
  if (walked.result.code != reference.result.code) __builtin_trap();
  if (reference.result.code) return 0;
  if (walked.result.bytes != reference.result.bytes) __builtin_trap();
  std::string copied;
  for (std::size_t n = 0; n + 1 < starts.size(); ++n) {
    if (!sums[n] && ((data[0] >> (n % 8)) & 1) != 0) {
      copied += library.substr(starts[n], starts[n + 1] - starts[n]);
    }
  }
  if (reference.result.bytes != copied) __builtin_trap();
  return 0;
}

}  // namespace tarv
