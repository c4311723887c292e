// Copy and skip: the copy buffer's size, chunked copies, whole modules copied byte for byte
// or passed over without reading, the bounded skip, short chunks on a truncated source or a
// full disk, and module sizes that can't be walked.
#include "support/copy_skip.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>

#include "builder/library_builder.h"
#include "platform/console.h"
#include "platform/posix_host.h"
#include "support/module_cursor.h"
#include "support/run_writer.h"
#include "testkit/fault_host.h"
#include "testkit/forwarding_file.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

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
class CopySkipTest : public testing::Test {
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
const std::vector<ModulePlan>& full_modules() {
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

TEST_F(CopySkipTest, CopyBufferShrinksInStepsOf1024DownTo2048) {
  struct Case {
    std::uint32_t limit;
    std::optional<int> size;  // none: run-time error 203
  };
  for (const Case& c : {Case{platform::MemoryBudget::kUnlimited, 16384}, Case{16384, 16384},
                        Case{16383, 15360}, Case{5000, 4096}, Case{3072, 3072}, Case{3071, 2048},
                        Case{2048, 2048}, Case{2047, std::nullopt}}) {
    SCOPED_TRACE(c.limit);
    platform::MemoryBudget small(c.limit);
    Runtime job(fault, small, {});
    std::optional<CopyBuffer> buffer;
    auto code = run([&] { buffer.emplace(job); });
    if (!c.size) {
      EXPECT_EQ(code, 203);
      ASSERT_TRUE(job.pending());
      EXPECT_EQ(job.pending()->code, 203);
      continue;
    }
    ASSERT_EQ(code, std::nullopt);
    EXPECT_EQ(buffer->copybufsize(), *c.size);
    EXPECT_EQ(small.largest_free(), c.limit - static_cast<std::uint32_t>(*c.size));
  }
}

// What the source holds moves in one write however many chunks it spans; what it holds not
// moves chunk by chunk through the copy buffer.
TEST_F(CopySkipTest, CopyMovesHeldBytesAtOnceAndTheRestInChunks) {
  heap.set_limit(4096);
  CopyBuffer buffer(rt);
  const std::int64_t b = buffer.copybufsize();
  ASSERT_EQ(b, 4096);
  std::string bytes = testkit::build_module({.kind = 7, .pagecount = 5, .pagelength = 4096});
  const std::string src = file("src", bytes);
  struct Case {
    std::int64_t count;
    int chunks;
  };
  const Case cases[] = {{b, 1}, {b + 1, 2}, {0, 0}, {-5, 0}, {2 * b, 2}};
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "from the bytes the source holds" : "through reads");
    ObjectFile source(access), target(access);
    open_source(source, src, held);
    access.openobj(target, dir / "dst", true);
    std::uint32_t from = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.count);
      int reads = fault.calls(FaultKind::read);
      int writes = fault.calls(FaultKind::write);
      copy(buffer, source, target, c.count, BodyMove::copy);
      // Held: a look at the bytes held, then the move past them.
      const int moves = held ? (c.count > 0 ? 1 : 0) : c.chunks;
      EXPECT_EQ(fault.calls(FaultKind::read) - reads, held ? 2 * moves : moves);
      EXPECT_EQ(fault.calls(FaultKind::write) - writes, moves);
      from += static_cast<std::uint32_t>(std::max<std::int64_t>(c.count, 0));
      EXPECT_EQ(pos(source), from);
    }
    access.closeobj(target);
    access.close_quietly(source);
    EXPECT_EQ(testkit::read_file(dir / "dst"), bytes.substr(0, from));
  }

  ObjectFile source(access), target(access);
  access.openobj(source, src, false);
  const std::uint32_t from = static_cast<std::uint32_t>(4 * b + 1);
  source.seek(from);
  access.fileiocheck(source);
  // Skipping is one seek, without reading; beyond the end is not checked, and the next
  // descriptor read there is the end marker.
  access.openobj(target, dir / "dst", false);
  int reads = fault.calls(FaultKind::read);
  int seeks = fault.calls(FaultKind::seek);
  copy(buffer, source, target, -static_cast<std::int64_t>(from), BodyMove::skip);
  copy(buffer, source, target, 3 * b, BodyMove::skip);
  EXPECT_EQ(fault.calls(FaultKind::read), reads);
  EXPECT_EQ(fault.calls(FaultKind::seek) - seeks, 1) << "a negative count moves nothing";
  EXPECT_EQ(pos(source), from + 3 * b);
  EXPECT_EQ(pos(target), 0u);
  ModuleDescriptor desc;
  inhead(source, desc);
  EXPECT_EQ(desc.desclength, kEndMarker);
}

