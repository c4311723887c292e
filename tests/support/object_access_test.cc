// Object file access: words high byte first, short transfers (at the end of a file, and from a
// host that moves less and reports success), the table of open files and the I/O error report;
// and the run-time error report that names the files it closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "support/error_report.h"
#include "support/object_file.h"
#include "testkit/job_harness.h"
#include "testkit/testkit.h"

namespace tarv::support {
namespace {

class ObjectAccessTest : public testing::Test {
 protected:
  testkit::TempDir dir;
  testkit::Harness h;
  ObjectAccess access{h.rt};
};

TEST_F(ObjectAccessTest, WordsAreHighByteFirst) {
  ObjectFile out(access);
  access.openobj(out, dir / "w", true);
  access.writeint(out, 300);
  access.writename(out, NameBlock{'A', 'B', 'C', '#', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'Z'});
  access.closeobj(out);
  EXPECT_EQ(testkit::read_file(dir / "w"), std::string("\x01\x2C"
                                                       "ABC#       Z"));

  ObjectFile in(access);
  access.openobj(in, dir / "w", false);
  std::uint16_t word = 0;
  NameBlock block{};
  access.readint(in, word);
  access.readname(in, block);
  EXPECT_EQ(word, 300);
  EXPECT_EQ(std::string(block.data(), 12), "ABC#       Z");
  EXPECT_EQ(access.findobjslot(&in), 1);
  access.closeobj(in);
  EXPECT_EQ(access.findobjslot(nullptr), 1);
}

// The table of open files holds eight; a ninth open is run-time error 201 before anything is
// opened, and a file that is destroyed leaves the table (a later report must not reach it).
TEST_F(ObjectAccessTest, TableHoldsEightOpenFilesAndForgetsDestroyedOnes) {
  std::vector<std::unique_ptr<ObjectFile>> files;
  for (int i = 1; i <= 8; ++i) {
    files.push_back(std::make_unique<ObjectFile>(access));
    access.openobj(*files.back(), dir / ("f" + std::to_string(i)), true);
    EXPECT_EQ(access.findobjslot(files.back().get()), i);
  }
  ObjectFile ninth(access);
  EXPECT_EQ(h.run([&] { access.openobj(ninth, dir / "f9", true); }), 201);
  EXPECT_FALSE(ninth.is_open());
  EXPECT_FALSE(testkit::exists(dir / "f9"));
  h.rt.pending().reset();

  files[2].reset();  // destroyed while open
  EXPECT_EQ(access.obj_slot(3), nullptr);
  access.openobj(ninth, dir / "f9", true);
  EXPECT_EQ(access.findobjslot(&ninth), 3);
  // The report closes and names what is still in the table, the destroyed file not.
  h.rt.pending() = PendingError{121, {0, 0}};
  reporterror(h.rt, access, kMainHeading);
  EXPECT_EQ(h.output().find(dir / "f3"), std::string::npos);
  EXPECT_NE(h.output().find("  File closed: " + dir / "f9\n"), std::string::npos);
}

TEST_F(ObjectAccessTest, ShortTransfersAreRunTimeErrors) {
  struct Case {
    std::string content;
    bool name;
    int code;
  };
  for (const Case& c :
       {Case{"", false, 121}, Case{"\x01", false, 121}, Case{"ABCDEFGHIJK", true, 122}}) {
    testkit::write_file(dir / "short", c.content);
    ObjectFile in(access);
    access.openobj(in, dir / "short", false);
    auto code = h.run([&] {
      std::uint16_t word;
      NameBlock block;
      if (c.name) {
        access.readname(in, block);
      } else {
        access.readint(in, word);
      }
    });
    EXPECT_EQ(code, c.code);
    ASSERT_TRUE(h.rt.pending());
    EXPECT_EQ(h.rt.pending()->code, c.code);
    h.rt.pending().reset();
    access.close_quietly(in);
  }
}

// A byte file that moves one byte less than asked in either direction and reports success,
// as a host may do: the count alone tells that the transfer fell short.
class ShortMovingFile : public platform::ByteFile {
 public:
  platform::ResultCode read(std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t& moved) override {
    moved = count - 1;
    std::fill(buffer, buffer + moved, 0);
    return platform::kOk;
  }
  platform::ResultCode write(const std::uint8_t*, std::uint32_t count,
                             std::uint32_t& moved) override {
    moved = count - 1;
    return platform::kOk;
  }
  platform::ResultCode seek(std::uint32_t) override { return platform::kOk; }
  platform::ResultCode tell(std::uint32_t& position) override {
    position = 0;
    return platform::kOk;
  }
  platform::ResultCode size(std::uint32_t& bytes) override {
    bytes = 0;
    return platform::kOk;
  }
  platform::ResultCode stamp(platform::FileStamp&) override { return platform::kOk; }
  platform::ResultCode close() override { return platform::kOk; }
};

TEST_F(ObjectAccessTest, ShortMovesWithoutAnErrorCodeAreRunTimeErrors) {
  struct Case {
    const char* what;
    void (*transfer)(ObjectAccess&, ObjectFile&);
    int code;
  };
  const Case cases[] = {
      {"word read",
       [](ObjectAccess& a, ObjectFile& f) {
         std::uint16_t word = 0;
         a.readint(f, word);
       },
       121},
      {"name read",
       [](ObjectAccess& a, ObjectFile& f) {
         NameBlock block{};
         a.readname(f, block);
       },
       122},
      {"word write", [](ObjectAccess& a, ObjectFile& f) { a.writeint(f, 300); }, 123},
      {"name write",
       [](ObjectAccess& a, ObjectFile& f) {
         a.writename(f, NameBlock{'A', 'B', 'C', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
       },
       124},
  };
  for (const Case& c : cases) {
    ObjectFile file(access);
    file.attach("short.obj", std::make_unique<ShortMovingFile>());
    EXPECT_EQ(h.run([&] { c.transfer(access, file); }), c.code) << c.what;
    ASSERT_TRUE(h.rt.pending()) << c.what;
    EXPECT_EQ(h.rt.pending()->code, c.code) << c.what;
    h.rt.pending().reset();
  }
  EXPECT_TRUE(h.output().empty());  // no I/O report: the host reported success
}

TEST_F(ObjectAccessTest, MissingFileGivesTheReportAndItsCode) {
  ObjectFile in(access);
  auto code = h.run([&] { access.openobj(in, dir / "missing.obj", false); });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(h.output(), "\n**  File I/O Error 2   File not found\n File " + dir / "missing.obj" +
                            "\n Program terminated.\n");
  EXPECT_EQ(access.lastiocode(), 2);
}

TEST_F(ObjectAccessTest, ReportClosesEveryOpenFileAndKnowsCodesWithoutText) {
  ObjectFile a(access), b(access), c(access);
  access.openobj(a, dir / "a", true);
  access.openobj(b, dir / "b", true);
  access.openobj(c, dir / "c", true);
  c.set_result(150);
  auto code = h.run([&] { access.fileiocheck(c); });
  EXPECT_EQ(code, 150);
  EXPECT_EQ(h.output(),
            "\n**  File I/O Error 150    File " + dir / "c" + "\n Program terminated.\n");
  EXPECT_FALSE(a.is_open());
  EXPECT_FALSE(b.is_open());
  EXPECT_FALSE(c.is_open());
}

TEST_F(ObjectAccessTest, CreateEmptiesAndFileexistsNeverEndsTheJob) {
  testkit::write_file(dir / "full", "old content");
  ObjectFile f(access);
  access.openobj(f, dir / "full", true);
  access.closeobj(f);
  EXPECT_EQ(testkit::read_file(dir / "full"), "");
  EXPECT_TRUE(access.fileexists(dir / "full"));
  EXPECT_FALSE(access.fileexists(dir / "none"));
  EXPECT_EQ(access.lastiocode(), 2);
  EXPECT_FALSE(access.fileexists(dir.path().string()));
  EXPECT_NE(access.lastiocode(), 0);
  EXPECT_TRUE(h.output().empty());
}

TEST_F(ObjectAccessTest, RunTimeReportNamesTheFilesItCloses) {
  ObjectFile x(access);
  access.openobj(x, dir / "x.obj", true);
  h.rt.pending() = PendingError{121, {0, 0x1A2B}};
  reporterror(h.rt, access, kMainHeading);
  EXPECT_EQ(h.output(),
            "**  Called from TARV:   \n"
            "*** Runtime error ( 121): Error code 121,  called from 0000:1A2B\n"
            "  File closed: " +
                dir / "x.obj" +
                "\n"
                " Program terminated.\n");
  EXPECT_FALSE(h.rt.pending());
  // Once reported, nothing is pending and a second report prints nothing.
  reporterror(h.rt, access, kSupportHeading);
  EXPECT_EQ(h.output().find("tarvunit"), std::string::npos);
}

// An operation whose result nobody took (no fileiocheck) would lose a failure without a word:
// a debug build stops at the file's next operation, its close included. A taken result lets
// the next one run.
TEST_F(ObjectAccessTest, AnUncheckedResultStopsTheNextOperationInADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out in this build (the Debug build checks this)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = dir / "c.obj";
  testkit::write_file(path, "0123456789");
  ObjectFile file(access);
  access.openobj(file, path, false);
  std::uint8_t bytes[4];
  std::uint16_t word = 0;
  const struct {
    const char* forgotten;
    std::function<void()> operation;
  } cases[] = {
      {"read", [&] { file.read(bytes, 4); }}, {"seek", [&] { file.seek(2); }},
      {"position", [&] { file.position(); }}, {"size", [&] { file.size(); }},
      {"eof", [&] { file.eof(); }},           {"stamp", [&] { file.stamp(); }},
  };
  constexpr const char* kStop = "last result is taken before its next operation";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forgotten);
    c.operation();
    EXPECT_DEATH(file.read(bytes, 1), kStop);
    EXPECT_DEATH(access.readint(file, word), kStop);
    EXPECT_DEATH(access.closeobj(file), kStop);
    access.fileiocheck(file);
    file.seek(0);  // taken: the next operation runs
    access.fileiocheck(file);
  }
  file.read(bytes, 4);
  file.take_result();
  access.closeobj(file);
  EXPECT_FALSE(file.is_open());
#endif
}

TEST(ErrorReport, RangeErrorLocationIsStableAndHexIsUpperCase) {
  testkit::Harness h;
  ObjectAccess access(h.rt);
  auto code = h.run([&] { checked16(h.rt, 65536); });
  EXPECT_EQ(code, 201);
  ErrorLocation where = h.rt.pending()->where;
  reporterror(h.rt, access, kMainHeading);
  EXPECT_EQ(h.output(),
            "**  Called from TARV:   \n*** Runtime error ( 201): Out of range,  called from " +
                writehex(where.area, 4) + ":" + writehex(where.offset, 4) +
                "\n Program terminated.\n");
  EXPECT_EQ(writehex(0xBEEF, 4), "BEEF");
  EXPECT_EQ(writehex(0xBEEF, 3), "EEF");
  EXPECT_EQ(writehex(0xBEEF, 1), "EF");
  EXPECT_EQ(writehex(0, 4), "0000");
}

// The whole report of a range error raised here, its location written out: the number of this
// source file (5D87, from its base name "object_access_test.cc" alone, so that every build
// gives the same) and the line of the call, in four upper-case hexadecimal digits each.
TEST(ErrorReport, TheReportNamesTheSourceFileAndLineOfTheError) {
  testkit::Harness h;
  ObjectAccess access(h.rt);
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(h.run([&] { checked16(h.rt, -1); }), 201);
  reporterror(h.rt, access, kMainHeading);
  char offset[8];
  std::snprintf(offset, sizeof offset, "%04X", line);
  EXPECT_EQ(h.output(),
            "**  Called from TARV:   \n*** Runtime error ( 201): Out of range,  called from 5D87:" +
                std::string(offset) + "\n Program terminated.\n");
}

TEST(ErrorReport, CountersNeverWrap) {
  testkit::Harness h;
  std::uint16_t counter = 0xFFFE;
  EXPECT_FALSE(h.run([&] { increment16(h.rt, counter); }));
  EXPECT_EQ(counter, 0xFFFF);
  EXPECT_EQ(h.run([&] { increment16(h.rt, counter); }), 201);
  EXPECT_EQ(counter, 0xFFFF);
}

}  // namespace
}  // namespace tarv::support
