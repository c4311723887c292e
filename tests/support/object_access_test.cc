// Object file access: words high byte first, short transfers, the table of open files and
// the I/O error report; and the run-time error report that names the files it closes.
#include <gtest/gtest.h>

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
  EXPECT_EQ(testkit::readfile(dir / "w"), std::string("\x01\x2C"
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
  EXPECT_FALSE(ninth.isopen());
  EXPECT_FALSE(testkit::exists(dir / "f9"));
  h.rt.pending().reset();

  files[2].reset();  // destroyed while open
  EXPECT_EQ(access.objslot(3), nullptr);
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
    testkit::writefile(dir / "short", c.content);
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
    access.closequietly(in);
  }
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
  c.setresult(150);
  auto code = h.run([&] { access.fileiocheck(c); });
  EXPECT_EQ(code, 150);
  EXPECT_EQ(h.output(),
            "\n**  File I/O Error 150    File " + dir / "c" + "\n Program terminated.\n");
  EXPECT_FALSE(a.isopen());
  EXPECT_FALSE(b.isopen());
  EXPECT_FALSE(c.isopen());
}

TEST_F(ObjectAccessTest, CreateEmptiesAndFileexistsNeverEndsTheJob) {
  testkit::writefile(dir / "full", "old content");
  ObjectFile f(access);
  access.openobj(f, dir / "full", true);
  access.closeobj(f);
  EXPECT_EQ(testkit::readfile(dir / "full"), "");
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