TEST_F(CopySkipTest, ScanCopiesEveryModuleByteForByte) {
  const std::string library = testkit::build_library(full_modules());
  const std::string lib = file("lib", library);
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "from the bytes the source holds" : "through reads");
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    open_source(source, lib, held);
    access.openobj(target, dir / "copy", true);
    ModuleDescriptor desc;
    std::vector<std::uint32_t> starts;
    for (;;) {
      starts.push_back(pos(source));
      inhead(source, desc);
      if (desc.desclength == kEndMarker) break;
      scan(buffer, source, target, desc, BodyMove::copy);
    }
    scan(buffer, source, target, desc, BodyMove::copy);  // the end marker does nothing
    access.closeobj(target);
    access.closeobj(source);
    const std::string copied = testkit::read_file(dir / "copy");
    EXPECT_EQ(copied.size(), library.size() - 2);
    EXPECT_TRUE(copied == library.substr(0, library.size() - 2));
    ASSERT_EQ(starts.size(), full_modules().size() + 1);
    EXPECT_EQ(starts[1], 58u) << "44 + 10 + 2 + 2";
    EXPECT_EQ(starts[4] - starts[3], 44u + 2 + 2 + 72000) << "9000 links";
    EXPECT_EQ(console.output(), "");
  }
}

// Skipping reads the count words alone: all of a module's at one look when the source holds
// them, one read each when it holds nothing.
TEST_F(CopySkipTest, ScanSkipLeavesTheTargetAloneAndReadsOnlyCountWords) {
  const std::string library = testkit::build_library(full_modules());
  const std::string lib = file("lib", library);
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "from the bytes the source holds" : "through reads");
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    open_source(source, lib, held);
    access.openobj(target, file("target", "untouched"), false);
    std::uint32_t start = 0;
    std::uint32_t seed = 0;
    for (const ModulePlan& plan : full_modules()) {
      SCOPED_TRACE(plan.name);
      ModuleDescriptor desc;
      inhead(source, desc);
      int reads = fault.calls(FaultKind::read);
      scan(buffer, source, target, desc, BodyMove::skip);
      std::size_t counts = plan.kind == kSumKind ? 0 : 2 + 2 * plan.externals.size();
      if (held) counts = std::min<std::size_t>(counts, 1);
      EXPECT_EQ(fault.calls(FaultKind::read) - reads, static_cast<int>(counts));
      start += static_cast<std::uint32_t>(testkit::build_module(plan, ++seed).size());
      EXPECT_EQ(pos(source), start);
    }
    EXPECT_EQ(fault.calls(FaultKind::write), 0);
    access.closeobj(target);
    access.closeobj(source);
    EXPECT_EQ(testkit::read_file(dir / "target"), "untouched");
  }
}

