// Copy and skip of byte counts: the copy buffer's size, chunked copies, the bounded skip,
// short chunks on a truncated source or a full disk, a failing read.
#include "support/copy_skip.h"

#include "byte_mover_fixture.h"

namespace tarv::support {
namespace {

using CopySkipTest = ByteMoverTest;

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

}  // namespace
}  // namespace tarv::support
