// The module cursor and scan beside it: whole modules copied byte for byte or passed over
// reading only their count words, a library walked as the update pass walks it, the order
// of errors against the modules kept before them, and module sizes that can't be walked.
#include "support/module_cursor.h"

#include "byte_mover_fixture.h"

namespace tarv::support {
namespace {

using ModuleCursorTest = ByteMoverTest;

TEST_F(ModuleCursorTest, ScanCopiesEveryModuleByteForByte) {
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
TEST_F(ModuleCursorTest, ScanSkipLeavesTheTargetAloneAndReadsOnlyCountWords) {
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
TEST_F(ModuleCursorTest, CopiesTheModulesTakenAndNothingElse) {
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

// Whatever ends the job in the middle of a library comes after the modules kept before it
// have reached the target, as module by module: module sizes that can't be walked, a
// descriptor or a count word cut off by the end of the file. Only a cut inside bytes that
// the run moves ends the job before the run is written, and then the target holds no byte
// that was not read.
TEST_F(ModuleCursorTest, ErrorsComeAfterTheModulesKeptBeforeThem) {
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

TEST_F(ModuleCursorTest, TheSampleLibraryCopiesToItself) {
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

TEST_F(ModuleCursorTest, BadModuleSizesWriteNothing) {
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
