// The run writer: one run moved at a time, the kept start of a library shared in whole
// blocks where the file system shares them, and the views of the source's bytes it makes.
#include "support/run_writer.h"

#include "byte_mover_fixture.h"

namespace tarv::support {
namespace {

using RunWriterTest = ByteMoverTest;

// The kept start of a library shared in whole blocks: all of it when every module is kept,
// up to the first module passed over otherwise, nothing when that is the first; with two
// calls at most (the first view's bytes, then the rest), the bytes the same as a copy's. A
// descriptor read by itself (one whose length is warned about) ends the start too, and the
// source goes on after it.
TEST_F(RunWriterTest, SharesTheKeptStartInWholeBlocks) {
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
TEST_F(RunWriterTest, WritesTheBytesThatWaitAfterAShare) {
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
TEST_F(RunWriterTest, MovesOneRunAtATime) {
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

// A view of the source's bytes shows them where they lie until the source moves: every move
// of the source (a flush, the cursor's own reads) makes it stale, and a debug build stops at
// a read of a stale view.
TEST_F(RunWriterTest, AViewIsCurrentUntilTheSourceMoves) {
  const std::string bytes = testkit::build_library(full_modules());
  const std::string src = file("lib", bytes);
  CopyBuffer buffer(rt);
  ObjectFile source(access), target(access);
  open_source(source, src, true);
  access.openobj(target, dir / "kept", true);
  RunWriter writer(buffer, source, target);
  writer.keep(2);
  const SourceView view = writer.view(kHeadSize);
  ASSERT_GE(view.held(), std::int64_t{kHeadSize});
  EXPECT_TRUE(view.current());
  EXPECT_EQ(view.word_at(0), get_high16(reinterpret_cast<const std::uint8_t*>(bytes.data())));
  writer.keep(2);  // handed over, not moved
  EXPECT_TRUE(view.current());
  writer.flush();
  EXPECT_FALSE(view.current());
  EXPECT_DEBUG_DEATH(static_cast<void>(view.word_at(0)), "moved away");
  const SourceView next = writer.view(2);
  EXPECT_TRUE(next.current());
  static_cast<void>(writer.read_word());
  EXPECT_FALSE(next.current());
  EXPECT_FALSE(SourceView().current());
  access.closeobj(source);
  access.closeobj(target);
  EXPECT_EQ(testkit::read_file(dir / "kept"), bytes.substr(0, 6));
}

}  // namespace
}  // namespace tarv::support