// A library walked by a module cursor as the update pass walks it: kind-0 entries passed over by
// their descriptor, the other modules copied or passed over in a pattern. The target gets
// exactly the copied modules, whether the source holds its bytes or not, with modules larger
// than what the source holds at once, and descriptors that the cursor leaves to inhead (a long
// one that is warned about). Small modules copied one after the other cost no read each.
TEST_F(CopySkipTest, ModuleCursorCopiesTheModulesTakenAndNothingElse) {
  std::vector<ModulePlan> plans;
  for (int round = 0; round < 3; ++round) {
    for (const ModulePlan& plan : full_modules()) plans.push_back(plan);
    plans.push_back({.kind = 4, .name = "huge", .pagecount = 6, .pagelength = 60000});
    ModulePlan warned = {.kind = 2, .name = "warned", .pagecount = 1, .lastpagelength = 3};
    warned.desclength = 32001;
    plans.push_back(warned);
    for (int i = 0; i < 100; ++i) {
      plans.push_back({.kind = 2, .name = "s", .pagecount = 1, .lastpagelength = 100});
    }
  }
  const std::string library = testkit::build_library(plans);
  const std::string lib = file("lib", library);
  const std::vector<std::uint32_t> starts = module_starts(lib);
  ASSERT_EQ(starts.size(), plans.size() + 1);

  struct Pattern {
    const char* name;
    std::function<bool(std::size_t)> copied;
  };
  const Pattern patterns[] = {{"all", nullptr},
                              {"none", [](std::size_t) { return false; }},
                              {"every third passed", [](std::size_t i) { return i % 3 != 0; }},
                              {"runs of five", [](std::size_t i) { return i / 5 % 2 == 0; }}};
  // With `sharing`, the target shares the kept start (RunWriter::share_start).
  for (const auto& [held, sharing] : {std::pair{true, false}, std::pair{false, false},
                                      std::pair{true, true}, std::pair{false, true}}) {
    for (const Pattern& pattern : patterns) {
      SCOPED_TRACE(std::string(held ? "held, " : "through reads, ") + (sharing ? "sharing, " : "") +
                   pattern.name);
      CopyBuffer buffer(rt);
      ObjectFile source(access), target(access);
      open_source(source, lib, held);
      access.openobj(target, dir / "copy", true);
      std::uint64_t shared = 0;
      if (sharing) {
        std::unique_ptr<platform::ByteFile> handle;
        ASSERT_EQ(posix.open(dir / "copy", handle), platform::kOk);
        target.close_handle();
        target.attach(dir / "copy",
                      std::make_unique<SharingFile>(std::move(handle), library, shared));
      }
      std::string expected;
      int reads = fault.calls(FaultKind::read);
      RunWriter run(buffer, source, target);
      ModuleCursor cursor(run);
      if (sharing) run.share_start();
      ModuleDescriptor desc;
      for (std::size_t i = 0;; ++i) {
        cursor.next(desc);
        if (desc.desclength == kEndMarker) {
          EXPECT_EQ(i, plans.size());
          break;
        }
        ASSERT_LT(i, plans.size());
        EXPECT_EQ(desc.kind, plans[i].kind) << i;
        const bool copy = desc.kind != kSumKind && (!pattern.copied || pattern.copied(i));
        if (desc.kind == kSumKind) {
          cursor.pass_head();
        } else {
          take_module(cursor, desc, copy ? BodyMove::copy : BodyMove::skip);
        }
        if (copy) expected += library.substr(starts[i], starts[i + 1] - starts[i]);
      }
      run.flush();
      if (held && !pattern.copied) {
        EXPECT_LT(fault.calls(FaultKind::read) - reads, static_cast<int>(plans.size() / 4))
            << "reads for " << plans.size() << " modules";
      }
      access.closeobj(target);
      access.close_quietly(source);
      EXPECT_TRUE(testkit::read_file(dir / "copy") == expected);
      // Shared are whole blocks of the start alone: the modules kept before the first one
      // that is not (a SUM entry is passed over).
      std::size_t first_passed = 0;
      while (first_passed < plans.size() && plans[first_passed].kind != kSumKind &&
             (!pattern.copied || pattern.copied(first_passed))) {
        ++first_passed;
      }
      EXPECT_LE(shared, starts[first_passed]);
      EXPECT_EQ(shared % SharingFile::kBlock, 0u);
      if (!sharing) {
        EXPECT_EQ(shared, 0u);
      }
    }
  }
}

// The kept start of a library shared in whole blocks: all of it when every module is kept,
// up to the first module passed over otherwise, nothing when that is the first; with two
// calls at most (the first view's bytes, then the rest), the bytes the same as a copy's. A
// descriptor read by itself (one whose length is warned about) ends the start too, and the
// source goes on after it.
TEST_F(CopySkipTest, RunWriterSharesTheKeptStartInWholeBlocks) {
  constexpr std::size_t kWarned = 100;
  std::vector<ModulePlan> plans;
  for (std::size_t i = 0; i < 200; ++i) {
    plans.push_back(
        {.kind = 2, .name = "m", .pagecount = 8, .pagelength = 500, .lastpagelength = 77});
    if (i == kWarned) plans.back().desclength = 32001;
  }
  const std::string library = testkit::build_library(plans);
  const std::string lib = file("lib", library);
  const std::vector<std::uint32_t> starts = module_starts(lib);
  ASSERT_EQ(starts.size(), plans.size() + 1);
  struct Case {
    const char* what;
    std::size_t passed;  // the first module passed over; plans.size(): none
    std::size_t start;   // the modules of the start
    int calls;
  };
  const Case cases[] = {{"all kept", plans.size(), kWarned, 2},
                        {"one at 48 % passed", 96, 96, 2},
                        {"the second passed", 1, 1, 0},
                        {"the first passed", 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    access.openobj(source, lib, false);
    access.openobj(target, dir / "copy", true);
    std::uint64_t shared = 0;
    std::unique_ptr<platform::ByteFile> handle;
    ASSERT_EQ(posix.open(dir / "copy", handle), platform::kOk);
    target.close_handle();
    auto sharing = std::make_unique<SharingFile>(std::move(handle), library, shared);
    const SharingFile& counted = *sharing;
    target.attach(dir / "copy", std::move(sharing));
    RunWriter run(buffer, source, target);
    ModuleCursor cursor(run);
    run.share_start();
    std::string expected;
    ModuleDescriptor desc;
    for (std::size_t i = 0;; ++i) {
      cursor.next(desc);
      if (desc.desclength == kEndMarker) break;
      const bool keep = i != c.passed;
      take_module(cursor, desc, keep ? BodyMove::copy : BodyMove::skip);
      if (keep) expected += library.substr(starts[i], starts[i + 1] - starts[i]);
    }
    run.flush();
    EXPECT_EQ(pos(source), starts.back() + 2) << "the source stands after the end marker";
    EXPECT_EQ(shared, starts[c.start] - starts[c.start] % SharingFile::kBlock);
    EXPECT_EQ(counted.calls(), c.calls);
    access.closeobj(target);
    access.close_quietly(source);
    EXPECT_TRUE(testkit::read_file(dir / "copy") == expected);
  }
}

// A kept start shared in whole blocks leaves its last bytes waiting (one byte past 64 KiB:
// that one byte); they reach the target when the start ends (at the first byte dropped, at
// the flush, or with a later run shared in its turn), before any byte handed over after them.
// The target gets the same bytes as without sharing, a file system that refuses the second
// share included.
TEST_F(CopySkipTest, RunWriterWritesTheBytesThatWaitAfterAShare) {
  constexpr std::int64_t kBlock = 4096;
  constexpr std::int64_t kShare = 64 * 1024;  // the smallest run worth sharing
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 3 * kShare; ++i) {
    bytes += static_cast<char>((i * 7919 + i / 251) & 0xFF);
  }
  const std::string src = file("bytes", bytes);
  enum class Step { keep, drop, move_on };
  struct Case {
    const char* name;
    std::vector<std::pair<Step, std::int64_t>> steps;  // then a flush
    std::uint64_t shared;
    int refused_from = 0;  // the share call from which on the file system refuses
  };
  const Case cases[] = {
      {"one byte waits, then a drop",
       {{Step::keep, kShare + 1}, {Step::move_on, 0}, {Step::drop, 100}, {Step::keep, 50}},
       kShare},
      {"nothing waits, then a drop",
       {{Step::keep, kShare}, {Step::move_on, 0}, {Step::drop, 100}, {Step::keep, 50}},
       kShare},
      {"one byte waits, then more kept",
       {{Step::keep, kShare + 1}, {Step::move_on, 0}, {Step::keep, 10}},
       kShare},
      {"one byte waits, then a run shared after it",
       {{Step::keep, kShare + 1}, {Step::move_on, 0}, {Step::keep, kShare + kBlock}},
       2 * kShare + kBlock},
      {"one byte waits, the second share refused",
       {{Step::keep, kShare + 1}, {Step::move_on, 0}, {Step::keep, kShare + kBlock}},
       kShare,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    access.openobj(source, src, false);
    access.openobj(target, dir / "copy", true);
    const std::uint64_t before = fault.shared();
    fault.share_blocks(static_cast<std::uint32_t>(kBlock), c.refused_from);
    RunWriter run(buffer, source, target);
    run.share_start();
    std::string expected;
    std::int64_t at = 0;
    for (const auto& [step, count] : c.steps) {
      if (step == Step::move_on) {
        run.move_on();
        continue;
      }
      if (step == Step::keep) {
        run.keep(count);
        expected += bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
      } else {
        run.drop(count);
      }
      at += count;
    }
    run.flush();
    EXPECT_EQ(pos(source), at);
    fault.share_blocks(0);
    access.closeobj(target);
    access.close_quietly(source);
    EXPECT_EQ(fault.shared() - before, c.shared);
    const std::string copied = testkit::read_file(dir / "copy");
    EXPECT_EQ(copied.size(), expected.size());
    EXPECT_TRUE(copied == expected);
  }
}

// The run writer moves each run when the move changes and at flush: the target gets the
// kept bytes in order, the source stands after every byte handed over, and the last run
// waits for the flush.
TEST_F(CopySkipTest, RunWriterMovesOneRunAtATime) {
  const std::string bytes = "0123456789abcdefghij";
  const std::string src = file("bytes", bytes);
  using Step = std::pair<BodyMove, std::int64_t>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string kept;
    std::int64_t last_run;  // pending before the flush
  };
  const BodyMove copy = BodyMove::copy;
  const BodyMove skip = BodyMove::skip;
  const Case cases[] = {
      {"keep, drop, keep", {{copy, 3}, {skip, 2}, {copy, 4}}, "0125678", 4},
      {"drops alone", {{skip, 5}, {skip, 1}}, "", 6},
      {"keeps join", {{copy, 2}, {copy, 3}, {copy, 0}}, "01234", 5},
      {"empty steps change nothing", {{skip, 0}, {copy, 1}, {skip, 0}}, "0", 0},
      {"drop first", {{skip, 4}, {copy, 16}}, "456789abcdefghij", 16},
  };
  for (bool held : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(held ? "held, " : "through reads, ") + c.name);
      CopyBuffer buffer(rt);
      ObjectFile source(access), target(access);
      open_source(source, src, held);
      access.openobj(target, dir / "kept", true);
      RunWriter writer(buffer, source, target);
      std::int64_t handed = 0;
      for (const Step& step : c.steps) {
        writer.add(step.first, step.second);
        handed += step.second;
      }
      EXPECT_EQ(writer.pending(), c.last_run);
      EXPECT_EQ(pos(source), handed - c.last_run) << "the source stands at the run's start";
      writer.flush();
      EXPECT_EQ(writer.pending(), 0);
      EXPECT_EQ(pos(source), handed);
      access.closeobj(target);
      access.close_quietly(source);
      EXPECT_EQ(testkit::read_file(dir / "kept"), c.kept);
    }
  }
}

// Whatever ends the job in the middle of a library comes after the modules kept before it
// have reached the target, as module by module: module sizes that can't be walked, a
// descriptor or a count word cut off by the end of the file. Only a cut inside bytes that
// the run moves ends the job before the run is written, and then the target holds no byte
// that was not read.
TEST_F(CopySkipTest, ErrorsComeAfterTheModulesKeptBeforeThem) {
  const ModulePlan first{.kind = 2, .name = "first", .pagecount = 1, .lastpagelength = 10};
  const ModulePlan dropped{.kind = 6, .name = "dropped", .linkcount = 30};
  const ModulePlan second = full_modules()[1];
  const ModulePlan tail{.kind = 2, .name = "tail", .pagecount = 1, .lastpagelength = 1000};
  auto cut = [&](std::size_t bytes) {
    ModulePlan plan = tail;
    plan.cut = bytes;
    return plan;
  };
  const std::string kept = testkit::build_module(first, 1) + testkit::build_module(second, 3);
  const std::string tail_bytes = testkit::build_module(tail, 4);
  struct Case {
    const char* name;
    ModulePlan last;  // taken to be copied after the others
    int code;
    std::string message;       // the start of the console's output
    std::string written;       // the target's bytes, or
    bool prefix_only = false;  // only a part of them from their start
  };
  const Case cases[] = {
      {"bad sizes",
       {.kind = 2, .name = "negpages", .pagecount = 0, .pagelength = 100, .lastpagelength = 4},
       100,
       "*** Bad module sizes: negpages in ",
       kept},
      {"short descriptor",
       {.kind = 5, .name = "shortdesc", .desclength = 20},
       100,
       "*** Bad module sizes: shortdesc in ",
       kept},
      {"cut in the descriptor", cut(20), 122, "", kept},
      {"cut in a count word", cut(44 + 1000 + 1), 121, "", kept + tail_bytes.substr(0, 44 + 1000)},
      {"cut in the pages", cut(44 + 500), 100, "\n**  File I/O Error 100", kept + tail_bytes, true},
  };
  for (bool held : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(held ? "held, " : "through reads, ") + c.name);
      const std::string lib =
          file("lib", testkit::build_library({first, dropped, second, c.last}, false));
      CopyBuffer buffer(rt);
      ObjectFile source(access), target(access);
      open_source(source, lib, held);
      access.openobj(target, dir / "new", true);
      console = platform::MemoryConsole();
      RunWriter writer(buffer, source, target);
      ModuleCursor cursor(writer);
      ModuleDescriptor desc;
      std::size_t taken = 0;
      std::int64_t start = 0;
      auto code = run([&] {
        for (;; ++taken) {
          cursor.next(desc);
          ASSERT_NE(desc.desclength, kEndMarker);
          const TakenModule module =
              take_module(cursor, desc, taken == 1 ? BodyMove::skip : BodyMove::copy);
          EXPECT_EQ(module.start, start);
          start += module.length;
        }
      });
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(taken, 3u) << "the job ends at the last module";
      EXPECT_EQ(start, static_cast<std::int64_t>(
                           testkit::build_library({first, dropped, second}, false).size()));
      EXPECT_EQ(console.output().substr(0, c.message.size()), c.message);
      access.close_quietly(source);
      access.close_quietly(target);
      const std::string written = testkit::read_file(dir / "new");
      if (c.prefix_only) {
        EXPECT_TRUE(c.written.starts_with(written)) << written.size();
      } else {
        EXPECT_TRUE(written == c.written) << written.size() << " bytes, not " << c.written.size();
      }
    }
  }
}

TEST_F(CopySkipTest, TheSampleLibraryCopiesToItself) {
  const std::string library =
      testkit::read_file(std::string(TARV_SOURCE_DIR) + "/examples/old.p22");
  ASSERT_FALSE(library.empty());
  CopyBuffer buffer(rt);
  ObjectFile source(access), target(access);
  access.openobj(source, file("old.p22", library), false);
  access.openobj(target, dir / "new.p22", true);
  ModuleDescriptor desc;
  for (inhead(source, desc); desc.desclength != kEndMarker; inhead(source, desc)) {
    scan(buffer, source, target, desc, BodyMove::copy);
  }
  access.writeint(target, kEndMarker);
  access.closeobj(target);
  EXPECT_TRUE(testkit::read_file(dir / "new.p22") == library);
}

TEST_F(CopySkipTest, SkipbytesStaysWithinTheFile) {
  struct Case {
    std::uint32_t from;
    std::int64_t count;
    std::optional<int> code;
  };
  for (const Case& c : {Case{3, 7, std::nullopt}, Case{3, 8, 100}, Case{3, -3, std::nullopt},
                        Case{3, -4, 100}, Case{10, 0, std::nullopt}, Case{0, 0x100000000, 100}}) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.count));
    ObjectFile f(access);
    access.openobj(f, file("ten", "0123456789"), false);
    f.seek(c.from);
    access.fileiocheck(f);
    EXPECT_EQ(run([&] { skipbytes(f, c.count); }), c.code);
    if (!c.code) {
      EXPECT_EQ(pos(f), c.from + c.count);
    }
    access.close_quietly(f);
  }
  EXPECT_EQ(console.output(), "") << "skipbytes ends the job without a message";
}

TEST_F(CopySkipTest, TruncatedSourceReportsReadPastEndAndWritesNoUnreadByte) {
  heap.set_limit(4096);
  CopyBuffer buffer(rt);
  ModulePlan plan{.kind = 2, .name = "long", .pagecount = 3, .pagelength = 4096};
  const std::string whole = testkit::build_module(plan);
  const std::string cut = whole.substr(0, 44 + 4096 + 1000);
  ObjectFile source(access), target(access);
  std::string src = file("cut.obj", cut);
  access.openobj(source, src, false);
  access.openobj(target, dir / "new", true);
  ModuleDescriptor desc;
  inhead(source, desc);
  EXPECT_EQ(run([&] { scan(buffer, source, target, desc, BodyMove::copy); }), 100);
  EXPECT_EQ(console.output(), "\n**  File I/O Error 100   Read past end of file\n File " + src +
                                  "\n Program terminated.\n");
  EXPECT_FALSE(target.is_open()) << "the report closes the open files";
  EXPECT_EQ(testkit::read_file(dir / "new"), whole.substr(0, 44 + 4096));
}

// A read of the source that fails while a copy runs, whether it fills the source's buffer
// or the copy buffer, ends the job with the report of its own code: each read in turn, until
// the copy meets no fault.
TEST_F(CopySkipTest, AFailingReadEndsTheCopyWithItsOwnCode) {
  heap.set_limit(4096);
  CopyBuffer buffer(rt);
  // Larger than a byte file's buffer holds at once: the held bytes move in several parts.
  const std::string src =
      file("src", testkit::build_module({.kind = 7, .pagecount = 20, .pagelength = 16384}));
  const auto count = static_cast<std::int64_t>(testkit::read_file(src).size());
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "from the bytes the source holds" : "through reads");
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("read " + std::to_string(n));
      ObjectFile source(access), target(access);
      open_source(source, src, held);
      access.openobj(target, dir / "dst", true);
      console = platform::MemoryConsole();
      const int hits = fault.hits();
      fault.fail_call(FaultKind::read, n, platform::kDeviceFailure);
      const std::optional<int> code =
          run([&] { copy(buffer, source, target, count, BodyMove::copy); });
      const bool struck = fault.hits() > hits;
      fault.clear_faults();
      access.close_quietly(source);
      access.close_quietly(target);
      if (!struck) {
        EXPECT_EQ(code, std::nullopt);
        break;
      }
      EXPECT_EQ(code, platform::kDeviceFailure);
      EXPECT_EQ(console.output(),
                "\n**  File I/O Error 162    File " + src + "\n Program terminated.\n");
    }
    EXPECT_GT(n, 2) << "reads in the copy";
  }
}

TEST_F(CopySkipTest, FullTargetReportsDiskFullAndStops) {
  const std::string module = testkit::build_module(
      {.kind = 1, .name = "big", .pagecount = 4, .pagelength = 16384, .linkcount = 3});
  const std::uint32_t room = 44 + 16384 + 100;
  const std::string src = file("big.obj", module);
  const std::string dst = dir / "full";
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "the write is cut without a result code" : "the host says disk full");
    CopyBuffer buffer(rt);
    ObjectFile source(access), target(access);
    access.openobj(source, src, false);
    access.openobj(target, dst, true);
    if (silent) {
      // The same file again, behind a device that fills up without saying so.
      access.closeobj(target);
      std::unique_ptr<platform::ByteFile> handle;
      ASSERT_EQ(posix.create(dst, handle), platform::kOk);
      target.attach(dst, std::make_unique<SilentFullFile>(std::move(handle), room));
    } else {
      fault.cap_writes(room);
    }
    ModuleDescriptor desc;
    inhead(source, desc);
    console = platform::MemoryConsole();
    int reads = fault.calls(FaultKind::read);
    EXPECT_EQ(run([&] { scan(buffer, source, target, desc, BodyMove::copy); }), 101);
    fault.clear_faults();
    EXPECT_EQ(console.output(),
              "\n**  File I/O Error 101   Disk full\n File " + dst + "\n Program terminated.\n");
    EXPECT_EQ(fault.calls(FaultKind::read) - reads, 3)
        << "the count words looked up, the body held and moved in one write, no read after the "
           "short write";
    target.close_handle();
    EXPECT_EQ(testkit::read_file(dst), module.substr(0, room));
  }
}

TEST_F(CopySkipTest, BadModuleSizesWriteNothing) {
  CopyBuffer buffer(rt);
  const ModulePlan bad[] = {
      {.kind = 2, .name = "negpages", .pagecount = 0, .pagelength = 100, .lastpagelength = 4},
      {.kind = 5, .name = "shortdesc", .desclength = 20},
  };
  for (const ModulePlan& plan : bad) {
    SCOPED_TRACE(plan.name);
    std::string src = file(plan.name + ".obj", testkit::build_module(plan));
    for (BodyMove move : {BodyMove::copy, BodyMove::skip}) {
      ObjectFile source(access), target(access);
      access.openobj(source, src, false);
      access.openobj(target, dir / "new", true);
      ModuleDescriptor desc;
      inhead(source, desc);
      console = platform::MemoryConsole();
      EXPECT_EQ(run([&] { scan(buffer, source, target, desc, move); }), 100);
      EXPECT_EQ(console.output(), "*** Bad module sizes: " + plan.name + " in " + src + "\n");
      access.close_quietly(source);
      access.close_quietly(target);
      EXPECT_EQ(testkit::read_file(dir / "new"), "");
    }
  }
}

}  // namespace
}  // namespace tarv::support
